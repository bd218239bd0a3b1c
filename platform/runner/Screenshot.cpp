#include "platform/runner/Screenshot.h"

#include <gtk/gtk.h>

namespace platform::runner {

bool writeWindowScreenshot(const std::shared_ptr<ui::Window>& window, const std::string& path, std::string* error) {
  if (!window || !window->gtkWindow()) {
    *error = "no window is shown";
    return false;
  }
  GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window->gtkWindow()));
  if (!gdkWindow) {
    *error = "the window is not on screen";
    return false;
  }
  int width = gdk_window_get_width(gdkWindow);
  int height = gdk_window_get_height(gdkWindow);
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(gdkWindow, 0, 0, width, height);
  if (!pixbuf) {
    *error = "the window's picture cannot be read";
    return false;
  }
  GError* gerror = nullptr;
  bool ok = gdk_pixbuf_save(pixbuf, path.c_str(), "png", &gerror, nullptr);
  if (!ok) {
    *error = gerror ? gerror->message : "unknown error";
    g_clear_error(&gerror);
  }
  g_object_unref(pixbuf);
  return ok;
}

}  // namespace platform::runner
