// The preview layer: draws the session's live picture in its view, scaled by its video gravity.
// While its connection is disabled it keeps showing the last picture it received.
#pragma once

#include <memory>
#include <string>

#include "platform/capture/CaptureMetadataOutput.h"
#include "platform/capture/CaptureSession.h"
#include "platform/ui/Layer.h"

namespace platform::capture {

class CaptureVideoPreviewLayer : public ui::Layer {
 public:
  static std::shared_ptr<CaptureVideoPreviewLayer> initWithSession(const std::shared_ptr<CaptureSession>& session);
  ~CaptureVideoPreviewLayer() override;

  std::shared_ptr<CaptureSession> session() const { return session_; }
  std::string videoGravity() const;
  void setVideoGravity(const std::string& gravity);
  // The connection from the session's camera; none while the session has no input.
  std::shared_ptr<CaptureConnection> connection() const;

  // Platform and test use: pictures drawn so far, and whether a picture is held.
  uint64_t picturesShown() const;
  bool hasPicture() const;
  // Platform and test use: preview layers alive now.
  static size_t liveLayers();

 private:
  struct Impl;
  CaptureVideoPreviewLayer(std::shared_ptr<CaptureSession> session, std::shared_ptr<Impl> impl);
  std::shared_ptr<CaptureSession> session_;
  std::shared_ptr<Impl> impl_;
};

}  // namespace platform::capture
