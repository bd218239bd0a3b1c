/*
 * Takes one connection from its certificate challenge to the answer given to the page. A server
 * trust challenge is accepted when a certificate in the chain has a listed fingerprint, and
 * otherwise refused with an error and a cancelled connection. The response callback then stores
 * status and headers, the data callback gathers bytes up to the cap, and the finish callback joins
 * both into a dictionary; a failed connection sends a text instead. Every answer leaves through
 * send, under the one callback id.
 */
#include "services/gateway/CustomURLConnectionDelegate.h"

#include <strings.h>

#include <cstdio>

#include "platform/foundation/JSONSerialization.h"

namespace services::gateway {

using nlohmann::json;
using platform::network::AuthenticationChallenge;
using platform::network::URLConnection;
using platform::shell::BridgeResult;
using platform::shell::BridgeStatus;

CustomURLConnectionDelegate::CustomURLConnectionDelegate(std::shared_ptr<platform::shell::BridgePlugin> plugin,
                                                         std::optional<std::string> callbackId, json fingerprints,
                                                         std::string fingerprintType)
    : plugin_(std::move(plugin)),
      callbackId_(std::move(callbackId)),
      fingerprints_(std::move(fingerprints)),
      fingerprintType_(std::move(fingerprintType)) {}

std::string CustomURLConnectionDelegate::getSHA1Fingerprint(const platform::security::Certificate& certificate) {
  return platform::security::SHA1Hex(certificate.copyData());
}

std::string CustomURLConnectionDelegate::getSHA256Fingerprint(const platform::security::Certificate& certificate) {
  return platform::security::SHA256Hex(certificate.copyData());
}

void CustomURLConnectionDelegate::send(const BridgeResult& result) {
  // Without a plugin the result is dropped.
  if (plugin_) plugin_->sendResult(result, callbackId_);
}

bool CustomURLConnectionDelegate::matches(const std::string& fingerprint) const {
  // Anything but an array matches nothing, which makes the challenge end in a refusal.
  if (!fingerprints_.is_array()) return false;
  for (const auto& entry : fingerprints_) {
    // Case is ignored but separators are not stripped, so an entry must have the digest's own
    // layout. strcasecmp stops at a NUL, hence the size test: an entry "ab\0x" would otherwise
    // equal "ab".
    if (entry.is_string() && strcasecmp(entry.get<std::string>().c_str(), fingerprint.c_str()) == 0 &&
        entry.get<std::string>().size() == fingerprint.size()) {
      return true;
    }
  }
  return false;
}

bool CustomURLConnectionDelegate::connectionCanAuthenticateAgainstProtectionSpace(URLConnection&,
                                                                                  const std::string& method) {
  return method == platform::network::NSURLAuthenticationMethodServerTrust;
}

void CustomURLConnectionDelegate::connectionWillSendRequestForAuthenticationChallenge(
    URLConnection& connection, AuthenticationChallenge& challenge) {
  const std::string& method = challenge.authenticationMethod();
  if (method == platform::network::NSURLAuthenticationMethodClientCertificate ||
      method != platform::network::NSURLAuthenticationMethodServerTrust) {
    challenge.performDefaultHandling();
    return;
  }
  auto trust = challenge.serverTrust();
  // Without a trust object the count is 0, so the loop is skipped and the challenge is refused
  // below.
  size_t count = trust ? trust->certificateCount() : 0;
  std::optional<std::string> lastFingerprint;
  for (size_t i = 0; i < count; ++i) {
    const auto& certificate = trust->certificateAtIndex(i);
    std::string fingerprint =
        fingerprintType_ == "SHA1" ? getSHA1Fingerprint(certificate) : getSHA256Fingerprint(certificate);
    lastFingerprint = fingerprint;
    if (!matches(fingerprint)) continue;
    // The server's own certificate counts by itself; one further up only when the chain,
    // anchored at it alone, is valid for the host.
    bool accepted = i == 0 || trust->evaluateWithAnchorCertificate(certificate);
    // A listed certificate that fails the evaluation does not end the search: after a match at
    // index 1 that is not accepted, index 2 is still tried.
    if (!accepted) continue;
    foundFingerprint_ = fingerprint;
    validFingerprint_ = true;
    challenge.useCredentialForTrust();
    return;
  }
  // On refusal this is the fingerprint of the last certificate in the chain, index 2 of three, or
  // none for an empty chain.
  foundFingerprint_ = lastFingerprint;
  // A further refused challenge on the same delegate is cancelled too, but the page is not sent
  // the error a second time.
  if (!invalidCertificateReported_) {
    send(BridgeResult::withString(BridgeStatus::Error, kInvalidCertificate));
    invalidCertificateReported_ = true;
  }
  connection.cancel();
}

void CustomURLConnectionDelegate::connectionDidReceiveResponse(URLConnection&,
                                                               const platform::network::HTTPURLResponse& response) {
  json headers = json::object();
  for (const auto& [name, value] : response.allHeaderFields) headers[name] = value;
  responseObj_ = json{{"statusCode", response.statusCode}, {"headers", headers}};
}

void CustomURLConnectionDelegate::connectionDidReceiveData(URLConnection& connection,
                                                           const std::vector<uint8_t>& data) {
  if (!responseBody_) responseBody_.emplace();
  // Checked before the copy, so the stored body never passes the cap: with a cap of 100 and 90
  // bytes held, 10 more fit and 11 end the request.
  if (maximumBodyBytes_ && responseBody_->size() + data.size() > maximumBodyBytes_) {
    send(BridgeResult::withString(BridgeStatus::Error, kResponseTooLarge));
    connection.cancel();
    return;
  }
  responseBody_->insert(responseBody_->end(), data.begin(), data.end());
}

void CustomURLConnectionDelegate::connectionDidFinishLoading(URLConnection&) {
  // If no response was stored, the answer starts as an empty object and has no "statusCode" or
  // "headers".
  json answer = responseObj_.value_or(json::object());
  std::vector<uint8_t> body = responseBody_ ? std::move(*responseBody_) : std::vector<uint8_t>{};
  responseBody_.reset();
  // There are three outcomes: a byte list when it was asked for, a string when the bytes pass as
  // text, and otherwise an answer without a "body" entry.
  if (returnBuffer_) {
    // The list of byte values, one per body byte in order.
    answer["body"] = BridgeResult::byteList(std::move(body));
  } else if (platform::foundation::JSONSerialization::isWritableText(
                 std::string_view(reinterpret_cast<const char*>(body.data()), body.size()))) {
    answer["body"] = std::string(body.begin(), body.end());
    body = {};
  }
  send(BridgeResult::withDictionary(BridgeStatus::OK, std::move(answer)));
}

void CustomURLConnectionDelegate::connectionDidFailWithError(URLConnection&, const platform::foundation::Error& error) {
  std::string text;
  // Codes have a meaning only within their domain, so the fixed words are chosen for URL errors
  // alone; other domains pass on their description.
  if (strcasecmp(error.domain.c_str(), platform::foundation::NSURLErrorDomain) == 0) {
    if (error.code == platform::foundation::URLErrorTimedOut) {
      text = "TIMEOUT";
    } else if (error.code == platform::foundation::URLErrorBadURL ||
               error.code == platform::foundation::URLErrorUnsupportedURL) {
      text = "INVALID_URL";
    } else {
      text = "CANT_CONNECT";
    }
  } else {
    text = "Connection error. Details: " + error.localizedDescription;
  }
  send(BridgeResult::withString(BridgeStatus::Error, text));
}

}  // namespace services::gateway
