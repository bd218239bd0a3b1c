#include "platform/webkit/ProcessPool.h"

#include <webkit2/webkit2.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/glib/GRef.h"

namespace platform::webkit {
namespace {

// Read scope shared by every pool: web processes are told about each grant.
std::set<std::string>& grantedFolders() {
  static std::set<std::string> folders;
  return folders;
}

GVariant* grantsVariant() {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
  for (const auto& folder : grantedFolders()) g_variant_builder_add(&builder, "s", folder.c_str());
  return g_variant_builder_end(&builder);
}

}  // namespace

std::string webExtensionsDirectory() {
  if (const char* dir = std::getenv("VINDARA_WEB_EXTENSIONS_DIR"); dir && *dir) return dir;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "webext";
  auto beside = exe.parent_path() / "webext";
  if (std::filesystem::exists(beside / "libvindara-webext.so", ec)) return beside.string();
  // Test programs live one folder further down the build tree.
  return (exe.parent_path().parent_path() / "webext").string();
}

std::shared_ptr<ProcessPool> ProcessPool::create() {
  // The pool's website data (cookies, storage, caches) lives in the application's own folders,
  // readable by the user alone.
  g_mkdir_with_parents(foundation::applicationDataDirectory().c_str(), 0700);
  std::string data = foundation::applicationDataDirectory() + "/webkit";
  std::string cacheRoot =
      std::string(g_get_user_cache_dir()) + "/vindara/" + foundation::Bundle::mainBundle().bundleIdentifier();
  g_mkdir_with_parents(cacheRoot.c_str(), 0700);
  std::string cache = cacheRoot + "/webkit";
  auto manager = glib::GRef<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager.get()),
                                               (data + "/cookies.sqlite").c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager.get());
  std::string dir = webExtensionsDirectory();
  bool scoped = std::filesystem::exists(dir + "/libvindara-webext.so");
  if (!scoped) {
    foundation::Log("The web-process extension is missing from %s; pages get no file access beyond themselves",
                    dir.c_str());
  }
  webkit_web_context_set_web_extensions_directory(context, dir.c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(context, grantsVariant());
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  // Pages download nothing: a download is loaded by the network process, past the extension's
  // check of file addresses, and written outside the app's folders.
  g_signal_connect(context, "download-started", G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) {
                     WebKitURIRequest* request = webkit_download_get_request(download);
                     foundation::Log("Refused a download of %s",
                                     request ? webkit_uri_request_get_uri(request) : "(no address)");
                     webkit_download_cancel(download);
                   }),
                   nullptr);
  return std::shared_ptr<ProcessPool>(new ProcessPool(glib::adoptShared(context), scoped));
}

std::shared_ptr<ProcessPool> ProcessPool::defaultPool() {
  // Lives for the process. Its web views keep no website data: nothing of theirs is written to disk,
  // so nothing lands outside the application's own folders.
  static auto* pool = new std::shared_ptr<ProcessPool>([] {
    return std::shared_ptr<ProcessPool>(new ProcessPool(glib::adoptShared(webkit_web_context_new_ephemeral()), false));
  }());
  return *pool;
}

ProcessPool::~ProcessPool() = default;

void ProcessPool::grantReadAccess(const std::string& folder) {
  std::error_code ec;
  std::string real = std::filesystem::canonical(folder, ec).string();
  // Only an existing folder, by its absolute real path, is ever granted.
  if (ec || real.empty() || real[0] != '/' || !std::filesystem::is_directory(real, ec)) {
    foundation::Log("Refused to grant file access to '%s': not an existing folder", folder.c_str());
    return;
  }
  if (!grantedFolders().insert(real).second) return;
  // New web processes get the grants at start; running ones get a message.
  webkit_web_context_set_web_extensions_initialization_user_data(context_.get(), grantsVariant());
  webkit_web_context_send_message_to_all_extensions(
      context_.get(), webkit_user_message_new("vindara.grant-read-access", g_variant_new_string(real.c_str())));
}

}  // namespace platform::webkit
