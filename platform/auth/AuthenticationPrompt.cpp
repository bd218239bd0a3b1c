/*
 * Builds a GTK dialog for authentication and turns button presses, typed passcodes and window
 * closing into calls of the owner's handlers; it never decides itself whether an answer is right.
 * The texts and the step are plain members, so they can change before the window exists, and
 * show() builds the window from them. Real clicks and taps by index both end in pressButton(),
 * with dialogButtons() giving the order of the buttons. The step only moves from sensor to
 * passcode, never back.
 */
#include "platform/auth/AuthenticationPrompt.h"

#include <gtk/gtk.h>

#include "platform/foundation/Dispatch.h"
#include "platform/glib/GRef.h"
#include "platform/ui/Window.h"

namespace platform::auth {

namespace {
// Besides being labels, kCancel and kOK are compared with button titles to choose what a press
// does and which button is the default.
constexpr const char* kCancel = "Cancel";
constexpr const char* kOK = "OK";
constexpr const char* kTryAgain = "Try Again";
constexpr const char* kEnterPasscode = "Enter Passcode";
constexpr const char* kWrongPasscode = "Wrong Passcode";
}  // namespace

// title_ is copied from the member appName_, which is declared before it and so already holds the
// text; the parameter has been moved from by then.
AuthenticationPrompt::AuthenticationPrompt(std::string appName, std::string reason, std::string fallbackTitle,
                                           std::string sensorKind, Handlers handlers)
    : appName_(std::move(appName)),
      title_(appName_),
      reason_(std::move(reason)),
      fallbackTitle_(std::move(fallbackTitle)),
      sensorKind_(std::move(sensorKind)),
      handlers_(std::move(handlers)) {}

AuthenticationPrompt::~AuthenticationPrompt() {
  dialogDidClose();
  if (window_) {
    GtkWidget* window = window_;
    window_ = nullptr;
    gtk_widget_destroy(window);
  }
}

// A second call does nothing. The content must exist before the texts and buttons are filled in,
// because both steps write into its widgets.
void AuthenticationPrompt::show() {
  VDR_ASSERT_MAIN_THREAD();
  if (window_) return;
  createWindow();
  gtk_container_add(GTK_CONTAINER(window_), createContent());
  refreshTexts();
  rebuildButtons();
  present();
}

void AuthenticationPrompt::createWindow() {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_window_set_title(window, appName_.c_str());
  gtk_window_set_resizable(window, FALSE);
  gtk_window_set_deletable(window, FALSE);
  // Without a main window the prompt is an ordinary top-level window that GTK places itself.
  if (auto main = ui::Window::mainWindow(); main && main->gtkWindow()) {
    gtk_window_set_transient_for(window, main->gtkWindow());
    gtk_window_set_position(window, GTK_WIN_POS_CENTER_ON_PARENT);
    gtk_window_set_destroy_with_parent(window, TRUE);
  }
  gtk_window_set_modal(window, TRUE);
  // Closing the window from outside (Escape, the window manager) cancels.
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     auto* prompt = static_cast<AuthenticationPrompt*>(self);
                     // The handler may end the session and destroy this prompt, so nothing of it
                     // is used after the call.
                     if (prompt->handlers_.cancel) prompt->handlers_.cancel();
                     // TRUE stops GTK from destroying the window, which goes away only with its
                     // owner's prompt.
                     return TRUE;
                   }),
                   this);
}

GtkWidget* AuthenticationPrompt::createContent() {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
  gtk_container_set_border_width(GTK_CONTAINER(box), 16);
  titleLabel_ = gtk_label_new(nullptr);
  reasonLabel_ = gtk_label_new(nullptr);
  gtk_label_set_line_wrap(GTK_LABEL(reasonLabel_), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(reasonLabel_), 40);
  gtk_box_pack_start(GTK_BOX(box), titleLabel_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), reasonLabel_, FALSE, FALSE, 0);

  sensorBox_ = createSensorButtons();
  gtk_box_pack_start(GTK_BOX(box), sensorBox_, FALSE, FALSE, 0);

  passcodeEntry_ = gtk_entry_new();
  gtk_entry_set_visibility(GTK_ENTRY(passcodeEntry_), FALSE);
  gtk_entry_set_input_purpose(GTK_ENTRY(passcodeEntry_), GTK_INPUT_PURPOSE_PIN);
  // Enter in the field presses the window's default button, which rebuildButtons() makes OK.
  gtk_entry_set_activates_default(GTK_ENTRY(passcodeEntry_), TRUE);
  // Keeps gtk_widget_show_all() in present() from showing the field during the sensor step.
  gtk_widget_set_no_show_all(passcodeEntry_, TRUE);
  gtk_box_pack_start(GTK_BOX(box), passcodeEntry_, FALSE, FALSE, 0);

  buttonBox_ = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
  gtk_button_box_set_layout(GTK_BUTTON_BOX(buttonBox_), GTK_BUTTONBOX_EXPAND);
  gtk_box_pack_end(GTK_BOX(box), buttonBox_, FALSE, FALSE, 0);
  return box;
}

// The simulated sensor, for a person at the screen.
GtkWidget* AuthenticationPrompt::createSensorButtons() {
  GtkWidget* sensorBox = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  // Any kind other than "face" gets the finger labels.
  bool face = sensorKind_ == "face";
  struct SensorButton {
    const char* label;
    bool match;
  };
  for (SensorButton b : {SensorButton{face ? "Show the enrolled face" : "Touch with the enrolled finger", true},
                         SensorButton{face ? "Show another face" : "Touch with another finger", false}}) {
    GtkWidget* button = gtk_button_new_with_label(b.label);
    g_object_set_data(G_OBJECT(button), "vdr-match", GINT_TO_POINTER(b.match ? 1 : 0));
    g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton* button, gpointer self) {
                       auto* prompt = static_cast<AuthenticationPrompt*>(self);
                       bool match = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(button), "vdr-match")) != 0;
                       if (prompt->handlers_.sensor) prompt->handlers_.sensor(match);
                     }),
                     this);
    gtk_box_pack_start(GTK_BOX(sensorBox), button, TRUE, TRUE, 0);
  }
  return sensorBox;
}

// Shows the window; in the passcode step with the passcode field in place of the sensor.
void AuthenticationPrompt::present() {
  if (passcodeStep_) {
    gtk_widget_hide(sensorBox_);
    gtk_widget_show(passcodeEntry_);
  }
  dialogDidShow();
  gtk_widget_show_all(window_);
  // gtk_widget_show_all() has just shown the sensor buttons again, so they are hidden a second
  // time.
  if (passcodeStep_) gtk_widget_hide(sensorBox_);
}

void AuthenticationPrompt::refreshTexts() {
  if (!window_) return;
  // Escaping keeps an application name with an ampersand or angle bracket from being read as
  // markup.
  glib::GCharPtr markup(g_markup_printf_escaped("<b>%s</b>", title_.c_str()));
  gtk_label_set_markup(GTK_LABEL(titleLabel_), markup.get());
  gtk_label_set_text(GTK_LABEL(reasonLabel_), reason_.c_str());
}

// A position here is the index that pressButton() takes. With a fallback title, 0 is the fallback
// and 1 is Cancel; without one, 0 is Cancel; in the passcode step, 0 is Cancel and 1 is OK.
std::vector<std::string> AuthenticationPrompt::dialogButtons() const {
  if (passcodeStep_) return {kCancel, kOK};
  std::vector<std::string> out;
  if (!fallbackTitle_.empty()) out.push_back(fallbackTitle_);
  out.push_back(kCancel);
  return out;
}

std::vector<std::string> AuthenticationPrompt::dialogFields() const {
  if (!passcodeStep_) return {};
  // The passcode is never shown: only how many characters were typed.
  size_t typed = passcodeEntry_ ? g_utf8_strlen(gtk_entry_get_text(GTK_ENTRY(passcodeEntry_)), -1) : 0;
  std::string dots;
  for (size_t i = 0; i < typed; ++i) dots += "\u2022";
  return {dots};
}

// Pressing the fallback button can lead here through its handler, which destroys that button
// during its own click; GObject holds a reference to it until the signal ends.
void AuthenticationPrompt::rebuildButtons() {
  if (!buttonBox_) return;
  // GTK returns a fresh list, so destroying the children does not disturb the walk.
  glib::GListPtr children(gtk_container_get_children(GTK_CONTAINER(buttonBox_)));
  for (GList* c = children.get(); c; c = c->next) gtk_widget_destroy(GTK_WIDGET(c->data));
  auto titles = dialogButtons();
  for (size_t i = 0; i < titles.size(); ++i) {
    GtkWidget* button = gtk_button_new_with_label(titles[i].c_str());
    g_object_set_data(G_OBJECT(button), "vdr-index", GSIZE_TO_POINTER(i));
    g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton* button, gpointer self) {
                       size_t index = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(button), "vdr-index"));
                       static_cast<AuthenticationPrompt*>(self)->pressButton(index);
                     }),
                     this);
    gtk_container_add(GTK_CONTAINER(buttonBox_), button);
    if (passcodeStep_ && titles[i] == kOK) {
      // GTK accepts a button as the window's default only if it can be one, so this comes first.
      gtk_widget_set_can_default(button, TRUE);
      gtk_window_set_default(GTK_WINDOW(window_), button);
    }
    gtk_widget_show(button);
  }
}

void AuthenticationPrompt::pressButton(size_t index) {
  auto titles = dialogButtons();
  if (index >= titles.size()) return;
  if (titles[index] == kCancel) {
    if (handlers_.cancel) handlers_.cancel();
  } else if (passcodeStep_) {
    // A copy, since the handler may empty the field or destroy it with the prompt.
    std::string passcode = passcodeEntry_ ? gtk_entry_get_text(GTK_ENTRY(passcodeEntry_)) : "";
    if (handlers_.passcode) handlers_.passcode(passcode);
  } else if (handlers_.fallback) {
    handlers_.fallback();
  }
}

// False means only that no such button exists, and the field is then left untouched. Text is
// ignored outside the passcode step.
bool AuthenticationPrompt::tapDialogButton(size_t index, const std::optional<std::string>& text) {
  if (index >= dialogButtons().size()) return false;
  if (text && passcodeStep_ && passcodeEntry_) gtk_entry_set_text(GTK_ENTRY(passcodeEntry_), text->c_str());
  pressButton(index);
  return true;
}

void AuthenticationPrompt::showTryAgain() {
  title_ = kTryAgain;
  refreshTexts();
}

void AuthenticationPrompt::showWrongPasscode() {
  title_ = kWrongPasscode;
  refreshTexts();
  if (passcodeEntry_) gtk_entry_set_text(GTK_ENTRY(passcodeEntry_), "");
}

void AuthenticationPrompt::showPasscodeEntry() {
  // The session calls this on every sensor check while biometry is unusable; returning here keeps
  // the "Wrong Passcode" title and what has been typed.
  if (passcodeStep_) return;
  passcodeStep_ = true;
  title_ = kEnterPasscode;
  // Before show(), the step and title are enough: present() later shows the field instead of the
  // sensor.
  if (!window_) return;
  refreshTexts();
  gtk_widget_hide(sensorBox_);
  gtk_widget_show(passcodeEntry_);
  gtk_widget_grab_focus(passcodeEntry_);
  rebuildButtons();
}

}  // namespace platform::auth
