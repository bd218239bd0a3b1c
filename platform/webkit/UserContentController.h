// The user content controller: script-message handlers by name and user scripts.
#pragma once

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

struct _WebKitUserContentManager;

namespace platform::webkit {

class WebView;
class UserContentController;

struct ScriptMessage {
  std::string name;
  // The posted value as JSON (null when it has no JSON form). The receiver may take it over.
  mutable nlohmann::json body;
  std::weak_ptr<WebView> webView;
};

class ScriptMessageHandler {
 public:
  virtual ~ScriptMessageHandler() = default;
  virtual void userContentControllerDidReceiveScriptMessage(UserContentController& controller,
                                                            const ScriptMessage& message) = 0;
};

enum class UserScriptInjectionTime { AtDocumentStart, AtDocumentEnd };

class UserContentController : public std::enable_shared_from_this<UserContentController> {
 public:
  UserContentController();
  ~UserContentController();
  UserContentController(const UserContentController&) = delete;
  UserContentController& operator=(const UserContentController&) = delete;

  // The controller keeps the handler. Returns false when the name is taken.
  bool addScriptMessageHandler(std::shared_ptr<ScriptMessageHandler> handler, const std::string& name);
  void removeScriptMessageHandlerForName(const std::string& name);
  std::vector<std::string> scriptMessageHandlerNames() const;

  void addUserScript(const std::string& source, UserScriptInjectionTime time, bool forMainFrameOnly);

  _WebKitUserContentManager* manager() const { return manager_.get(); }
  // Set by the web view that uses this controller.
  void setWebView(std::weak_ptr<WebView> webView) { webView_ = std::move(webView); }

 private:
  struct Registration {
    std::shared_ptr<ScriptMessageHandler> handler;
    unsigned long signalId;
  };
  void deliver(const std::string& name, nlohmann::json body);

  std::shared_ptr<_WebKitUserContentManager> manager_;
  std::map<std::string, Registration> handlers_;
  std::weak_ptr<WebView> webView_;
};

}  // namespace platform::webkit
