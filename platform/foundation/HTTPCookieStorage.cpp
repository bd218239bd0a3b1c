#include "platform/foundation/HTTPCookieStorage.h"

#include <fcntl.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/SoupCookies.h"
#include "platform/foundation/UserDefaults.h"

namespace platform::foundation {
namespace {

SoupCookieJarAcceptPolicy soupPolicy(HTTPCookieAcceptPolicy policy) {
  switch (policy) {
    case HTTPCookieAcceptPolicy::Always:
      return SOUP_COOKIE_JAR_ACCEPT_ALWAYS;
    case HTTPCookieAcceptPolicy::Never:
      return SOUP_COOKIE_JAR_ACCEPT_NEVER;
    case HTTPCookieAcceptPolicy::OnlyFromMainDocumentDomain:
      return SOUP_COOKIE_JAR_ACCEPT_NO_THIRD_PARTY;
  }
  return SOUP_COOKIE_JAR_ACCEPT_ALWAYS;
}

std::vector<HTTPCookie> fromList(GSList* list) {
  std::vector<HTTPCookie> out;
  for (GSList* l = list; l; l = l->next) out.push_back(soup::cookieFromSoup(static_cast<SoupCookie*>(l->data)));
  g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
  return out;
}

}  // namespace

HTTPCookieStorage& HTTPCookieStorage::sharedHTTPCookieStorage() {
  // Lives for the process.
  static auto* storage = new HTTPCookieStorage();
  return *storage;
}

HTTPCookieStorage::~HTTPCookieStorage() {
  if (jar_) g_object_unref(jar_);
}

void HTTPCookieStorage::setStorePath(const std::string& path) {
  if (jar_) {
    g_object_unref(jar_);
    jar_ = nullptr;
  }
  path_ = path;
}

SoupCookieJar* HTTPCookieStorage::soupCookieJar() {
  if (!jar_) {
    if (path_.empty()) path_ = applicationDataDirectory() + "/cookies.txt";
    // The folder and the file are the user's alone, from the moment they exist.
    g_mkdir_with_parents(std::filesystem::path(path_).parent_path().c_str(), 0700);
    int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
      fchmod(fd, 0600);
      close(fd);
    }
    // The text jar writes only cookies with an expiry; session cookies stay in memory.
    jar_ = soup_cookie_jar_text_new(path_.c_str(), FALSE);
    soup_cookie_jar_set_accept_policy(jar_, soupPolicy(policy_));
  }
  return jar_;
}

void HTTPCookieStorage::setCookieAcceptPolicy(HTTPCookieAcceptPolicy policy) {
  policy_ = policy;
  if (jar_) soup_cookie_jar_set_accept_policy(jar_, soupPolicy(policy));
}

std::vector<HTTPCookie> HTTPCookieStorage::cookies() { return fromList(soup_cookie_jar_all_cookies(soupCookieJar())); }

std::vector<HTTPCookie> HTTPCookieStorage::cookiesForURL(const URL& url) {
  GUri* uri = g_uri_parse(url.absoluteString().c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr);
  if (!uri) return {};
  auto list = fromList(soup_cookie_jar_get_cookie_list(soupCookieJar(), uri, TRUE));
  g_uri_unref(uri);
  return list;
}

void HTTPCookieStorage::setCookie(const HTTPCookie& cookie) {
  VDR_ASSERT_MAIN_THREAD();
  if (policy_ == HTTPCookieAcceptPolicy::Never) return;
  // The jar takes the cookie over.
  soup_cookie_jar_add_cookie(soupCookieJar(), soup::cookieToSoup(cookie));
}

void HTTPCookieStorage::deleteCookie(const HTTPCookie& cookie) {
  VDR_ASSERT_MAIN_THREAD();
  SoupCookie* c = soup::cookieToSoup(cookie);
  soup_cookie_jar_delete_cookie(soupCookieJar(), c);
  soup_cookie_free(c);
}

}  // namespace platform::foundation
