// The delegate of one gateway request: decides the server's certificates against the page's
// fingerprints, collects the response and sends the command's one answer.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/network/URLConnection.h"
#include "platform/shell/BridgePlugin.h"

namespace services::gateway {

// One object serves one command: it carries the callback id and the fingerprints from construction
// and gathers the rest as the connection calls in. The buffer flag and the body cap have to be set
// before the connection starts, since the data and finish callbacks read them.
class CustomURLConnectionDelegate : public platform::network::URLConnectionDelegate {
 public:
  // Both texts reach the page as they stand, with status Error, so changing one changes what the
  // page receives.
  static constexpr const char* kInvalidCertificate = "INVALID CERTIFICATE";
  static constexpr const char* kResponseTooLarge = "RESPONSE_TOO_LARGE";

  CustomURLConnectionDelegate(std::shared_ptr<platform::shell::BridgePlugin> plugin,
                              std::optional<std::string> callbackId, nlohmann::json fingerprints,
                              std::string fingerprintType);
  static std::shared_ptr<CustomURLConnectionDelegate> initWithPluginCallbackIdFingerprintsFingerprintType(
      std::shared_ptr<platform::shell::BridgePlugin> plugin, std::optional<std::string> callbackId,
      nlohmann::json fingerprints, std::string fingerprintType) {
    return std::make_shared<CustomURLConnectionDelegate>(std::move(plugin), std::move(callbackId),
                                                         std::move(fingerprints), std::move(fingerprintType));
  }

  bool returnBuffer() const { return returnBuffer_; }
  void setReturnBuffer(bool on) { returnBuffer_ = on; }
  // Turns true once a challenge has been accepted through a listed fingerprint.
  bool validFingerprint() const { return validFingerprint_; }
  // Has no value before the first server trust challenge; after one it can hold a refused
  // fingerprint too, so read it together with validFingerprint.
  const std::optional<std::string>& foundFingerprint() const { return foundFingerprint_; }
  const std::string& fingerprintType() const { return fingerprintType_; }
  // The most body bytes collected in memory; a larger body ends the request with an error.
  void setMaximumBodyBytes(size_t bytes) { maximumBodyBytes_ = bytes; }

  static std::string getSHA1Fingerprint(const platform::security::Certificate& certificate);
  static std::string getSHA256Fingerprint(const platform::security::Certificate& certificate);

  bool connectionCanAuthenticateAgainstProtectionSpace(platform::network::URLConnection& connection,
                                                       const std::string& authenticationMethod) override;
  void connectionWillSendRequestForAuthenticationChallenge(
      platform::network::URLConnection& connection, platform::network::AuthenticationChallenge& challenge) override;
  void connectionDidReceiveResponse(platform::network::URLConnection& connection,
                                    const platform::network::HTTPURLResponse& response) override;
  void connectionDidReceiveData(platform::network::URLConnection& connection,
                                const std::vector<uint8_t>& data) override;
  void connectionDidFinishLoading(platform::network::URLConnection& connection) override;
  void connectionDidFailWithError(platform::network::URLConnection& connection,
                                  const platform::foundation::Error& error) override;

 private:
  void send(const platform::shell::BridgeResult& result);
  bool matches(const std::string& fingerprint) const;

  bool returnBuffer_ = false;
  bool validFingerprint_ = false;
  // Shared ownership keeps the plugin alive for as long as the delegate may still have to answer.
  std::shared_ptr<platform::shell::BridgePlugin> plugin_;
  std::optional<std::string> callbackId_;
  // Kept as parsed JSON of whatever shape; matches tests for an array and for string entries at
  // each use.
  nlohmann::json fingerprints_;
  // Has no value until the first data arrives, and none again once the finish callback has moved
  // the bytes out.
  std::optional<std::vector<uint8_t>> responseBody_;
  // Replaced as a whole by each response callback, so the status and headers of the last response
  // go into the answer.
  std::optional<nlohmann::json> responseObj_;
  std::optional<std::string> foundFingerprint_;
  // Only the exact text "SHA1" selects SHA-1; with any other value the certificates are hashed
  // with SHA-256.
  std::string fingerprintType_;
  bool invalidCertificateReported_ = false;
  size_t maximumBodyBytes_ = 0;  // 0: no cap
};

}  // namespace services::gateway
