// An alert: title, message, buttons and optional text fields, shown as a dialog above the
// window of the controller that presents it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/ShownDialog.h"
#include "platform/ui/ViewController.h"

struct _GtkWidget;

namespace platform::ui {

enum class AlertControllerStyle { ActionSheet, Alert };
enum class AlertActionStyle { Default, Cancel, Destructive };

class AlertController;

struct AlertAction {
  std::string title;
  AlertActionStyle style = AlertActionStyle::Default;
  std::function<void(const AlertAction&)> handler;

  static AlertAction actionWithTitle(std::string title, AlertActionStyle style,
                                     std::function<void(const AlertAction&)> handler) {
    return AlertAction{std::move(title), style, std::move(handler)};
  }
};

class TextField {
 public:
  std::string text() const;
  void setText(const std::string& text);

 private:
  friend class AlertController;
  std::string text_;
  _GtkWidget* entry_ = nullptr;
};

class AlertController : public ViewController, public ShownDialog {
 public:
  static std::shared_ptr<AlertController> alertControllerWithTitle(std::optional<std::string> title,
                                                                   std::optional<std::string> message,
                                                                   AlertControllerStyle style);
  ~AlertController() override;

  void addAction(AlertAction action);
  void addTextFieldWithConfigurationHandler(std::function<void(TextField&)> configure);

  const std::optional<std::string>& title() const { return title_; }
  const std::optional<std::string>& message() const { return message_; }
  AlertControllerStyle preferredStyle() const { return style_; }
  const std::vector<AlertAction>& actions() const { return actions_; }
  std::vector<std::shared_ptr<TextField>> textFields() const { return textFields_; }
  bool isShowing() const { return dialog_ != nullptr; }

  // Taps a button as the user would: the alert goes away, then the action's handler runs.
  void tapActionAtIndex(size_t index);

  // Every alert on screen, oldest first (for the control channel and tests).
  static std::vector<std::shared_ptr<AlertController>> visibleAlerts();
  // A number that names this alert while it is shown.
  int identifier() const { return identifier_; }

  std::optional<std::string> dialogTitle() const override { return title_; }
  std::optional<std::string> dialogMessage() const override { return message_; }
  std::vector<std::string> dialogButtons() const override;
  std::vector<std::string> dialogFields() const override;
  bool tapDialogButton(size_t index, const std::optional<std::string>& text) override;

 protected:
  void wasPresented(const std::shared_ptr<ViewController>& presenting, const std::shared_ptr<Window>& window) override;
  void wasDismissed() override;

 private:
  AlertController() = default;
  void closeDialog();
  static void onResponse(_GtkWidget* dialog, int response, void* self);

  std::optional<std::string> title_;
  std::optional<std::string> message_;
  AlertControllerStyle style_ = AlertControllerStyle::Alert;
  std::vector<AlertAction> actions_;
  std::vector<std::shared_ptr<TextField>> textFields_;
  _GtkWidget* dialog_ = nullptr;
  std::shared_ptr<AlertController> keepAlive_;  // while shown
  int identifier_ = 0;
};

}  // namespace platform::ui
