// A process pool: the web-content processes that web views share (one WebKitWebContext).
#pragma once

#include <memory>
#include <string>

struct _WebKitWebContext;

namespace platform::webkit {

class ProcessPool {
 public:
  // A new pool whose web processes load the program's web-process extension.
  static std::shared_ptr<ProcessPool> create();
  // The pool of web views made with a default configuration.
  static std::shared_ptr<ProcessPool> defaultPool();
  ~ProcessPool();

  // Lets file pages of this pool read files below `folder` (a real path). File requests outside
  // every granted folder are refused in the web process.
  void grantReadAccess(const std::string& folder);

  // Whether the web processes keep file pages in their granted folders. Without the extension
  // they cannot, and the pool's web views get no file access beyond the page itself.
  bool scopesFileAccess() const { return scopesFileAccess_; }

  _WebKitWebContext* context() const { return context_.get(); }

 private:
  ProcessPool(std::shared_ptr<_WebKitWebContext> context, bool scoped)
      : context_(std::move(context)), scopesFileAccess_(scoped) {}
  std::shared_ptr<_WebKitWebContext> context_;
  bool scopesFileAccess_;
};

// Where the web-process extension lives: $VINDARA_WEB_EXTENSIONS_DIR, else "webext" beside
// the program.
std::string webExtensionsDirectory();

}  // namespace platform::webkit
