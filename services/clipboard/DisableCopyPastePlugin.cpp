/*
 * Switches a clipboard guard on and off; while it is on, three application notifications lead to
 * _clearClipboard. The page reaches it through the actions "start" and "stop", the configuration
 * through _init, which runs at plugin initialization and again on each reset. Both routes end in
 * _start and _stop, which alone change the flag and the subscription list, so the two stay in
 * step: true with three subscriptions, or false with none.
 */
#include "services/clipboard/DisableCopyPastePlugin.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/shell/ShellViewController.h"
#include "platform/ui/Application.h"
#include "platform/ui/Pasteboard.h"

namespace services::clipboard {

using platform::foundation::Notification;
using platform::foundation::NotificationCenter;
using platform::shell::BridgeCommand;
using platform::shell::BridgeResult;
using platform::shell::BridgeStatus;
namespace ui = platform::ui;

namespace {
// The guard's subscriptions, in the order they are registered.
constexpr const char* kGuardedNotifications[] = {
    ui::UIApplicationDidEnterBackgroundNotification,
    ui::UIApplicationWillResignActiveNotification,
    ui::UIApplicationWillTerminateNotification,
};
}  // namespace

DisableCopyPastePlugin::DisableCopyPastePlugin() {
  registerAction("start", &DisableCopyPastePlugin::start);
  registerAction("stop", &DisableCopyPastePlugin::stop);
}

DisableCopyPastePlugin::~DisableCopyPastePlugin() = default;

void DisableCopyPastePlugin::pluginInitialize() { _init(); }

// The guard goes off first, so one that the page started does not outlive the reset; _init then
// puts it on again only where the configuration asks for it.
void DisableCopyPastePlugin::onReset() {
  _stop();
  _init();
}

void DisableCopyPastePlugin::start(const BridgeCommand& command) {
  auto result = _start() ? BridgeResult::withString(BridgeStatus::OK, "Started")
                         : BridgeResult::withString(BridgeStatus::Error, "Already started");
  sendResult(result, command.callbackId());
}

void DisableCopyPastePlugin::stop(const BridgeCommand& command) {
  auto result = _stop() ? BridgeResult::withString(BridgeStatus::OK, "Stopped")
                        : BridgeResult::withString(BridgeStatus::Error, "Already stopped");
  sendResult(result, command.callbackId());
}

void DisableCopyPastePlugin::_init() {
  auto controller = viewController();
  // Without a view controller the preference counts as false, and the managed configuration can
  // still switch the guard on.
  bool preference = controller && controller->settings()->boolSettingForKey(kPreferenceKey, false);
  if (preference) {
    _start();
  } else if (_doesManagedAppConfigWantsCopyPasteToBeDisabled()) {
    _start();
  }
}

bool DisableCopyPastePlugin::_doesManagedAppConfigWantsCopyPasteToBeDisabled() const {
  auto managed = platform::foundation::UserDefaults::standardUserDefaults().dictionaryForKey(kManagedConfigurationKey);
  // Presence alone asks for the guard; the value is not looked at.
  return managed && managed->contains(kManagedDisableKey);
}

bool DisableCopyPastePlugin::_start() {
  // A second start must not subscribe again: the list would grow from three to six and each
  // notification would clear twice. The page sees the false return as "Already started".
  if (clearClipboardRegistered_) return false;
  auto& center = NotificationCenter::defaultCenter();
  for (const char* name : kGuardedNotifications) {
    guardSubscriptions_.push_back(
        center.addObserverForName(name, nullptr, [this](const Notification&) { _clearClipboard(); }));
  }
  clearClipboardRegistered_ = true;
  return true;
}

bool DisableCopyPastePlugin::_stop() {
  if (!clearClipboardRegistered_) return false;
  // Dropping the subscription objects is what ends the observation; no separate removal call is
  // made.
  guardSubscriptions_.clear();
  clearClipboardRegistered_ = false;
  return true;
}

void DisableCopyPastePlugin::_clearClipboard() {
  auto& pasteboard = ui::Pasteboard::generalPasteboard();
  pasteboard.setValueForPasteboardType("", ui::UIPasteboardNameGeneral);
  // On the desktop, text selected in the page is offered to other programs as well (pasted
  // with the middle button); while that selection is the application's, it goes too.
  auto& selection = ui::Pasteboard::selectionPasteboard();
  if (selection.isOwnedByThisApplication()) selection.setValueForPasteboardType("", ui::UIPasteboardNameSelection);
}

}  // namespace services::clipboard
