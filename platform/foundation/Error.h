// A platform error: domain, integer code and a localised description.
#pragma once

#include <string>

namespace platform::foundation {

struct Error {
  std::string domain;
  long code = 0;
  std::string localizedDescription;
};

// URL loading error codes (domain "NSURLErrorDomain").
inline constexpr const char* NSURLErrorDomain = "NSURLErrorDomain";
enum URLErrorCode : long {
  URLErrorCancelled = -999,
  URLErrorBadURL = -1000,
  URLErrorUnknown = -1,
  URLErrorTimedOut = -1001,
  URLErrorUnsupportedURL = -1002,
  URLErrorCannotFindHost = -1003,
  URLErrorCannotConnectToHost = -1004,
  URLErrorNetworkConnectionLost = -1005,
  URLErrorHTTPTooManyRedirects = -1007,
  URLErrorNotConnectedToInternet = -1009,
  URLErrorFileDoesNotExist = -1100,
  URLErrorSecureConnectionFailed = -1200,
  URLErrorServerCertificateUntrusted = -1202,
};

// Web view errors (domain "WebKitErrorDomain").
inline constexpr const char* WebKitErrorDomain = "WebKitErrorDomain";
enum WebKitErrorCode : long {
  // A navigation that a policy decision replaced (a download, a link handed elsewhere).
  WebKitErrorFrameLoadInterruptedByPolicyChange = 102,
};

}  // namespace platform::foundation
