/*
 * Keeps a capture preview layer sized and turned to match the view that hosts it.
 * attachPreviewLayer swaps a layer in, detachPreviewLayer takes it out, and each layout pass
 * refits and rotates what is attached. All three work on the current layer through
 * videoPreviewLayer_.
 */
#include "services/qrscanner/CameraView.h"

namespace services::qrscanner {

using platform::capture::VideoOrientation;
using platform::ui::InterfaceOrientation;

std::shared_ptr<CameraView> CameraView::initWithFrame(platform::ui::Rect frame) {
  auto view = std::shared_ptr<CameraView>(new CameraView(frame));
  view->videoPreviewLayer_ = nullptr;
  return view;
}

VideoOrientation CameraView::videoOrientation(InterfaceOrientation orientation) {
  switch (orientation) {
    case InterfaceOrientation::Portrait:
      return VideoOrientation::Portrait;
    case InterfaceOrientation::PortraitUpsideDown:
      return VideoOrientation::PortraitUpsideDown;
    case InterfaceOrientation::LandscapeRight:
      return VideoOrientation::LandscapeRight;
    case InterfaceOrientation::LandscapeLeft:
      return VideoOrientation::LandscapeLeft;
    // A value outside the four above, such as an unknown orientation, yields PortraitUpsideDown.
    default:
      return VideoOrientation::PortraitUpsideDown;
  }
}

void CameraView::attachPreviewLayer(const std::shared_ptr<platform::capture::CaptureVideoPreviewLayer>& layer) {
  // A layer shown before (of a session still being stopped) leaves: it would otherwise stay
  // beneath the new one for good, with its session and last picture.
  detachPreviewLayer();
  // Aspect fill covers the whole bounds and keeps the picture's proportions, cropping what
  // overhangs.
  layer->setVideoGravity(platform::capture::AVLayerVideoGravityResizeAspectFill);
  layer->setFrame(bounds());
  this->layer()->addSublayer(layer);
  videoPreviewLayer_ = layer;
}

void CameraView::detachPreviewLayer() {
  if (!videoPreviewLayer_) return;
  videoPreviewLayer_->removeFromSuperlayer();
  videoPreviewLayer_ = nullptr;
}

void CameraView::layoutSubviews() {
  View::layoutSubviews();
  // Sublayers do not follow the view's size by themselves, so each gets the new bounds here.
  for (const auto& sublayer : layer()->sublayers()) sublayer->setFrame(bounds());
  if (videoPreviewLayer_) {
    if (auto connection = videoPreviewLayer_->connection()) {
      connection->setVideoOrientation(
          videoOrientation(platform::ui::Application::sharedApplication().statusBarOrientation()));
    }
  }
}

}  // namespace services::qrscanner
