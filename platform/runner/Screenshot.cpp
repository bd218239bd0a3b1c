/*
 * Finds a window's web view and saves the window's picture as a PNG. The pixels are read back from
 * the GDK window; when a web view and its own picture are both given, that picture is painted over
 * them on a cairo canvas, which then replaces the first image. Every failure returns false with a
 * reason, so error must not be null.
 */
#include "platform/runner/Screenshot.h"

#include <gtk/gtk.h>

#include "platform/glib/GRef.h"
#include "platform/ui/ViewController.h"
#include "platform/webkit/WebView.h"

namespace platform::runner {
namespace {

// Searches depth first, testing a view before its subviews, so an outer web view wins over one
// nested inside it.
std::shared_ptr<webkit::WebView> findWebView(const std::shared_ptr<ui::View>& view) {
  if (!view) return nullptr;
  if (auto webView = std::dynamic_pointer_cast<webkit::WebView>(view)) return webView;
  for (const auto& subview : view->subviews()) {
    if (auto found = findWebView(subview)) return found;
  }
  return nullptr;
}

}  // namespace

std::shared_ptr<webkit::WebView> webViewInWindow(const std::shared_ptr<ui::Window>& window) {
  auto root = window ? window->rootViewController() : nullptr;
  return root ? findWebView(root->view()) : nullptr;
}

bool writeWindowScreenshot(const std::shared_ptr<ui::Window>& window, const std::string& path, std::string* error,
                           const std::shared_ptr<webkit::WebView>& webView, _cairo_surface* webViewPicture) {
  if (!window || !window->gtkWindow()) {
    *error = "no window is shown";
    return false;
  }
  GtkWidget* toplevel = GTK_WIDGET(window->gtkWindow());
  GdkWindow* gdkWindow = gtk_widget_get_window(toplevel);
  // A GTK widget has no GdkWindow until it is realized.
  if (!gdkWindow) {
    *error = "the window is not on screen";
    return false;
  }
  int width = gdk_window_get_width(gdkWindow);
  int height = gdk_window_get_height(gdkWindow);
  auto pixbuf = glib::GRef<GdkPixbuf>::adopt(gdk_pixbuf_get_from_window(gdkWindow, 0, 0, width, height));
  if (!pixbuf) {
    *error = "the window's picture cannot be read";
    return false;
  }
  int x = 0, y = 0;
  // When the view's position cannot be translated into the window's coordinates, the window's
  // picture is saved without the overlay.
  if (webView && webViewPicture && gtk_widget_translate_coordinates(webView->gtkWidget(), toplevel, 0, 0, &x, &y)) {
    // The page's own picture over the place of its view.
    glib::GUnique<cairo_surface_t, cairo_surface_destroy> canvas(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    {
      // The context is destroyed at the end of this block, before the canvas is read back.
      glib::GUnique<cairo_t, cairo_destroy> cr(cairo_create(canvas.get()));
      gdk_cairo_set_source_pixbuf(cr.get(), pixbuf.get(), 0, 0);
      cairo_paint(cr.get());
      cairo_set_source_surface(cr.get(), webViewPicture, x, y);
      cairo_paint(cr.get());
    }
    pixbuf = glib::GRef<GdkPixbuf>::adopt(gdk_pixbuf_get_from_surface(canvas.get(), 0, 0, width, height));
  }
  glib::GErrorPtr gerror;
  bool ok = gdk_pixbuf_save(pixbuf.get(), path.c_str(), "png", gerror.out(), nullptr);
  if (!ok) *error = gerror.message();
  return ok;
}

}  // namespace platform::runner
