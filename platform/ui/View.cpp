/*
 * Wraps a GTK widget as a view and keeps two trees in step: the subview lists here and the widget
 * parents in GTK. Inserting, sending to the back and removing change the list and the widgets
 * together, and restack gives the overlay the order of the list. Only a view whose widget is a
 * GtkOverlay takes subviews. A superview owns its subviews, while their link back up is weak.
 */
#include "platform/ui/View.h"

#include <gtk/gtk.h>

#include <algorithm>

#include "platform/glib/GRef.h"

namespace platform::ui {

View::View(GtkWidget* widget, Rect frame) : widget_(glib::refShared(widget)), frame_(frame) {
  gtk_widget_set_halign(widget_.get(), GTK_ALIGN_FILL);
  gtk_widget_set_valign(widget_.get(), GTK_ALIGN_FILL);
  gtk_widget_set_hexpand(widget_.get(), TRUE);
  gtk_widget_set_vexpand(widget_.get(), TRUE);
  gtk_widget_show(widget_.get());
  // The handler holds a bare `this`, so the destructor must disconnect it: the widget can outlive
  // the view if something else holds a reference.
  g_signal_connect_swapped(widget_.get(), "size-allocate", G_CALLBACK(+[](View* self) { self->layoutSubviews(); }),
                           this);
}

View::View(Rect frame) : View(gtk_overlay_new(), frame) {}

View::~View() {
  g_signal_handlers_disconnect_by_data(widget_.get(), this);
  if (GtkWidget* parent = gtk_widget_get_parent(widget_.get()))
    gtk_container_remove(GTK_CONTAINER(parent), widget_.get());
}

std::shared_ptr<View> View::create(Rect frame) {
  // An overlay stacks its children on top of each other, each filling it.
  return std::shared_ptr<View>(new View(gtk_overlay_new(), frame));
}

std::shared_ptr<View> View::wrap(GtkWidget* widget, Rect frame) {
  return std::shared_ptr<View>(new View(widget, frame));
}

Rect View::frame() const {
  GtkAllocation a;
  gtk_widget_get_allocation(widget_.get(), &a);
  // Until GTK has given the widget a real size, its allocation is a 1x1 placeholder, so the frame
  // last set is returned instead.
  if (gtk_widget_get_realized(widget_.get()) && a.width > 1)
    return Rect{double(a.x), double(a.y), double(a.width), double(a.height)};
  return frame_;
}

Rect View::bounds() const {
  Rect f = frame();
  return Rect{0, 0, f.width, f.height};
}

void View::setFrame(Rect frame) {
  frame_ = frame;
  // GTK takes the request as a minimum, not as an exact size. An empty frame is only stored and
  // leaves an earlier request in force.
  if (frame.width > 0 && frame.height > 0)
    gtk_widget_set_size_request(widget_.get(), int(frame.width), int(frame.height));
}

void View::restack() {
  if (!GTK_IS_OVERLAY(widget_.get())) return;
  // Subviews take positions 0 to n-1 of the overlay, so layer widgets in the same overlay end up
  // above them.
  int index = 0;
  for (const auto& sub : subviews_)
    gtk_overlay_reorder_overlay(GTK_OVERLAY(widget_.get()), sub->widget_.get(), index++);
}

void View::insertSubviewAtIndex(const std::shared_ptr<View>& view, size_t index) {
  if (!GTK_IS_OVERLAY(widget_.get()) || !view || view.get() == this) return;
  view->removeFromSuperview();
  gtk_overlay_add_overlay(GTK_OVERLAY(widget_.get()), view->widget_.get());
  gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(widget_.get()), view->widget_.get(), FALSE);
  // Clamped after the removal above, which may have shortened this very list: adding A again to
  // [A, B] comes with index 2, which becomes 1 and gives [B, A].
  index = std::min(index, subviews_.size());
  subviews_.insert(subviews_.begin() + static_cast<long>(index), view);
  view->superview_ = weak_from_this();
  restack();
}

void View::addSubview(const std::shared_ptr<View>& view) { insertSubviewAtIndex(view, subviews_.size()); }

void View::insertSubviewBelowSubview(const std::shared_ptr<View>& view, const std::shared_ptr<View>& sibling) {
  auto it = std::find(subviews_.begin(), subviews_.end(), sibling);
  // An unknown sibling gives index 0, the very back.
  size_t index = it == subviews_.end() ? 0 : static_cast<size_t>(it - subviews_.begin());
  if (view && view->superview().get() == this) {
    auto own = std::find(subviews_.begin(), subviews_.end(), view);
    // The insertion first takes the view out, which moves later siblings down by one. Putting A
    // below C in [A, B, C] turns index 2 into 1 and gives [B, A, C].
    if (own != subviews_.end() && static_cast<size_t>(own - subviews_.begin()) < index) --index;
  }
  insertSubviewAtIndex(view, index);
}

void View::sendSubviewToBack(const std::shared_ptr<View>& view) {
  auto it = std::find(subviews_.begin(), subviews_.end(), view);
  if (it == subviews_.end()) return;
  subviews_.erase(it);
  subviews_.insert(subviews_.begin(), view);
  restack();
}

void View::removeFromSuperview() {
  auto parent = superview_.lock();
  if (!parent) return;
  // The superview's list may hold the last reference; without this the erase could destroy the
  // view in the middle of the method.
  auto keep = shared_from_this();
  std::erase(parent->subviews_, keep);
  if (GtkWidget* container = gtk_widget_get_parent(widget_.get()))
    gtk_container_remove(GTK_CONTAINER(container), widget_.get());
  superview_.reset();
}

void View::setHidden(bool hidden) {
  hidden_ = hidden;
  gtk_widget_set_visible(widget_.get(), !hidden);
}

void View::setBackgroundColor(Color color) { background_ = color; }

std::shared_ptr<Layer> View::layer() {
  // Created on first use, with the view's widget as the host where the search of added layers
  // ends.
  if (!layer_) {
    layer_ = Layer::layer();
    layer_->host_ = widget_.get();
  }
  return layer_;
}

}  // namespace platform::ui
