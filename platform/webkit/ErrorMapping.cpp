/*
 * Translates a GError into the platform's Error, singling out two engine errors and passing the
 * rest through.
 */
#include "platform/webkit/ErrorMapping.h"

#include <webkit2/webkit2.h>

namespace platform::webkit {

using foundation::Error;

Error errorFrom(const GError* e) {
  if (!e) return Error{"WebKitError", 0, "Unknown error"};
  std::string text = e->message ? e->message : "";
  // Codes are unique only within their domain, so both are compared. A null error never gets here:
  // it has already returned code 0.
  if (e->domain == WEBKIT_NETWORK_ERROR && e->code == WEBKIT_NETWORK_ERROR_CANCELLED) {
    return Error{foundation::NSURLErrorDomain, foundation::URLErrorCancelled, text};
  }
  if (e->domain == WEBKIT_POLICY_ERROR && e->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) {
    return Error{foundation::WebKitErrorDomain, foundation::WebKitErrorFrameLoadInterruptedByPolicyChange, text};
  }
  return Error{g_quark_to_string(e->domain), e->code, text};
}

}  // namespace platform::webkit
