// The URL loading system: one HTTP(S) request with a delegate. The request's connection, TLS
// handshake and reads run on the loading thread, a thread of the URL loading system with a main
// context of its own; every delegate callback comes on the main thread, the trust decision too
// (the loading thread waits for it). Every TLS connection comes to the delegate's trust decision
// before a byte of the request is sent, whether or not the system would trust the server.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/URLRequest.h"
#include "platform/security/Certificate.h"

namespace platform::network {

using foundation::Error;
using foundation::URL;
using foundation::URLRequest;

inline constexpr const char* NSURLAuthenticationMethodServerTrust = "NSURLAuthenticationMethodServerTrust";
inline constexpr const char* NSURLAuthenticationMethodClientCertificate = "NSURLAuthenticationMethodClientCertificate";

class URLConnection;

// A server-trust challenge. Answer it with useCredentialForTrust (go on with this server),
// performDefaultHandling (the system's own decision), or by cancelling the connection.
class AuthenticationChallenge {
 public:
  enum class Answer { None, UseCredential, DefaultHandling };

  AuthenticationChallenge(std::string method, std::shared_ptr<security::ServerTrust> trust)
      : method_(std::move(method)), trust_(std::move(trust)) {}
  const std::string& authenticationMethod() const { return method_; }
  std::shared_ptr<security::ServerTrust> serverTrust() const { return trust_; }

  void useCredentialForTrust() { answer_ = Answer::UseCredential; }
  void performDefaultHandling() { answer_ = Answer::DefaultHandling; }
  Answer answer() const { return answer_; }

 private:
  std::string method_;
  std::shared_ptr<security::ServerTrust> trust_;
  Answer answer_ = Answer::None;
};

struct HTTPURLResponse {
  long long statusCode = 0;
  // Every header field, a field sent more than once joined with ", ", in arrival order.
  std::vector<std::pair<std::string, std::string>> allHeaderFields;
  std::string url;
};

class URLConnectionDelegate {
 public:
  virtual ~URLConnectionDelegate() = default;
  virtual bool connectionCanAuthenticateAgainstProtectionSpace(URLConnection& connection,
                                                               const std::string& authenticationMethod) {
    return authenticationMethod == NSURLAuthenticationMethodServerTrust;
  }
  virtual void connectionWillSendRequestForAuthenticationChallenge(URLConnection& connection,
                                                                   AuthenticationChallenge& challenge) {
    challenge.performDefaultHandling();
  }
  virtual void connectionDidReceiveResponse(URLConnection& connection, const HTTPURLResponse& response) {}
  virtual void connectionDidReceiveData(URLConnection& connection, const std::vector<uint8_t>& data) {}
  virtual void connectionDidFinishLoading(URLConnection& connection) {}
  virtual void connectionDidFailWithError(URLConnection& connection, const Error& error) {}
};

class URLConnection : public std::enable_shared_from_this<URLConnection> {
 public:
  // Starts the request at once. The connection keeps itself and its delegate until it finishes,
  // fails or is cancelled. Null when no connection can be made.
  static std::shared_ptr<URLConnection> initWithRequestDelegate(const URLRequest& request,
                                                                std::shared_ptr<URLConnectionDelegate> delegate);
  // A connection for a request without a usable address: it fails with the unsupported-URL error.
  static std::shared_ptr<URLConnection> initWithUnsupportedURLDelegate(std::shared_ptr<URLConnectionDelegate> delegate);
  ~URLConnection();

  // Ends the request; no delegate callback follows.
  void cancel();
  bool isCancelled() const;

 private:
  struct Impl;
  URLConnection();
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::network
