// The full-screen view behind the web view that shows the camera's preview layer.
#pragma once

#include <memory>

#include "platform/capture/CaptureVideoPreviewLayer.h"
#include "platform/ui/Application.h"
#include "platform/ui/View.h"

namespace services::qrscanner {

class CameraView : public platform::ui::View {
 public:
  static std::shared_ptr<CameraView> initWithFrame(platform::ui::Rect frame);

  std::shared_ptr<platform::capture::CaptureVideoPreviewLayer> videoPreviewLayer() const { return videoPreviewLayer_; }
  void setVideoPreviewLayer(std::shared_ptr<platform::capture::CaptureVideoPreviewLayer> layer) {
    videoPreviewLayer_ = std::move(layer);
  }

  static platform::capture::VideoOrientation videoOrientation(platform::ui::InterfaceOrientation orientation);
  // Shows `layer` in place of the one shown before, if any.
  void attachPreviewLayer(const std::shared_ptr<platform::capture::CaptureVideoPreviewLayer>& layer);
  void detachPreviewLayer();
  void layoutSubviews() override;

 private:
  explicit CameraView(platform::ui::Rect frame) : View(frame) {}
  std::shared_ptr<platform::capture::CaptureVideoPreviewLayer> videoPreviewLayer_;
};

}  // namespace services::qrscanner
