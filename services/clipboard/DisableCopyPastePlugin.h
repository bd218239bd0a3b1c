// The clipboard guard: while it is on, the general pasteboard is overwritten with an empty text
// whenever the application resigns active, enters the background or terminates, so that what
// was copied in the application cannot be pasted elsewhere.
#pragma once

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

  // The identity the guard's subscriptions are registered under: separate from the service's
  // own, so that removing them leaves the base's subscription to the same terminate
  // notification in place.
  const void* guardObserver() const { return &clearClipboardRegistered_; }

  bool clearClipboardRegistered_ = false;
};

}  // namespace services::clipboard
