/*
 * Puts GTK top-level windows behind shared Window objects and tracks, for the whole process, which
 * are on show and which one is key. A window starts hidden; makeKeyAndVisible lists it, makes it
 * key and, below the alert level, builds its GTK window once around the root controller's view, so
 * the root must be set first. setHidden takes it off the list along with what its root presents.
 * List and key hold weak references, so callers own the windows.
 */
#include "platform/ui/Window.h"

#include <gtk/gtk.h>

#include <algorithm>

#include "platform/foundation/Dispatch.h"
#include "platform/glib/GRef.h"

namespace platform::ui {
namespace {
// Expired entries stay until some window is next hidden, so readers must lock each entry and test
// it.
std::vector<std::weak_ptr<Window>>& visible() {
  static std::vector<std::weak_ptr<Window>> v;
  return v;
}
std::weak_ptr<Window> gKey;
}  // namespace

Window::Window(Rect frame) : frame_(frame) {}

Window::~Window() {
  // GTK holds its own reference to a top-level window, so dropping ours would not close it.
  if (gtkWindow_.get()) {
    gtk_widget_destroy(GTK_WIDGET(gtkWindow_.get()));
  }
}

std::shared_ptr<Window> Window::create(Rect frame) { return std::shared_ptr<Window>(new Window(frame)); }

void Window::setRootViewController(const std::shared_ptr<ViewController>& controller) {
  VDR_ASSERT_MAIN_THREAD();
  root_ = controller;
  if (controller) controller->window_ = weak_from_this();
}

void Window::makeKeyAndVisible() {
  VDR_ASSERT_MAIN_THREAD();
  gKey = weak_from_this();
  // The test keeps a window that is already visible from being listed twice.
  if (hidden_) {
    hidden_ = false;
    visible().push_back(weak_from_this());
  }
  if (level_ >= UIWindowLevelAlert) return;  // drawn by what its controller presents
  if (!gtkWindow_.get()) {
    gtkWindow_ = glib::refShared(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)));
    gtk_window_set_default_size(gtkWindow_.get(), int(frame_.width), int(frame_.height));
    gtk_window_set_resizable(gtkWindow_.get(), TRUE);
    if (root_) {
      root_->viewWillAppear(false);
      gtk_container_add(GTK_CONTAINER(gtkWindow_.get()), root_->view()->gtkWidget());
    }
  }
  gtk_widget_show(GTK_WIDGET(gtkWindow_.get()));
  gtk_window_present(gtkWindow_.get());
}

bool Window::isKeyWindow() const { return gKey.lock().get() == this; }

void Window::setHidden(bool hidden) {
  VDR_ASSERT_MAIN_THREAD();
  if (hidden == hidden_) return;
  hidden_ = hidden;
  if (gtkWindow_.get()) gtk_widget_set_visible(GTK_WIDGET(gtkWindow_.get()), !hidden);
  auto& v = visible();
  if (hidden) {
    std::erase_if(v, [this](const std::weak_ptr<Window>& w) { return w.expired() || w.lock().get() == this; });
    // Whatever this window shows goes with it.
    if (root_ && root_->presentedViewController()) root_->dismissViewControllerAnimated(false);
    // No other window takes over: keyWindow() then gives null until the next makeKeyAndVisible.
    if (isKeyWindow()) gKey.reset();
  } else {
    v.push_back(weak_from_this());
  }
}

void Window::setTitle(const std::string& title) {
  if (gtkWindow_.get()) gtk_window_set_title(gtkWindow_.get(), title.c_str());
}

std::shared_ptr<Window> Window::keyWindow() { return gKey.lock(); }

std::shared_ptr<Window> Window::mainWindow() {
  // The window shown longest comes first; those without a GTK window, such as alert-level ones,
  // are passed over.
  for (auto& w : visible()) {
    auto window = w.lock();
    if (window && window->gtkWindow_.get() && !window->hidden_) return window;
  }
  return nullptr;
}

std::vector<std::shared_ptr<Window>> Window::visibleWindows() {
  std::vector<std::shared_ptr<Window>> out;
  for (auto& w : visible()) {
    if (auto window = w.lock(); window && !window->hidden_) out.push_back(window);
  }
  return out;
}

}  // namespace platform::ui
