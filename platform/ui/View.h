// A view: a rectangle of the window that draws something and holds subviews, stacked back to
// front. A plain view fills its superview; the root view of a window fills the window.
#pragma once

#include <memory>
#include <vector>

#include "platform/ui/Geometry.h"
#include "platform/ui/Layer.h"

struct _GtkWidget;

namespace platform::ui {

struct Color {
  double red = 1, green = 1, blue = 1, alpha = 1;
  static Color clearColor() { return {0, 0, 0, 0}; }
  static Color whiteColor() { return {1, 1, 1, 1}; }
  static Color blackColor() { return {0, 0, 0, 1}; }
  bool operator==(const Color&) const = default;
};

class View : public std::enable_shared_from_this<View> {
 public:
  // A plain container view.
  static std::shared_ptr<View> create(Rect frame = RectZero);
  // Platform use: a view around a widget (a reference is taken).
  static std::shared_ptr<View> wrap(_GtkWidget* widget, Rect frame = RectZero);
  virtual ~View();

  Rect frame() const;
  Rect bounds() const;
  void setFrame(Rect frame);

  // Subviews, back to front.
  const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
  std::shared_ptr<View> superview() const { return superview_.lock(); }
  void addSubview(const std::shared_ptr<View>& view);
  void insertSubviewAtIndex(const std::shared_ptr<View>& view, size_t index);
  void insertSubviewBelowSubview(const std::shared_ptr<View>& view, const std::shared_ptr<View>& sibling);
  void sendSubviewToBack(const std::shared_ptr<View>& view);
  void removeFromSuperview();

  bool isHidden() const { return hidden_; }
  void setHidden(bool hidden);
  bool isOpaque() const { return opaque_; }
  virtual void setOpaque(bool opaque) { opaque_ = opaque; }
  Color backgroundColor() const { return background_; }
  virtual void setBackgroundColor(Color color);

  // The view's own layer; layers added to it draw above the view's content.
  std::shared_ptr<Layer> layer();

  _GtkWidget* gtkWidget() const { return widget_.get(); }

  // Called whenever the view gets its size on screen.
  virtual void layoutSubviews() {}

 protected:
  View(_GtkWidget* widget, Rect frame);
  // A plain container view, for subclasses.
  explicit View(Rect frame);

 private:
  void restack();

  std::shared_ptr<_GtkWidget> widget_;
  Rect frame_;
  std::weak_ptr<View> superview_;
  std::vector<std::shared_ptr<View>> subviews_;
  bool hidden_ = false;
  bool opaque_ = true;
  Color background_ = Color::clearColor();
  std::shared_ptr<Layer> layer_;
};

}  // namespace platform::ui
