/*
 * Loads a controller's view on first use and links controllers for presentation. The presenter
 * owns the presented controller, which refers back weakly. Either one can be asked to dismiss: the
 * presented controller passes the call to its presenter while it is still the one presented there.
 */
#include "platform/ui/ViewController.h"

#include "platform/foundation/Dispatch.h"
#include "platform/ui/Window.h"

namespace platform::ui {

std::shared_ptr<View> ViewController::view() {
  if (!view_) {
    // Sets `view_` before viewDidLoad runs, so that method can call view() without loading again.
    loadView();
    viewDidLoad();
  }
  return view_;
}

void ViewController::loadView() {
  Rect frame;
  if (auto w = window()) frame = Rect{0, 0, w->frame().width, w->frame().height};
  view_ = View::create(frame);
}

void ViewController::presentViewController(const std::shared_ptr<ViewController>& controller, bool animated,
                                           std::function<void()> completion) {
  VDR_ASSERT_MAIN_THREAD();
  if (!controller) return;
  presented_ = controller;
  presentedStrong_ = controller;
  controller->presenting_ = weak_from_this();
  controller->window_ = window_;
  controller->wasPresented(shared_from_this(), window());
  if (completion) completion();
}

void ViewController::dismissViewControllerAnimated(bool animated, std::function<void()> completion) {
  VDR_ASSERT_MAIN_THREAD();
  // Called on the presented controller or on its presenter: either ends the presentation.
  if (auto presenter = presenting_.lock()) {
    if (presenter->presented_.lock().get() == this) {
      presenter->dismissViewControllerAnimated(animated, std::move(completion));
    } else {
      // An earlier presentation, since replaced by a newer one: it ends alone.
      presenting_.reset();
      wasDismissed();
      if (completion) completion();
    }
    return;
  }
  // Moved into a local so that the controller lives through wasDismissed, with the links already
  // cleared should that call back in here.
  auto presented = std::move(presentedStrong_);
  presented_.reset();
  if (presented) {
    presented->presenting_.reset();
    presented->wasDismissed();
  }
  // Runs even when nothing was presented.
  if (completion) completion();
}

}  // namespace platform::ui
