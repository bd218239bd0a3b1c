#include "platform/shell/ShellCommandDelegate.h"

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/shell/ShellCommandQueue.h"
#include "platform/shell/ShellViewController.h"

namespace platform::shell {

using foundation::DispatchQueue;

namespace {

// An answer whose script is at least this long reaches the page as a message to its web process
// (which parses the JSON straight into the page's values) instead of as script text, which the
// web process would hold as a script, its source and the value at once.
constexpr size_t kMessageAnswerBytes = 64 * 1024;
// A byte list or a text at least this long travels beside the message's JSON as bytes, not in it
// (as Base64 or as a JSON string): the page makes the text from the bytes with fewer copies than
// the engine's JSON parse of a long string makes.
constexpr size_t kPartBytes = 48 * 1024;

}  // namespace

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
  if (result.holdsPartOf(kPartBytes)) {
    auto message = result.callbackMessage(*callbackId, kPartBytes);
    post({std::move(message.arguments), true, true, std::move(message.parts)});
  } else {
    post({result.callbackScript(*callbackId), true});
  }
}

void ShellCommandDelegate::evalJs(const std::string& script, bool scheduledOnRunLoop) {
  if (!scheduledOnRunLoop && foundation::isMainThread()) {
    evalJsNow(script);
    return;
  }
  post({script, false});
}

void ShellCommandDelegate::post(Outbox::Entry entry) {
  bool now = false;
  bool schedule = false;
  {
    std::lock_guard<std::mutex> lock(outbox_->mutex);
    // An answer on the main thread with nothing waiting before it goes at once, unless another
    // answer already went at once in this main-loop turn or the one before: then it waits for the
    // turn to end, so that answers ready together (a burst of calls) travel together.
    if (entry.isAnswer && !outbox_->flushScheduled && outbox_->entries.empty() && foundation::isMainThread()) {
      auto turn = foundation::mainLoopTurn();
      if (!outbox_->sentAtOnce || turn > *outbox_->sentAtOnce + 1) {
        outbox_->sentAtOnce = turn;
        now = true;
      }
    }
    if (!now) {
      outbox_->entries.push_back(std::move(entry));
      if (!outbox_->flushScheduled) schedule = outbox_->flushScheduled = true;
    }
  }
  // A reply that arrives after the view controller is gone is dropped.
  if (schedule) {
    DispatchQueue::main().async([outbox = outbox_, weak = viewController_] { flush(outbox, weak); });
  }
  if (!now) return;
  auto controller = viewController_.lock();
  if (controller) send(*controller, std::move(entry));
}

bool ShellCommandDelegate::goesAsMessage(const Outbox::Entry& entry) {
  return entry.isAnswer && (entry.isArguments || entry.text.size() >= kMessageAnswerBytes);
}

void ShellCommandDelegate::send(ShellViewController& controller, Outbox::Entry entry) {
  if (!goesAsMessage(entry)) {
    controller.commandDelegateEvaluate(entry.text);
  } else if (entry.isArguments) {
    controller.commandDelegateDeliverAnswer(std::move(entry.text), std::move(entry.parts));
  } else {
    controller.commandDelegateDeliverAnswer(BridgeResult::callbackArgumentsFromScript(std::move(entry.text)), {});
  }
}

void ShellCommandDelegate::flush(const std::shared_ptr<Outbox>& outbox,
                                 const std::weak_ptr<ShellViewController>& viewController) {
  // A batch of answers is cut where its script grows past this size, so that one evaluation never
  // holds several large answers at once.
  constexpr size_t kBatchBytes = 1 << 20;
  std::vector<Outbox::Entry> entries;
  {
    std::lock_guard<std::mutex> lock(outbox->mutex);
    entries.swap(outbox->entries);
    outbox->flushScheduled = false;
  }
  auto controller = viewController.lock();
  if (!controller) return;
  std::vector<std::string> answers;
  size_t answerBytes = 0;
  auto sendAnswers = [&] {
    if (answers.empty()) return;
    controller->commandDelegateEvaluate(BridgeResult::combinedCallbackScript(answers));
    answers.clear();
    answerBytes = 0;
  };
  for (auto& entry : entries) {
    if (!entry.isAnswer || goesAsMessage(entry)) {
      sendAnswers();
      send(*controller, std::move(entry));
      continue;
    }
    if (!answers.empty() && answerBytes + entry.text.size() > kBatchBytes) sendAnswers();
    answerBytes += entry.text.size();
    answers.push_back(std::move(entry.text));
  }
  sendAnswers();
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
