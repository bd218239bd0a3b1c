// The application's lifecycle from its windows' focus on a real display.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include "../support/TestSupport.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/glib/GRef.h"
#include "platform/shell/ShellViewController.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Application.h"
#include "platform/ui/DesktopLifecycle.h"

using platform::foundation::NotificationCenter;
using testsupport::RunningShell;
using testsupport::runUntil;
using testsupport::TestApp;
namespace ui = platform::ui;

namespace {

// Serves the main loop until every idle callback queued so far has run.
void settle() {
  bool done = false;
  g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer data) -> gboolean {
        *static_cast<bool*>(data) = true;
        return G_SOURCE_REMOVE;
      },
      &done, nullptr);
  EXPECT_TRUE(runUntil([&] { return done; }));
}

// Counts the lifecycle notifications posted while it exists.
struct LifecycleCounter {
  int resigned = 0, activated = 0;
  platform::foundation::Subscription resign = NotificationCenter::defaultCenter().addObserverForName(
      ui::UIApplicationWillResignActiveNotification, nullptr, [this](auto&) { ++resigned; });
  platform::foundation::Subscription activate = NotificationCenter::defaultCenter().addObserverForName(
      ui::UIApplicationDidBecomeActiveNotification, nullptr, [this](auto&) { ++activated; });
};

GtkWindow* appDialog() {
  GtkWindow* found = nullptr;
  platform::glib::GListPtr toplevels(gtk_window_list_toplevels());
  for (GList* l = toplevels.get(); l; l = l->next) {
    auto* w = GTK_WINDOW(l->data);
    if (gtk_widget_get_visible(GTK_WIDGET(w)) && gtk_window_get_transient_for(w)) found = w;
  }
  return found;
}

TEST(DesktopLifecycle, FocusMovingToTheAppsOwnDialogKeepsItActive) {
  TestApp app;
  app.writeConfig(testsupport::defaultConfig());
  app.write("www/index.html", "<!doctype html><p>dialogs</p>");
  auto shell = RunningShell::start(app);
  auto window = shell->viewController()->window();
  ASSERT_TRUE(window && window->gtkWindow());
  GtkWindow* mainWindow = window->gtkWindow();
  ASSERT_TRUE(runUntil([&] { return gtk_window_is_active(mainWindow); })) << "the main window never got the focus";

  auto& application = ui::Application::sharedApplication();
  application.becomeActive();
  ui::DesktopLifecycle lifecycle(window);
  LifecycleCounter counter;

  // A script panel takes the focus, as a window manager gives it to a new dialog.
  shell->eval("setTimeout(function () { alert('Hello'); }, 0); true");
  ASSERT_TRUE(runUntil([] { return appDialog() != nullptr; }));
  GtkWindow* dialog = appDialog();
  gtk_window_present(dialog);
  ASSERT_TRUE(runUntil([&] { return gtk_window_is_active(dialog); }));
  settle();
  EXPECT_EQ(counter.resigned, 0);
  EXPECT_EQ(application.applicationState(), ui::ApplicationState::Active);

  // Answering the panel closes it; the focus goes back to the main window.
  auto alerts = ui::AlertController::visibleAlerts();
  ASSERT_EQ(alerts.size(), 1u);
  alerts[0]->tapActionAtIndex(0);
  ASSERT_TRUE(runUntil([&] { return gtk_window_is_active(mainWindow); }));
  settle();
  EXPECT_EQ(counter.resigned, 0);

  // Another program takes the focus: the application resigns active; it comes back to the
  // main window: the application becomes active.
  gchar* argv[] = {const_cast<gchar*>(X11_WINDOW_TOOL), const_cast<gchar*>("focus-away"), nullptr};
  GPid pid = 0;
  gint in = -1, out = -1;
  ASSERT_TRUE(g_spawn_async_with_pipes(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &pid, &in, &out,
                                       nullptr, nullptr));
  char line[16] = {};
  EXPECT_GT(read(out, line, sizeof line - 1), 0);
  EXPECT_STREQ(line, "focused\n");
  EXPECT_TRUE(runUntil([&] { return counter.resigned == 1; }));
  EXPECT_EQ(application.applicationState(), ui::ApplicationState::Inactive);

  gtk_window_present(mainWindow);
  EXPECT_TRUE(runUntil([&] { return counter.activated == 1; }));
  settle();
  EXPECT_EQ(counter.resigned, 1);

  close(in);  // the tool ends when its input closes
  close(out);
  g_spawn_close_pid(pid);
}

}  // namespace
