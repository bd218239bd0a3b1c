// The session's metadata output: reads the QR codes in the session's newest picture with ZXing on
// the session's reading thread and hands them to its delegate on the delivery queue.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/capture/CaptureTypes.h"
#include "platform/foundation/Dispatch.h"

namespace platform::capture {

class CaptureMetadataOutput;
struct VideoFrame;

class CaptureConnection {
 public:
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled) { enabled_ = enabled; }
  VideoOrientation videoOrientation() const { return orientation_; }
  void setVideoOrientation(VideoOrientation orientation) { orientation_ = orientation; }

 private:
  std::atomic<bool> enabled_{true};
  std::atomic<VideoOrientation> orientation_{VideoOrientation::Portrait};
};

// One object found in a picture.
class MetadataObject {
 public:
  virtual ~MetadataObject() = default;
  std::string type() const { return type_; }

 protected:
  explicit MetadataObject(std::string type) : type_(std::move(type)) {}

 private:
  std::string type_;
};

// A machine-readable code; its text is none when the code holds no text.
class MetadataMachineReadableCodeObject : public MetadataObject {
 public:
  MetadataMachineReadableCodeObject(std::string type, std::optional<std::string> stringValue)
      : MetadataObject(std::move(type)), stringValue_(std::move(stringValue)) {}
  const std::optional<std::string>& stringValue() const { return stringValue_; }

 private:
  std::optional<std::string> stringValue_;
};

class CaptureMetadataOutputObjectsDelegate {
 public:
  virtual ~CaptureMetadataOutputObjectsDelegate() = default;
  virtual void captureOutputDidOutputMetadataObjectsFromConnection(
      const std::shared_ptr<CaptureMetadataOutput>& output, const std::vector<std::shared_ptr<MetadataObject>>& objects,
      const std::shared_ptr<CaptureConnection>& connection) = 0;
};

class CaptureMetadataOutput : public std::enable_shared_from_this<CaptureMetadataOutput> {
 public:
  static std::shared_ptr<CaptureMetadataOutput> init();

  // The delegate is held weakly; deliveries run on `queue`.
  void setMetadataObjectsDelegate(std::weak_ptr<CaptureMetadataOutputObjectsDelegate> delegate,
                                  foundation::DispatchQueue* queue);
  std::vector<std::string> availableMetadataObjectTypes() const { return {AVMetadataObjectTypeQRCode}; }
  // Types that this output does not read are left out.
  void setMetadataObjectTypes(const std::vector<std::string>& types);
  std::vector<std::string> metadataObjectTypes() const;

  // Platform use: reads one picture (streaming thread) and delivers what it found.
  void processFrame(const VideoFrame& frame);

 private:
  CaptureMetadataOutput() = default;
  mutable std::mutex mutex_;
  std::weak_ptr<CaptureMetadataOutputObjectsDelegate> delegate_;
  foundation::DispatchQueue* queue_ = nullptr;
  std::vector<std::string> types_;
  std::shared_ptr<CaptureConnection> connection_ = std::make_shared<CaptureConnection>();
};

}  // namespace platform::capture
