// A layer: something a view draws, stacked with its sibling layers back to front. A view's own
// layer (View::layer) hosts the widgets of the layers added to it, above the view's content.
#pragma once

#include <memory>
#include <vector>

#include "platform/ui/Geometry.h"

struct _GtkWidget;

namespace platform::ui {

class Layer : public std::enable_shared_from_this<Layer> {
 public:
  static std::shared_ptr<Layer> layer();
  virtual ~Layer();
  Layer(const Layer&) = delete;
  Layer& operator=(const Layer&) = delete;

  Rect frame() const { return frame_; }
  void setFrame(Rect frame) { frame_ = frame; }

  // Sublayers, back to front.
  const std::vector<std::shared_ptr<Layer>>& sublayers() const { return sublayers_; }
  std::shared_ptr<Layer> superlayer() const { return superlayer_.lock(); }
  void addSublayer(const std::shared_ptr<Layer>& layer);
  void removeFromSuperlayer();

  // Platform use: the widget that draws this layer (none for a plain layer).
  _GtkWidget* gtkWidget() const { return widget_; }

 protected:
  // `widget` draws the layer (a reference is taken); null for a layer that draws nothing.
  explicit Layer(_GtkWidget* widget);

 private:
  friend class View;
  // The container widget that the layers of this tree are stacked in.
  _GtkWidget* hostWidget() const;
  void attachWidgets(_GtkWidget* host);
  void detachWidgets();

  struct WidgetRef;
  std::unique_ptr<WidgetRef> widgetRef_;  // holds `widget_`
  _GtkWidget* widget_ = nullptr;
  _GtkWidget* host_ = nullptr;  // a view's own layer: the view's widget
  Rect frame_;
  std::weak_ptr<Layer> superlayer_;
  std::vector<std::shared_ptr<Layer>> sublayers_;
};

}  // namespace platform::ui
