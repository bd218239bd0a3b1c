// The shared HTTP cookie store of the URL loading system.
#pragma once

namespace platform::foundation {

enum class HTTPCookieAcceptPolicy { Always, Never, OnlyFromMainDocumentDomain };

class HTTPCookieStorage {
 public:
  static HTTPCookieStorage& sharedHTTPCookieStorage();

  HTTPCookieAcceptPolicy cookieAcceptPolicy() const { return policy_; }
  void setCookieAcceptPolicy(HTTPCookieAcceptPolicy policy) { policy_ = policy; }

 private:
  HTTPCookieAcceptPolicy policy_ = HTTPCookieAcceptPolicy::OnlyFromMainDocumentDomain;
};

}  // namespace platform::foundation
