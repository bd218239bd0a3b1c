/*
 * Reads and writes cookies through WebKit's asynchronous cookie manager, wrapping each completion
 * in a callback that collects the result first and then calls it.
 */
#include "platform/webkit/HTTPCookieStore.h"

#include <webkit2/webkit2.h>

#include "platform/foundation/SoupCookies.h"
#include "platform/glib/Closure.h"

namespace platform::webkit {

void HTTPCookieStore::setCookie(const foundation::HTTPCookie& cookie, std::function<void()> completion) {
  auto c = foundation::soup::cookieToSoup(cookie);
  auto call = glib::onceAsync([done = std::move(completion)](GObject* source, GAsyncResult* result) {
    webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
    // Calling an empty std::function throws, hence the test.
    if (done) done();
  });
  webkit_cookie_manager_add_cookie(manager_, c.get(), nullptr, call.callback, call.data);
}

void HTTPCookieStore::getAllCookies(std::function<void(std::vector<foundation::HTTPCookie>)> completion) {
  auto call = glib::onceAsync([done = std::move(completion)](GObject* source, GAsyncResult* result) {
    // The finish call hands over ownership of the list, so it is taken even when there is no
    // completion to receive it.
    auto cookies = foundation::soup::takeCookieList(
        webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr));
    if (done) done(std::move(cookies));
  });
  webkit_cookie_manager_get_all_cookies(manager_, nullptr, call.callback, call.data);
}

}  // namespace platform::webkit
