/*
 * Shows an alert as a GTK message dialog and runs the handler of the chosen action. wasPresented
 * builds the dialog from the actions and fields collected before, a button press arrives through
 * onResponse in tapActionAtIndex, and closeDialog takes the widgets down. A field's text lives in
 * its GTK entry while the dialog is open and in text_ otherwise, so it is copied back before the
 * entry is destroyed. An open alert owns itself through keepAlive_ until closeDialog lets go.
 */
#include "platform/ui/AlertController.h"

#include <gtk/gtk.h>

#include "platform/foundation/Dispatch.h"
#include "platform/ui/Window.h"

namespace platform::ui {
namespace {
// Weak entries, so that this list does not prolong an alert's life.
std::vector<std::weak_ptr<AlertController>>& shown() {
  static std::vector<std::weak_ptr<AlertController>> v;
  return v;
}
}  // namespace

std::string TextField::text() const {
  if (entry_) return gtk_entry_get_text(GTK_ENTRY(entry_));
  return text_;
}

void TextField::setText(const std::string& text) {
  text_ = text;
  if (entry_) gtk_entry_set_text(GTK_ENTRY(entry_), text.c_str());
}

std::shared_ptr<AlertController> AlertController::alertControllerWithTitle(std::optional<std::string> title,
                                                                           std::optional<std::string> message,
                                                                           AlertControllerStyle style) {
  auto alert = std::shared_ptr<AlertController>(new AlertController());
  alert->title_ = std::move(title);
  alert->message_ = std::move(message);
  alert->style_ = style;
  return alert;
}

AlertController::~AlertController() { closeDialog(); }

void AlertController::addAction(AlertAction action) { actions_.push_back(std::move(action)); }

void AlertController::addTextFieldWithConfigurationHandler(std::function<void(TextField&)> configure) {
  auto field = std::make_shared<TextField>();
  // Runs at once, before any widget exists. A text set here waits in text_ until wasPresented
  // fills the entry with it.
  if (configure) configure(*field);
  textFields_.push_back(field);
}

void AlertController::wasPresented(const std::shared_ptr<ViewController>&, const std::shared_ptr<Window>& window) {
  VDR_ASSERT_MAIN_THREAD();
  if (dialog_) return;
  auto parent = Window::mainWindow();
  GtkWindow* parentWindow = parent ? parent->gtkWindow() : nullptr;

  // A title-less alert shows its message as the main text.
  const char* primary = title_ ? title_->c_str() : (message_ ? message_->c_str() : "");
  // The text is passed as an argument to "%s" and not as the format, so a percent sign in a title
  // is shown literally.
  GtkWidget* dialog = gtk_message_dialog_new(parentWindow, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_OTHER,
                                             GTK_BUTTONS_NONE, "%s", primary);
  if (title_ && message_) gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message_->c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title_ ? title_->c_str() : "");
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_deletable(GTK_WINDOW(dialog), FALSE);
  // Windows of an alert level stand above everything else.
  if (window && window->windowLevel() >= UIWindowLevelAlert) gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);

  for (size_t i = 0; i < actions_.size(); ++i) {
    // The action's index serves as the response id. GTK's predefined ids are negative, so the two
    // cannot be confused.
    gtk_dialog_add_button(GTK_DIALOG(dialog), actions_[i].title.c_str(), static_cast<int>(i));
  }
  GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
  for (auto& field : textFields_) {
    field->entry_ = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(field->entry_), field->text_.c_str());
    // Together with the default response below, Enter in a field answers with the first action.
    gtk_entry_set_activates_default(GTK_ENTRY(field->entry_), TRUE);
    gtk_box_pack_start(GTK_BOX(area), field->entry_, FALSE, FALSE, 0);
    gtk_widget_show(field->entry_);
  }
  if (!actions_.empty()) gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer self) {
                     AlertController::onResponse(GTK_WIDGET(d), response, self);
                   }),
                   this);
  dialog_ = dialog;
  dialogDidShow();
  identifier_ = dialogIdentifier();
  // The signal handler holds a bare pointer to this controller, so the alert must stay alive while
  // its dialog is open, even if the caller drops its own reference.
  keepAlive_ = std::static_pointer_cast<AlertController>(shared_from_this());
  shown().push_back(keepAlive_);
  gtk_widget_show(dialog);
}

void AlertController::onResponse(GtkWidget*, int response, void* data) {
  auto* self = static_cast<AlertController*>(data);
  // With the actions OK, Cancel, Help, the index starts at 2 and the loop sets it to 1. Of several
  // cancel actions the last one counts. Without actions the index is 0, and tapActionAtIndex
  // closes the dialog without calling a handler.
  if (response < 0) {
    // Closed from outside (Escape): the cancel button answers, else the last one.
    size_t index = self->actions_.empty() ? 0 : self->actions_.size() - 1;
    for (size_t i = 0; i < self->actions_.size(); ++i) {
      if (self->actions_[i].style == AlertActionStyle::Cancel) index = i;
    }
    response = static_cast<int>(index);
  }
  self->tapActionAtIndex(static_cast<size_t>(response));
}

void AlertController::tapActionAtIndex(size_t index) {
  VDR_ASSERT_MAIN_THREAD();
  if (!dialog_) return;
  // Closing releases keepAlive_, which may be the last other reference, yet actions_ is still read
  // afterwards.
  auto self = std::static_pointer_cast<AlertController>(shared_from_this());
  // Read the fields before the dialog goes away.
  for (auto& field : textFields_) {
    field->text_ = field->text();
  }
  dismissViewControllerAnimated(true);
  closeDialog();
  // The handler runs after the dialog is closed, so it can present another alert, and the field
  // texts it reads come from text_.
  if (index < actions_.size() && actions_[index].handler) actions_[index].handler(actions_[index]);
}

void AlertController::wasDismissed() { closeDialog(); }

void AlertController::closeDialog() {
  if (!dialog_) return;
  for (auto& field : textFields_) {
    field->text_ = field->text();
    field->entry_ = nullptr;
  }
  GtkWidget* dialog = dialog_;
  // Cleared before the widget is destroyed, so that a nested closeDialog or tapActionAtIndex
  // returns at its first check and nothing is destroyed twice.
  dialog_ = nullptr;
  gtk_widget_destroy(dialog);
  dialogDidClose();
  std::erase_if(shown(), [this](const std::weak_ptr<AlertController>& w) {
    auto a = w.lock();
    // Expired entries go as well. When the destructor calls this, the alert's own entry has
    // already expired and is removed by that test.
    return !a || a.get() == this;
  });
  // Released last: this may end the controller's life.
  auto keep = std::move(keepAlive_);
}

std::vector<std::string> AlertController::dialogButtons() const {
  std::vector<std::string> out;
  for (const auto& a : actions_) out.push_back(a.title);
  return out;
}

std::vector<std::string> AlertController::dialogFields() const {
  std::vector<std::string> out;
  for (const auto& f : textFields_) out.push_back(f->text());
  return out;
}

bool AlertController::tapDialogButton(size_t index, const std::optional<std::string>& text) {
  if (index >= actions_.size()) return false;
  // Only the first field is filled, and before the tap, because tapActionAtIndex reads the texts
  // back from the entries.
  if (text && !textFields_.empty()) textFields_[0]->setText(*text);
  tapActionAtIndex(index);
  return true;
}

// Alerts come in the order they were shown, the latest last.
std::vector<std::shared_ptr<AlertController>> AlertController::visibleAlerts() {
  std::vector<std::shared_ptr<AlertController>> out;
  for (auto& w : shown()) {
    if (auto a = w.lock()) out.push_back(a);
  }
  return out;
}

}  // namespace platform::ui
