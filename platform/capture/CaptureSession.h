// The capture session: a GStreamer pipeline from the camera of its input to its outputs (QR
// metadata, read on a streaming thread of their own, newest picture first) and its preview layers. Without an input it
// runs and delivers nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/capture/CaptureDevice.h"
#include "platform/foundation/Error.h"

namespace platform::capture {

class CaptureSession;
class CaptureMetadataOutput;

// A camera as a session input.
class CaptureDeviceInput {
 public:
  // Opens the device's source; null with the error when it cannot be opened.
  static std::shared_ptr<CaptureDeviceInput> initWithDevice(const std::shared_ptr<CaptureDevice>& device,
                                                            foundation::Error* error);
  std::shared_ptr<CaptureDevice> device() const { return device_; }

 private:
  explicit CaptureDeviceInput(std::shared_ptr<CaptureDevice> device) : device_(std::move(device)) {}
  std::shared_ptr<CaptureDevice> device_;
};

// One picture as it leaves the camera: BGRx rows. Valid only during the call it is handed to.
struct VideoFrame {
  const uint8_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;
};

// Platform use: what receives the session's pictures, on the streaming thread.
class FrameConsumer {
 public:
  virtual ~FrameConsumer() = default;
  virtual void sessionDidOutputFrame(const VideoFrame& frame, const std::shared_ptr<void>& keepAlive) = 0;
};

class CaptureSession : public std::enable_shared_from_this<CaptureSession> {
 public:
  static std::shared_ptr<CaptureSession> init();
  // Platform use, at the program's start: GStreamer's initialisation on a worker thread, so that
  // no session waits for it later.
  static void initializeAhead();
  ~CaptureSession();
  CaptureSession(const CaptureSession&) = delete;
  CaptureSession& operator=(const CaptureSession&) = delete;

  std::vector<std::shared_ptr<CaptureDeviceInput>> inputs() const;
  bool canAddInput(const std::shared_ptr<CaptureDeviceInput>& input) const;
  void addInput(const std::shared_ptr<CaptureDeviceInput>& input);
  void removeInput(const std::shared_ptr<CaptureDeviceInput>& input);
  void addOutput(const std::shared_ptr<CaptureMetadataOutput>& output);
  std::vector<std::shared_ptr<CaptureMetadataOutput>> outputs() const;

  // Input changes between these two take effect together at the commit.
  void beginConfiguration();
  void commitConfiguration();

  // Starts the pictures flowing; returns at once.
  void startRunning();
  // Stops them and waits until the pipeline has stopped. Any thread but a streaming thread.
  void stopRunning();
  // Any thread. False after stopRunning, or after the camera failed while running.
  bool isRunning() const { return running_.load(); }

  // Platform use: consumers of every picture (preview layers), held weakly.
  void addFrameConsumer(const std::shared_ptr<FrameConsumer>& consumer);
  void removeFrameConsumer(const FrameConsumer* consumer);
  // Platform and benchmark use: pictures that have left the camera since the session was made.
  uint64_t framesDelivered() const { return frames_.load(); }
  // Platform and test use: pictures that the outputs have read. The outputs read the newest
  // picture whenever they are free, so this falls behind `framesDelivered` when reading is slow.
  uint64_t framesRead() const { return framesRead_.load(); }

  // Platform use, at the program's end: stops every capture session and waits until each
  // pipeline has stopped and its streaming threads have ended. No session starts a pipeline
  // afterwards. Main thread.
  static void stopAllSessions();
  // Platform and test use: capture sessions and camera pipelines alive now.
  static size_t liveSessions();
  static size_t livePipelines();

 private:
  struct Pipeline;
  CaptureSession() = default;
  // Builds the pipeline for the first input and plays it (called with `mutex_` held).
  void rebuildLocked();
  // Builds it on the main thread once GStreamer has started (called with `mutex_` held).
  void rebuildWhenGStreamerIsReadyLocked();
  // Moves the pipeline into `out`, which the caller destroys after releasing `mutex_`.
  void teardownLocked(std::unique_ptr<Pipeline>& out);
  void onFrame(const VideoFrame& frame, const std::shared_ptr<void>& keepAlive);
  void onFrameToRead(const VideoFrame& frame);
  void onFailure(uint64_t generation, const std::string& description);
  void onFeedChanged();

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<CaptureDeviceInput>> inputs_;
  std::vector<std::shared_ptr<CaptureMetadataOutput>> outputs_;
  std::vector<std::weak_ptr<FrameConsumer>> consumers_;
  // Set and taken under `mutex_`, never destroyed under it: stopping a pipeline joins its streaming
  // threads, which take `mutex_`. Take it out with teardownLocked and let it go once the lock is
  // released (only a pipeline that never played, having no streaming thread, may end under it).
  std::unique_ptr<Pipeline> pipeline_;
  int configurationDepth_ = 0;
  bool dirty_ = false;
  bool buildPending_ = false;  // the pipeline is built once GStreamer is ready
  uint64_t generation_ = 0;
  std::atomic<bool> running_{false};
  std::atomic<uint64_t> frames_{0};
  std::atomic<uint64_t> framesRead_{0};
};

}  // namespace platform::capture
