/*
 * Keeps a tree of layers and mirrors it into a GTK overlay. Adding a layer searches upwards for a
 * host widget and attaches the widgets of the whole added subtree to it; removing the layer takes
 * them out again. A parent owns its sublayers, while the link back up is weak.
 */
#include "platform/ui/Layer.h"

#include <gtk/gtk.h>

#include <algorithm>

#include "platform/foundation/Dispatch.h"
#include "platform/glib/GRef.h"

namespace platform::ui {

struct Layer::WidgetRef {
  glib::GRef<GtkWidget> widget;
};

Layer::Layer(GtkWidget* widget)
    : widgetRef_(std::make_unique<WidgetRef>(WidgetRef{glib::GRef<GtkWidget>::ref(widget)})),
      widget_(widgetRef_->widget.get()) {
  if (widget_) {
    gtk_widget_set_halign(widget_, GTK_ALIGN_FILL);
    gtk_widget_set_valign(widget_, GTK_ALIGN_FILL);
    gtk_widget_set_hexpand(widget_, TRUE);
    gtk_widget_set_vexpand(widget_, TRUE);
    gtk_widget_show(widget_);
  }
}

Layer::~Layer() { detachWidgets(); }

std::shared_ptr<Layer> Layer::layer() { return std::shared_ptr<Layer>(new Layer(nullptr)); }

GtkWidget* Layer::hostWidget() const {
  // A tree without any `host_` gives null, and attachWidgets then does nothing; the widgets are
  // attached once the tree is added under a hosted layer.
  if (host_) return host_;
  auto parent = superlayer_.lock();
  return parent ? parent->hostWidget() : nullptr;
}

void Layer::attachWidgets(GtkWidget* host) {
  if (!host) return;
  // A widget that already has a parent is left alone, since GTK allows only one.
  if (widget_ && !gtk_widget_get_parent(widget_) && GTK_IS_OVERLAY(host)) {
    // On top of everything the host shows so far; the view's content stays below.
    gtk_overlay_add_overlay(GTK_OVERLAY(host), widget_);
    gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(host), widget_, TRUE);
  }
  for (auto& sub : sublayers_) sub->attachWidgets(host);
}

void Layer::detachWidgets() {
  for (auto& sub : sublayers_) sub->detachWidgets();
  if (widget_) {
    if (GtkWidget* parent = gtk_widget_get_parent(widget_)) gtk_container_remove(GTK_CONTAINER(parent), widget_);
  }
}

void Layer::addSublayer(const std::shared_ptr<Layer>& layer) {
  VDR_ASSERT_MAIN_THREAD();
  if (!layer || layer.get() == this) return;
  layer->removeFromSuperlayer();
  sublayers_.push_back(layer);
  layer->superlayer_ = weak_from_this();
  layer->attachWidgets(hostWidget());
}

void Layer::removeFromSuperlayer() {
  VDR_ASSERT_MAIN_THREAD();
  auto parent = superlayer_.lock();
  if (!parent) return;
  // The parent's list may hold the last reference, so this keeps the layer alive until the end of
  // the method.
  auto keep = shared_from_this();
  detachWidgets();
  std::erase(parent->sublayers_, keep);
  superlayer_.reset();
}

}  // namespace platform::ui
