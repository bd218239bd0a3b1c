#include "platform/webkit/HTTPCookieStore.h"

#include <webkit2/webkit2.h>

#include <memory>

#include "platform/foundation/SoupCookies.h"

namespace platform::webkit {

void HTTPCookieStore::setCookie(const foundation::HTTPCookie& cookie, std::function<void()> completion) {
  auto c = foundation::soup::cookieToSoup(cookie);
  auto* done = new std::function<void()>(std::move(completion));
  webkit_cookie_manager_add_cookie(
      manager_, c.get(), nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void()>> callback(static_cast<std::function<void()>*>(data));
        webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
        if (*callback) (*callback)();
      },
      done);
}

void HTTPCookieStore::getAllCookies(std::function<void(std::vector<foundation::HTTPCookie>)> completion) {
  auto* done = new std::function<void(std::vector<foundation::HTTPCookie>)>(std::move(completion));
  webkit_cookie_manager_get_all_cookies(
      manager_, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(std::vector<foundation::HTTPCookie>)>> callback(
            static_cast<std::function<void(std::vector<foundation::HTTPCookie>)>*>(data));
        auto cookies = foundation::soup::takeCookieList(
            webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr));
        if (*callback) (*callback)(std::move(cookies));
      },
      done);
}

}  // namespace platform::webkit
