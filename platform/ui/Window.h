// A window: a top-level surface with a root view controller. Windows of the alert levels carry
// only what their root view controller presents (a dialog above every other window).
#pragma once

#include <memory>
#include <vector>

#include "platform/ui/Geometry.h"
#include "platform/ui/ViewController.h"

struct _GtkWindow;

namespace platform::ui {

inline constexpr double UIWindowLevelNormal = 0.0;
inline constexpr double UIWindowLevelAlert = 2000.0;

class Window : public std::enable_shared_from_this<Window> {
 public:
  static std::shared_ptr<Window> create(Rect frame);
  ~Window();

  Rect frame() const { return frame_; }
  double windowLevel() const { return level_; }
  void setWindowLevel(double level) { level_ = level; }

  std::shared_ptr<ViewController> rootViewController() const { return root_; }
  void setRootViewController(const std::shared_ptr<ViewController>& controller);

  void makeKeyAndVisible();
  bool isKeyWindow() const;
  bool isHidden() const { return hidden_; }
  void setHidden(bool hidden);
  void setTitle(const std::string& title);

  // Platform use.
  _GtkWindow* gtkWindow() const { return gtkWindow_.get(); }
  static std::shared_ptr<Window> keyWindow();
  // The visible normal-level window that dialogs are placed over.
  static std::shared_ptr<Window> mainWindow();
  static std::vector<std::shared_ptr<Window>> visibleWindows();

 private:
  explicit Window(Rect frame);
  Rect frame_;
  double level_ = UIWindowLevelNormal;
  bool hidden_ = true;
  std::shared_ptr<ViewController> root_;
  std::shared_ptr<_GtkWindow> gtkWindow_;  // normal level only
};

}  // namespace platform::ui
