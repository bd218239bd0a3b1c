#include "platform/webkit/UserContentController.h"

#include <webkit2/webkit2.h>

#include <cmath>
#include <cstdint>
#include <optional>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/Log.h"
#include "platform/glib/Closure.h"
#include "platform/glib/GRef.h"

namespace platform::webkit {
namespace {

using platform::glib::GRef;

// A value through its JSON text (what JSON.stringify gives), for nested lists and objects: one
// pass in the engine is cheaper than a value object per element. Null when it has no JSON form;
// none when it is nested too deeply to handle safely.
std::optional<nlohmann::json> throughJsonText(JSCValue* value) {
  glib::GCharPtr text(jsc_value_to_json(value, 0));
  if (!text) return nlohmann::json();
  return foundation::JSONSerialization::readJSON(text.get());
}

// A single value as JSON.stringify gives it: text, a number (whole numbers as integers), a truth
// value or null; lists and objects through their JSON text.
std::optional<nlohmann::json> toJson(JSCValue* value) {
  if (!value || jsc_value_is_undefined(value) || jsc_value_is_null(value)) return nullptr;
  if (jsc_value_is_string(value)) {
    // By its length: the text may hold NUL characters.
    glib::GBytesPtr bytes(jsc_value_to_string_as_bytes(value));
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
    return std::string(data ? data : "", size);
  }
  if (jsc_value_is_number(value)) {
    double d = jsc_value_to_double(value);
    if (!std::isfinite(d)) return nullptr;
    // Whole numbers as the JSON reader would read their text.
    if (d == std::trunc(d) && d >= 0 && d < 18446744073709551616.0) return static_cast<std::uint64_t>(d);
    if (d == std::trunc(d) && d < 0 && d >= -9223372036854775808.0) return static_cast<std::int64_t>(d);
    return d;
  }
  if (jsc_value_is_boolean(value)) return static_cast<bool>(jsc_value_to_boolean(value));
  if (jsc_value_is_function(value)) return nullptr;
  return throughJsonText(value);
}

// The posted message as JSON. A command list [callbackId, service, action, [arguments...]] is
// read element by element, so that long text arguments are taken over as they are instead of
// being written out as JSON text and read back; anything else goes through its JSON text.
// A message nested too deeply to handle safely is no message (null).
nlohmann::json messageBody(JSCValue* value) {
  if (!value || !jsc_value_is_array(value)) return toJson(value).value_or(nlohmann::json());
  auto at = [value](unsigned index) {
    return GRef<JSCValue>::adopt(jsc_value_object_get_property_at_index(value, index));
  };
  auto length = GRef<JSCValue>::adopt(jsc_value_object_get_property(value, "length"));
  auto arguments = at(3);
  if (jsc_value_to_double(length.get()) != 4 || !jsc_value_is_array(arguments.get())) {
    return throughJsonText(value).value_or(nlohmann::json());
  }
  auto count = GRef<JSCValue>::adopt(jsc_value_object_get_property(arguments.get(), "length"));
  double n = jsc_value_to_double(count.get());
  nlohmann::json list = nlohmann::json::array();
  for (unsigned i = 0; i < 3; ++i) list.push_back(toJson(at(i).get()).value_or(nlohmann::json()));
  nlohmann::json& decoded = list.emplace_back(nlohmann::json::array());
  for (unsigned i = 0; i < n; ++i) {
    auto argument = GRef<JSCValue>::adopt(jsc_value_object_get_property_at_index(arguments.get(), i));
    auto converted = toJson(argument.get());
    if (!converted) return nullptr;
    decoded.push_back(std::move(*converted));
  }
  return list;
}

}  // namespace

UserContentController::UserContentController() : manager_(glib::adoptShared(webkit_user_content_manager_new())) {}

UserContentController::~UserContentController() {
  for (auto& [name, reg] : handlers_) {
    g_signal_handler_disconnect(manager_.get(), reg.signalId);
    webkit_user_content_manager_unregister_script_message_handler(manager_.get(), name.c_str());
  }
}

bool UserContentController::addScriptMessageHandler(std::shared_ptr<ScriptMessageHandler> handler,
                                                    const std::string& name) {
  VDR_ASSERT_MAIN_THREAD();
  if (!handler || handlers_.count(name)) return false;
  if (!webkit_user_content_manager_register_script_message_handler(manager_.get(), name.c_str())) return false;
  std::string signal = "script-message-received::" + name;
  // The handler is disconnected in the destructor, so `this` outlives it.
  gulong id = glib::connectClosure<void(WebKitUserContentManager*, WebKitJavascriptResult*)>(
      manager_.get(), signal.c_str(), [this, name](WebKitUserContentManager*, WebKitJavascriptResult* result) {
        deliver(name, messageBody(webkit_javascript_result_get_js_value(result)));
      });
  handlers_[name] = Registration{std::move(handler), id};
  return true;
}

void UserContentController::removeScriptMessageHandlerForName(const std::string& name) {
  auto it = handlers_.find(name);
  if (it == handlers_.end()) return;
  g_signal_handler_disconnect(manager_.get(), it->second.signalId);
  webkit_user_content_manager_unregister_script_message_handler(manager_.get(), name.c_str());
  handlers_.erase(it);
}

std::vector<std::string> UserContentController::scriptMessageHandlerNames() const {
  std::vector<std::string> names;
  for (auto& [name, reg] : handlers_) names.push_back(name);
  return names;
}

void UserContentController::addUserScript(const std::string& source, UserScriptInjectionTime time,
                                          bool forMainFrameOnly) {
  glib::GUnique<WebKitUserScript, webkit_user_script_unref> script(webkit_user_script_new(
      source.c_str(), forMainFrameOnly ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      time == UserScriptInjectionTime::AtDocumentStart ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START
                                                       : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END,
      nullptr, nullptr));
  webkit_user_content_manager_add_script(manager_.get(), script.get());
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
