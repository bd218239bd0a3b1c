#include "platform/ui/DesktopLifecycle.h"

#include <gtk/gtk.h>

#include "platform/foundation/Dispatch.h"
#include "platform/glib/GRef.h"
#include "platform/ui/Application.h"

namespace platform::ui {

struct DesktopLifecycle::Impl {
  glib::GRef<GtkWindow> window;
  gulong deleteHandler = 0;
  gulong stateHandler = 0;
  guint focusInSignal = 0, focusOutSignal = 0, hideSignal = 0;
  gulong focusInHook = 0, focusOutHook = 0, hideHook = 0;
  guint pendingCheck = 0;
  bool iconified = false;

  // Coalesces focus changes: a move between two of the application's windows arrives as a
  // focus-out and a focus-in from the same server event batch, both handled before an idle
  // callback runs, so only a real change of the application's focus reaches the lifecycle.
  void scheduleCheck() {
    if (pendingCheck) return;
    pendingCheck = g_idle_add(
        [](gpointer data) -> gboolean {
          auto* self = static_cast<Impl*>(data);
          self->pendingCheck = 0;
          self->checkFocus();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  static bool applicationHasFocus() {
    bool focused = false;
    // The list is ours, its windows are not.
    std::unique_ptr<GList, decltype(&g_list_free)> toplevels(gtk_window_list_toplevels(), g_list_free);
    for (GList* l = toplevels.get(); l; l = l->next) {
      auto* w = GTK_WINDOW(l->data);
      if (gtk_widget_get_visible(GTK_WIDGET(w)) && gtk_window_is_active(w)) focused = true;
    }
    return focused;
  }

  void checkFocus() {
    auto& app = Application::sharedApplication();
    bool focused = applicationHasFocus();
    if (focused && !iconified && app.applicationState() != ApplicationState::Active) {
      app.becomeActive();
    } else if (!focused && app.applicationState() == ApplicationState::Active) {
      app.resignActive();
    }
  }

  void windowStateChanged(const GdkEventWindowState* event) {
    if (!(event->changed_mask & GDK_WINDOW_STATE_ICONIFIED)) return;
    auto& app = Application::sharedApplication();
    iconified = event->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
    if (iconified) {
      app.enterBackground();
    } else {
      app.enterForeground();
      scheduleCheck();
    }
  }

  // A dialog of the application that closes with the focus hands it back to its window.
  static void dialogHidden(GtkWindow* dialog) {
    GtkWindow* parent = gtk_window_get_transient_for(dialog);
    if (parent && gtk_window_is_active(dialog) && gtk_widget_get_visible(GTK_WIDGET(parent))) {
      gtk_window_present(parent);
    }
  }
};

namespace {

gboolean onFocusEvent(GSignalInvocationHint*, guint, const GValue* params, gpointer data) {
  if (GTK_IS_WINDOW(g_value_get_object(&params[0]))) static_cast<DesktopLifecycle::Impl*>(data)->scheduleCheck();
  return TRUE;  // keep the hook
}

gboolean onHide(GSignalInvocationHint*, guint, const GValue* params, gpointer) {
  GObject* object = static_cast<GObject*>(g_value_get_object(&params[0]));
  if (GTK_IS_WINDOW(object)) DesktopLifecycle::Impl::dialogHidden(GTK_WINDOW(object));
  return TRUE;
}

// Every event of the display, before GTK handles it. A request to close the main window (`data`)
// reaches its own handler, which ends the program, also while a modal window of the application
// (an alert, the authentication prompt) holds the input: GTK would drop that request.
void onDisplayEvent(GdkEvent* event, gpointer data) {
  auto* window = static_cast<GtkWindow*>(data);
  if (event->type == GDK_DELETE && gtk_widget_get_window(GTK_WIDGET(window)) == event->any.window) {
    GtkWidget* grab = gtk_window_group_get_current_grab(gtk_window_get_group(window));
    if (grab && gtk_widget_get_toplevel(grab) != GTK_WIDGET(window)) {
      gtk_widget_event(GTK_WIDGET(window), event);
      return;
    }
  }
  gtk_main_do_event(event);
}

}  // namespace

DesktopLifecycle::DesktopLifecycle(const std::shared_ptr<Window>& mainWindow) : impl_(std::make_unique<Impl>()) {
  VDR_ASSERT_MAIN_THREAD();
  auto* self = impl_.get();
  glib::GTypeClassRef windowClass(g_type_class_ref(GTK_TYPE_WINDOW));
  self->focusInSignal = g_signal_lookup("focus-in-event", GTK_TYPE_WIDGET);
  self->focusOutSignal = g_signal_lookup("focus-out-event", GTK_TYPE_WIDGET);
  self->hideSignal = g_signal_lookup("hide", GTK_TYPE_WIDGET);
  self->focusInHook = g_signal_add_emission_hook(self->focusInSignal, 0, onFocusEvent, self, nullptr);
  self->focusOutHook = g_signal_add_emission_hook(self->focusOutSignal, 0, onFocusEvent, self, nullptr);
  self->hideHook = g_signal_add_emission_hook(self->hideSignal, 0, onHide, nullptr, nullptr);

  GtkWindow* gtkWindow = mainWindow ? mainWindow->gtkWindow() : nullptr;
  if (!gtkWindow) return;
  self->window = glib::GRef<GtkWindow>::ref(gtkWindow);
  self->deleteHandler = g_signal_connect(gtkWindow, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) {
                                           Application::sharedApplication().terminate();
                                           return TRUE;  // the window goes when the program ends
                                         }),
                                         nullptr);
  self->stateHandler = g_signal_connect(gtkWindow, "window-state-event",
                                        G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer data) {
                                          static_cast<Impl*>(data)->windowStateChanged(event);
                                          return FALSE;
                                        }),
                                        self);
  gdk_event_handler_set(onDisplayEvent, gtkWindow, nullptr);
}

DesktopLifecycle::~DesktopLifecycle() {
  auto* self = impl_.get();
  g_signal_remove_emission_hook(self->focusInSignal, self->focusInHook);
  g_signal_remove_emission_hook(self->focusOutSignal, self->focusOutHook);
  g_signal_remove_emission_hook(self->hideSignal, self->hideHook);
  if (self->pendingCheck) g_source_remove(self->pendingCheck);
  if (self->window) {
    gdk_event_handler_set(
        +[](GdkEvent* event, gpointer) { gtk_main_do_event(event); }, nullptr, nullptr);
    g_signal_handler_disconnect(self->window.get(), self->deleteHandler);
    g_signal_handler_disconnect(self->window.get(), self->stateHandler);
  }
}

}  // namespace platform::ui
