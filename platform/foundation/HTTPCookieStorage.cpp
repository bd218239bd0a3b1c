#include "platform/foundation/HTTPCookieStorage.h"

#include <libsoup/soup.h>

#include <cstdint>
#include <filesystem>
#include <mutex>

#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/CookieFile.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/SoupCookies.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/glib/GRef.h"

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

}  // namespace

// Writes the newest text of the store to its file, one write at a time, on whichever thread asks.
struct HTTPCookieStorage::Saver {
  std::mutex writing;  // held for a whole write
  std::mutex state;    // guards the fields below
  std::string path;
  std::string text;
  uint64_t generation = 0;  // of `text`
  uint64_t written = 0;     // the newest generation on disk

  void offer(std::string newText) {
    std::lock_guard<std::mutex> lock(state);
    text = std::move(newText);
    ++generation;
  }

  bool writeNewest() {
    std::lock_guard<std::mutex> io(writing);
    std::string file, contents;
    uint64_t taken;
    {
      std::lock_guard<std::mutex> lock(state);
      if (written >= generation) return true;
      file = path;
      contents = text;
      taken = generation;
    }
    std::string error;
    if (!writeFileAtomically(file, contents, &error)) {
      Log("Cannot write the cookie store %s: %s", file.c_str(), error.c_str());
      return false;
    }
    std::lock_guard<std::mutex> lock(state);
    written = taken;
    return true;
  }
};

// The jar of one store file, with its pending write.
struct HTTPCookieStorage::Open {
  HTTPCookieStorage* storage = nullptr;  // the jar's "changed" handler's data
  glib::GRef<SoupCookieJar> jar;
  std::shared_ptr<Saver> saver = std::make_shared<Saver>();
  guint saveSource = 0;

  ~Open() {
    if (saveSource) g_source_remove(saveSource);
    g_signal_handlers_disconnect_matched(jar.get(), G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, storage);
  }

  std::string snapshot() {
    glib::GSListFull<soup_cookie_free> all(soup_cookie_jar_all_cookies(jar.get()));
    return soup::cookieFileText(all.get());
  }

  // Session cookies are never written; a burst of changes makes one write, once the main loop
  // has nothing more urgent to do.
  void changed(bool persistent) {
    if (!persistent || saveSource) return;
    saveSource = g_idle_add_full(
        G_PRIORITY_LOW,
        +[](gpointer data) -> gboolean {
          auto* self = static_cast<Open*>(data);
          self->saveSource = 0;
          self->saver->offer(self->snapshot());
          DispatchQueue::global(QualityOfService::Utility).async([saver = self->saver] { saver->writeNewest(); });
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  }

  bool synchronize() {
    if (saveSource) {
      g_source_remove(saveSource);
      saveSource = 0;
      saver->offer(snapshot());
    }
    return saver->writeNewest();
  }
};

HTTPCookieStorage& HTTPCookieStorage::sharedHTTPCookieStorage() {
  // Lives for the process.
  static auto* storage = new HTTPCookieStorage();
  return *storage;
}

HTTPCookieStorage::HTTPCookieStorage() = default;

HTTPCookieStorage::~HTTPCookieStorage() { setStorePath(""); }

void HTTPCookieStorage::setStorePath(const std::string& path) {
  synchronize();
  open_.reset();
  path_ = path;
}

bool HTTPCookieStorage::synchronize() { return open_ ? open_->synchronize() : true; }

SoupCookieJar* HTTPCookieStorage::soupCookieJar() {
  if (open_) return open_->jar.get();
  if (path_.empty()) path_ = applicationDataDirectory() + "/cookies.txt";
  // The folder is the user's alone, from the moment it exists; the file is written owner-only.
  g_mkdir_with_parents(std::filesystem::path(path_).parent_path().c_str(), 0700);

  auto open = std::make_unique<Open>();
  open->storage = this;
  open->jar = glib::GRef<SoupCookieJar>::adopt(soup_cookie_jar_new());
  open->saver->path = path_;
  SoupCookieJar* jar = open->jar.get();
  soup_cookie_jar_set_accept_policy(jar, SOUP_COOKIE_JAR_ACCEPT_ALWAYS);
  char* contents = nullptr;
  gsize length = 0;
  if (g_file_get_contents(path_.c_str(), &contents, &length, nullptr)) {
    glib::GCharPtr owned(contents);
    // The jar takes each cookie over.
    for (SoupCookie* c : soup::cookiesFromFileText(std::string(contents, length), time(nullptr))) {
      soup_cookie_jar_add_cookie(jar, c);
    }
  }
  soup_cookie_jar_set_accept_policy(jar, soupPolicy(policy_));
  // The URL loading system's requests change the jar on their own thread: the save is scheduled
  // on the main thread, for the store's current jar (the store lives as long as the process).
  auto onChanged = +[](SoupCookieJar* jar, SoupCookie* before, SoupCookie* after, gpointer data) {
    bool persistent = (before && soup_cookie_get_expires(before)) || (after && soup_cookie_get_expires(after));
    if (!persistent) return;
    auto* storage = static_cast<HTTPCookieStorage*>(data);
    auto schedule = [storage, jar = glib::GRef<SoupCookieJar>::ref(jar)] {
      if (storage->open_ && storage->open_->jar.get() == jar.get()) storage->open_->changed(true);
    };
    if (isMainThread()) {
      schedule();
    } else {
      DispatchQueue::main().async(schedule);
    }
  };
  g_signal_connect(jar, "changed", G_CALLBACK(onChanged), this);
  open_ = std::move(open);
  return jar;
}

void HTTPCookieStorage::setCookieAcceptPolicy(HTTPCookieAcceptPolicy policy) {
  policy_ = policy;
  if (open_) soup_cookie_jar_set_accept_policy(open_->jar.get(), soupPolicy(policy));
}

std::vector<HTTPCookie> HTTPCookieStorage::cookies() {
  // The jar lists each domain's cookies newest first; in the order they were stored, deleting
  // them one by one finds each at the head of its domain's list.
  return soup::takeCookieList(g_slist_reverse(soup_cookie_jar_all_cookies(soupCookieJar())));
}

std::vector<HTTPCookie> HTTPCookieStorage::cookiesForURL(const URL& url) {
  glib::GUriPtr uri(g_uri_parse(url.absoluteString().c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr));
  if (!uri) return {};
  return soup::takeCookieList(soup_cookie_jar_get_cookie_list(soupCookieJar(), uri.get(), TRUE));
}

void HTTPCookieStorage::setCookie(const HTTPCookie& cookie) {
  VDR_ASSERT_MAIN_THREAD();
  if (policy_ == HTTPCookieAcceptPolicy::Never) return;
  // The jar takes the cookie over.
  soup_cookie_jar_add_cookie(soupCookieJar(), soup::cookieToSoup(cookie).release());
}

void HTTPCookieStorage::deleteCookie(const HTTPCookie& cookie) {
  VDR_ASSERT_MAIN_THREAD();
  soup_cookie_jar_delete_cookie(soupCookieJar(), soup::cookieToSoup(cookie).get());
}

}  // namespace platform::foundation
