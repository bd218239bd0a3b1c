// A dialog of the application on screen (an alert, a script panel, the authentication prompt),
// as the control channel lists and taps it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform::ui {

class ShownDialog {
 public:
  virtual ~ShownDialog();

  // A number that names the dialog while it is shown (0 when it is not).
  int dialogIdentifier() const { return dialogIdentifier_; }
  virtual std::optional<std::string> dialogTitle() const = 0;
  virtual std::optional<std::string> dialogMessage() const = 0;
  virtual std::vector<std::string> dialogButtons() const = 0;
  virtual std::vector<std::string> dialogFields() const = 0;
  // Taps button `index` as the user would, first typing `text` into the first field when given.
  // False when there is no such button.
  virtual bool tapDialogButton(size_t index, const std::optional<std::string>& text) = 0;

  // The dialogs on screen, oldest first. Main thread.
  static std::vector<ShownDialog*> shownDialogs();

 protected:
  // The dialog came on screen: it gets its identifier and is listed.
  void dialogDidShow();
  // The dialog left the screen.
  void dialogDidClose();

 private:
  int dialogIdentifier_ = 0;
};

}  // namespace platform::ui
