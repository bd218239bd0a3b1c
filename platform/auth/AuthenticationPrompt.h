// The platform's authentication prompt: a window modal to the application's window with the
// application's name, the reason text, the sensor's state, an optional fallback button and
// Cancel; in its passcode step a passcode field with Cancel and OK. The two sensor buttons let a
// person present a matching or another finger (or face) to the simulated sensor.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/ShownDialog.h"

struct _GtkWidget;

namespace platform::auth {

class AuthenticationPrompt : public ui::ShownDialog {
 public:
  struct Handlers {
    std::function<void()> cancel;
    std::function<void()> fallback;
    std::function<void(bool match)> sensor;
    std::function<void(const std::string& passcode)> passcode;
  };

  // `fallbackTitle` empty: no fallback button. `sensorKind`: "finger" or "face".
  AuthenticationPrompt(std::string appName, std::string reason, std::string fallbackTitle, std::string sensorKind,
                       Handlers handlers);
  ~AuthenticationPrompt() override;

  void show();
  // A non-match: the prompt stays up and says so.
  void showTryAgain();
  // The passcode step, in the same window.
  void showPasscodeEntry();
  bool isPasscodeStep() const { return passcodeStep_; }
  // A passcode that is not the device's: the passcode step stays, says so and is emptied.
  void showWrongPasscode();

  std::optional<std::string> dialogTitle() const override { return title_; }
  std::optional<std::string> dialogMessage() const override { return reason_; }
  std::vector<std::string> dialogButtons() const override;
  std::vector<std::string> dialogFields() const override;
  bool tapDialogButton(size_t index, const std::optional<std::string>& text) override;

 private:
  // The steps of show(): the window, what it holds, the sensor's buttons, showing it.
  void createWindow();
  _GtkWidget* createContent();
  _GtkWidget* createSensorButtons();
  void present();
  void rebuildButtons();
  void refreshTexts();
  void pressButton(size_t index);

  std::string appName_;
  std::string title_;
  std::string reason_;
  std::string fallbackTitle_;
  std::string sensorKind_;
  Handlers handlers_;
  bool passcodeStep_ = false;
  _GtkWidget* window_ = nullptr;
  _GtkWidget* titleLabel_ = nullptr;
  _GtkWidget* reasonLabel_ = nullptr;
  _GtkWidget* sensorBox_ = nullptr;
  _GtkWidget* passcodeEntry_ = nullptr;
  _GtkWidget* buttonBox_ = nullptr;
};

}  // namespace platform::auth
