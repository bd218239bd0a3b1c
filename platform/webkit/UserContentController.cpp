#include "platform/webkit/UserContentController.h"

#include <webkit2/webkit2.h>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/Log.h"

namespace platform::webkit {
namespace {

struct HandlerData {
  std::weak_ptr<UserContentController> controller;
  UserContentController* raw;
  std::string name;
};

nlohmann::json toJson(JSCValue* value) {
  if (!value || jsc_value_is_undefined(value) || jsc_value_is_null(value)) return nullptr;
  char* text = jsc_value_to_json(value, 0);
  if (!text) return nullptr;
  // A message nested too deeply to handle safely is no message.
  auto parsed = foundation::JSONSerialization::readJSON(text);
  g_free(text);
  return parsed.value_or(nlohmann::json());
}

}  // namespace

UserContentController::UserContentController() : manager_(webkit_user_content_manager_new()) {
  g_object_ref_sink(manager_);
}

UserContentController::~UserContentController() {
  for (auto& [name, reg] : handlers_) {
    g_signal_handler_disconnect(manager_, reg.signalId);
    webkit_user_content_manager_unregister_script_message_handler(manager_, name.c_str());
  }
  g_object_unref(manager_);
}

bool UserContentController::addScriptMessageHandler(std::shared_ptr<ScriptMessageHandler> handler,
                                                    const std::string& name) {
  VDR_ASSERT_MAIN_THREAD();
  if (!handler || handlers_.count(name)) return false;
  if (!webkit_user_content_manager_register_script_message_handler(manager_, name.c_str())) return false;
  std::string signal = "script-message-received::" + name;
  auto* data = new HandlerData{weak_from_this(), this, name};
  gulong id = g_signal_connect_data(
      manager_, signal.c_str(), G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer p) {
        auto* d = static_cast<HandlerData*>(p);
        d->raw->deliver(d->name, toJson(webkit_javascript_result_get_js_value(result)));
      }),
      data, [](gpointer p, GClosure*) { delete static_cast<HandlerData*>(p); }, GConnectFlags(0));
  handlers_[name] = Registration{std::move(handler), id};
  return true;
}

void UserContentController::removeScriptMessageHandlerForName(const std::string& name) {
  auto it = handlers_.find(name);
  if (it == handlers_.end()) return;
  g_signal_handler_disconnect(manager_, it->second.signalId);
  webkit_user_content_manager_unregister_script_message_handler(manager_, name.c_str());
  handlers_.erase(it);
}

std::vector<std::string> UserContentController::scriptMessageHandlerNames() const {
  std::vector<std::string> names;
  for (auto& [name, reg] : handlers_) names.push_back(name);
  return names;
}

void UserContentController::addUserScript(const std::string& source, UserScriptInjectionTime time,
                                          bool forMainFrameOnly) {
  WebKitUserScript* script = webkit_user_script_new(
      source.c_str(), forMainFrameOnly ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      time == UserScriptInjectionTime::AtDocumentStart ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START
                                                       : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END,
      nullptr, nullptr);
  webkit_user_content_manager_add_script(manager_, script);
  webkit_user_script_unref(script);
}

void UserContentController::deliver(const std::string& name, nlohmann::json body) {
  auto it = handlers_.find(name);
  if (it == handlers_.end()) return;
  auto keep = shared_from_this();
  auto handler = it->second.handler;
  ScriptMessage message{name, std::move(body), webView_};
  handler->userContentControllerDidReceiveScriptMessage(*this, message);
}

}  // namespace platform::webkit
