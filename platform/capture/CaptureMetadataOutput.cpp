/*
 * Takes a picture on the session's reading thread, reads its QR codes and hands the texts to the
 * delegate on the delegate's queue. Settings may change on other threads meanwhile, so
 * processFrame copies them under the mutex and reads and delivers without it.
 */
#include "platform/capture/CaptureMetadataOutput.h"

#include <algorithm>

#include "platform/capture/CaptureSession.h"
#include "platform/capture/QRCodeReader.h"

namespace platform::capture {

std::shared_ptr<CaptureMetadataOutput> CaptureMetadataOutput::init() {
  return std::shared_ptr<CaptureMetadataOutput>(new CaptureMetadataOutput());
}

void CaptureMetadataOutput::setMetadataObjectsDelegate(std::weak_ptr<CaptureMetadataOutputObjectsDelegate> delegate,
                                                       foundation::DispatchQueue* queue) {
  std::lock_guard<std::mutex> lock(mutex_);
  delegate_ = std::move(delegate);
  // Kept as a plain pointer: the queue must outlive its use here.
  queue_ = queue;
}

void CaptureMetadataOutput::setMetadataObjectTypes(const std::vector<std::string>& types) {
  auto available = availableMetadataObjectTypes();
  std::lock_guard<std::mutex> lock(mutex_);
  // The new list replaces the old one; if no readable type remains, processFrame stops reading
  // pictures.
  types_.clear();
  for (const auto& type : types) {
    if (std::find(available.begin(), available.end(), type) != available.end()) types_.push_back(type);
  }
}

std::vector<std::string> CaptureMetadataOutput::metadataObjectTypes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return types_;
}

void CaptureMetadataOutput::processFrame(const VideoFrame& frame) {
  std::weak_ptr<CaptureMetadataOutputObjectsDelegate> delegate;
  foundation::DispatchQueue* queue = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Tested before the costly reading, so a picture that nobody would hear about is not searched.
    if (types_.empty() || !queue_ || delegate_.expired()) return;
    delegate = delegate_;
    queue = queue_;
  }
  auto texts = readQRCodes(frame.pixels, frame.width, frame.height, frame.stride);
  if (texts.empty()) return;
  std::vector<std::shared_ptr<MetadataObject>> objects;
  for (auto& text : texts)
    objects.push_back(std::make_shared<MetadataMachineReadableCodeObject>(AVMetadataObjectTypeQRCode, std::move(text)));
  std::weak_ptr<CaptureMetadataOutput> weakSelf = weak_from_this();
  auto connection = connection_;
  // The block carries the texts, not the frame, whose pixels are mapped only during this call.
  // Output and delegate are held weakly, and the delivery is dropped if either has gone by the
  // time it runs.
  queue->async([weakSelf, delegate, objects = std::move(objects), connection] {
    auto self = weakSelf.lock();
    auto target = delegate.lock();
    if (self && target) target->captureOutputDidOutputMetadataObjectsFromConnection(self, objects, connection);
  });
}

}  // namespace platform::capture
