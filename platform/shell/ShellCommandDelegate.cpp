#include "platform/shell/ShellCommandDelegate.h"

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/shell/ShellCommandQueue.h"
#include "platform/shell/ShellViewController.h"

namespace platform::shell {

using foundation::DispatchQueue;

bool isValidCallbackId(const std::optional<std::string>& callbackId) {
  if (!callbackId || callbackId->empty() || callbackId->size() > 100) return false;
  for (unsigned char c : *callbackId) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

ShellCommandDelegate::ShellCommandDelegate(std::weak_ptr<ShellViewController> viewController)
    : viewController_(std::move(viewController)) {}

void ShellCommandDelegate::sendResult(const BridgeResult& result, const std::optional<std::string>& callbackId) {
  if (callbackId && *callbackId == "INVALID") return;
  if (!isValidCallbackId(callbackId)) {
    foundation::Log("Invalid callback id received by sendPluginResult");
    return;
  }
  evalJs(result.callbackScript(*callbackId), true);
}

void ShellCommandDelegate::evalJs(const std::string& script, bool scheduledOnRunLoop) {
  if (!scheduledOnRunLoop && foundation::isMainThread()) {
    evalJsNow(script);
    return;
  }
  // A reply that arrives after the view controller is gone is dropped.
  auto weak = viewController_;
  DispatchQueue::main().async([weak, script] {
    if (auto controller = weak.lock()) controller->commandDelegateEvaluate(script);
  });
}

void ShellCommandDelegate::evalJsNow(const std::string& script) {
  if (auto controller = viewController_.lock()) controller->commandDelegateEvaluate(script);
}

void ShellCommandDelegate::runInBackground(std::function<void()> block) {
  DispatchQueue::global(foundation::QualityOfService::Default).async(std::move(block));
}

std::shared_ptr<ShellSettings> ShellCommandDelegate::settings() const {
  auto controller = viewController_.lock();
  return controller ? controller->settings() : std::make_shared<ShellSettings>();
}

std::string ShellCommandDelegate::userAgent() const {
  auto controller = viewController_.lock();
  return controller ? controller->userAgent().value_or("") : "";
}

std::shared_ptr<BridgePlugin> ShellCommandDelegate::getCommandInstance(const std::string& serviceName) {
  auto controller = viewController_.lock();
  return controller ? controller->getCommandInstance(serviceName) : nullptr;
}

std::optional<std::string> ShellCommandDelegate::pathForResource(const std::string& resource) const {
  auto controller = viewController_.lock();
  return controller ? controller->pathForResource(resource) : std::nullopt;
}

}  // namespace platform::shell
