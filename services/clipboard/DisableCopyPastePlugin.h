// The clipboard guard: while it is on, the general pasteboard is overwritten with an empty text
// whenever the application resigns active, enters the background or terminates, so that what
// was copied in the application cannot be pasted elsewhere.
#pragma once

#include <vector>

#include "platform/shell/BridgePlugin.h"

namespace services::clipboard {

class DisableCopyPastePlugin : public platform::shell::BridgePlugin {
 public:
  // The configuration preference and the managed configuration key that switch the guard on.
  static constexpr const char* kPreferenceKey = "disablecopypasteonappstart";
  static constexpr const char* kManagedConfigurationKey = "com.apple.configuration.managed";
  static constexpr const char* kManagedDisableKey = "disableCopyPaste";

  DisableCopyPastePlugin();
  ~DisableCopyPastePlugin() override;

  void pluginInitialize() override;
  void onReset() override;

  // Page actions; their arguments are ignored.
  void start(const platform::shell::BridgeCommand& command);
  void stop(const platform::shell::BridgeCommand& command);

  // True while the guard's three subscriptions are registered, that is while the guard is on.
  bool clearClipboardRegistered() const { return clearClipboardRegistered_; }

 private:
  void _init();
  bool _start();
  bool _stop();
  void _clearClipboard();
  bool _doesManagedAppConfigWantsCopyPasteToBeDisabled() const;

  bool clearClipboardRegistered_ = false;
  // The guard's subscriptions, apart from the base's own (to the same terminate notification
  // among others). Their blocks use `this`: the last member, they end before anything else goes.
  std::vector<platform::foundation::Subscription> guardSubscriptions_;
};

}  // namespace services::clipboard
