// A view controller: owns a view that it loads on first use, and presents alerts.
#pragma once

#include <functional>
#include <memory>

#include "platform/ui/View.h"

namespace platform::ui {

class Window;

class ViewController : public std::enable_shared_from_this<ViewController> {
 public:
  ViewController() = default;
  virtual ~ViewController() = default;
  ViewController(const ViewController&) = delete;
  ViewController& operator=(const ViewController&) = delete;

  // Loads the view on first use (loadView, then viewDidLoad).
  std::shared_ptr<View> view();
  bool isViewLoaded() const { return view_ != nullptr; }

  virtual void loadView();
  virtual void viewDidLoad() {}
  virtual void viewWillAppear(bool animated) {}
  virtual void didReceiveMemoryWarning() {}

  // Presents a modal controller (an alert) above this controller's window.
  virtual void presentViewController(const std::shared_ptr<ViewController>& controller, bool animated,
                                     std::function<void()> completion = nullptr);
  virtual void dismissViewControllerAnimated(bool animated, std::function<void()> completion = nullptr);
  std::shared_ptr<ViewController> presentedViewController() const { return presented_.lock(); }
  std::shared_ptr<ViewController> presentingViewController() const { return presenting_.lock(); }

  std::shared_ptr<Window> window() const { return window_.lock(); }

 protected:
  void setView(std::shared_ptr<View> view) { view_ = std::move(view); }
  // Called when this controller is presented by `presenting` in `window`.
  virtual void wasPresented(const std::shared_ptr<ViewController>& presenting, const std::shared_ptr<Window>& window) {}
  // Called when the presentation ends.
  virtual void wasDismissed() {}

 private:
  friend class Window;
  std::shared_ptr<View> view_;
  std::weak_ptr<Window> window_;
  std::weak_ptr<ViewController> presented_;
  std::weak_ptr<ViewController> presenting_;
  std::shared_ptr<ViewController> presentedStrong_;
};

}  // namespace platform::ui
