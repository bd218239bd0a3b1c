#include "platform/capture/CaptureSession.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>

#include "platform/capture/CaptureMetadataOutput.h"
#include "platform/device/DeviceProfile.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/glib/Closure.h"
#include "platform/glib/GRef.h"

namespace platform::capture {

using foundation::Log;

namespace {

std::atomic<bool> gGStreamerReady{false};

// GStreamer's initialisation reads its plugin registry (seconds without a registry cache): it
// happens on a worker thread, never on the main thread.
void initGStreamer() {
  static std::once_flag once;
  std::call_once(once, [] {
    gst_init(nullptr, nullptr);
    gGStreamerReady = true;
  });
}

void initGStreamerAhead() {
  static std::once_flag started;
  std::call_once(started, [] {
    foundation::DispatchQueue::global(foundation::QualityOfService::UserInitiated).async([] { initGStreamer(); });
  });
}

using GstCapsPtr = glib::GUnique<GstCaps, gst_caps_unref>;

// A pulled sample, mapped for reading while it lives.
struct MappedSample {
  glib::GUnique<GstSample, gst_sample_unref> sample;
  GstBuffer* buffer = nullptr;  // the sample's, mapped into `map`
  GstMapInfo map{};
  ~MappedSample() {
    if (buffer) gst_buffer_unmap(buffer, &map);
  }
};

// Every capture session of the process and the pipelines alive, so that the program's end can
// stop them all and wait for their streaming threads.
struct SessionRegistry {
  std::mutex mutex;
  std::condition_variable pipelineEnded;
  std::vector<std::weak_ptr<CaptureSession>> sessions;
  size_t liveSessions = 0;
  size_t livePipelines = 0;
  bool closed = false;  // the program is ending: no pipeline starts any more
};

SessionRegistry& sessionRegistry() {
  // Never destroyed: pipelines may end on other threads while the process exits.
  static auto* registry = new SessionRegistry;
  return *registry;
}

// The program is ending: no pipeline is built any more.
bool sessionsClosed() {
  auto& registry = sessionRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  return registry.closed;
}

}  // namespace

// One running pipeline: the input's camera to the frame sink.
struct CaptureSession::Pipeline {
  CaptureSession* session = nullptr;
  uint64_t generation = 0;
  std::shared_ptr<CaptureDevice> device;
  std::shared_ptr<const CameraFeed> feed;  // the feed the pipeline was built for
  glib::GRef<GstElement> pipeline;
  int feedObserver = 0;
  // Picture sources, on the streaming thread.
  uint64_t pictureIndex = 0;
  GstClockTime nextTime = 0;
  GstClockTime frameDuration = GST_SECOND / 30;
  int fpsN = 30, fpsD = 1;
  int lastWidth = 0, lastHeight = 0;

  Pipeline(CaptureSession* session, uint64_t generation, std::shared_ptr<CaptureDevice> device,
           std::shared_ptr<const CameraFeed> feed)
      : session(session), generation(generation), device(std::move(device)), feed(std::move(feed)) {
    auto& registry = sessionRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    ++registry.livePipelines;
  }

  // Stopping the pipeline joins its streaming threads: once this returns, none of them runs.
  ~Pipeline() {
    if (feedObserver) device->removeFeedObserver(feedObserver);
    if (pipeline) {
      gst_element_set_state(pipeline.get(), GST_STATE_NULL);
      auto bus = glib::GRef<GstBus>::adopt(gst_element_get_bus(pipeline.get()));
      gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
      pipeline.reset();
    }
    auto& registry = sessionRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    --registry.livePipelines;
    registry.pipelineEnded.notify_all();
  }

  // The steps of building: made, set up and linked (false, with a log line, when it cannot be),
  // then watched for failures and feed changes, then played.
  bool assemble();
  void watch(const std::weak_ptr<CaptureSession>& owner);
  void play();

  // The elements, held here until the pipeline holds them. Pictures go two ways: every one to the
  // preview (`sink`), and the newest to the outputs' reader (`reader`). The reader's queue
  // (`latest`) holds one picture and lets a newer one replace it, so a picture that is slow to read
  // holds back neither the preview nor the camera, and the reader, whenever it is free, reads the
  // newest picture (the ones that came meanwhile are dropped, never queued).
  struct Elements {
    const char* sourceFactory = nullptr;
    glib::GRef<GstElement> source, convert, filter, tee, sink, latest, reader;
    // The factory of the first element that GStreamer could not make; null when all were made.
    const char* missing() const;
  };
  Elements makeElements();
  // A real camera, or the feed's pictures pushed at the profile's frame rate.
  void setUpSource(GstElement* source);
  void setUpSinks(const Elements& e);
  bool link(const Elements& e);

  static void needData(GstAppSrc* src, guint, gpointer data) {
    auto* self = static_cast<Pipeline*>(data);
    auto feed = self->device->feed();
    if (!feed || feed->pictures.empty()) return;
    const Picture& picture = feed->pictures[self->pictureIndex++ % feed->pictures.size()];
    if (picture.width != self->lastWidth || picture.height != self->lastHeight) {
      GstCapsPtr caps(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", "width", G_TYPE_INT,
                                          picture.width, "height", G_TYPE_INT, picture.height, "framerate",
                                          GST_TYPE_FRACTION, self->fpsN, self->fpsD, nullptr));
      gst_app_src_set_caps(src, caps.get());
      self->lastWidth = picture.width;
      self->lastHeight = picture.height;
    }
    size_t size = size_t(picture.stride) * picture.height;
    // The buffer holds the picture's pixels until GStreamer lets go of its memory.
    auto hold = glib::box(picture.pixels);
    GstBuffer* buffer =
        gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, const_cast<uint8_t*>((*hold.value)->data()), size, 0,
                                    size, hold.data(), hold.destroy);
    GST_BUFFER_PTS(buffer) = self->nextTime;
    GST_BUFFER_DURATION(buffer) = self->frameDuration;
    self->nextTime += self->frameDuration;
    gst_app_src_push_buffer(src, buffer);
  }

  // A pulled picture, mapped for reading; none when the sample holds no picture.
  static std::shared_ptr<MappedSample> pull(GstAppSink* sink, VideoFrame* frame) {
    auto mapped = std::make_shared<MappedSample>();
    mapped->sample.reset(gst_app_sink_pull_sample(sink));
    if (!mapped->sample) return nullptr;
    GstVideoInfo info;
    GstBuffer* buffer = gst_sample_get_buffer(mapped->sample.get());
    if (!buffer || !gst_video_info_from_caps(&info, gst_sample_get_caps(mapped->sample.get()))) return nullptr;
    if (!gst_buffer_map(buffer, &mapped->map, GST_MAP_READ)) return nullptr;
    mapped->buffer = buffer;
    *frame = VideoFrame{mapped->map.data, GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info),
                        GST_VIDEO_INFO_PLANE_STRIDE(&info, 0)};
    return mapped;
  }

  // Every picture, at the camera's pace, for the preview.
  static GstFlowReturn newSample(GstAppSink* sink, gpointer data) {
    VideoFrame frame;
    if (auto mapped = pull(sink, &frame)) static_cast<Pipeline*>(data)->session->onFrame(frame, mapped);
    return GST_FLOW_OK;
  }

  // The newest picture whenever the reader is free (its own streaming thread), for the outputs.
  static GstFlowReturn newSampleToRead(GstAppSink* sink, gpointer data) {
    VideoFrame frame;
    if (auto mapped = pull(sink, &frame)) static_cast<Pipeline*>(data)->session->onFrameToRead(frame);
    return GST_FLOW_OK;
  }

  struct BusLink {
    std::weak_ptr<CaptureSession> session;
    uint64_t generation;
  };

  static GstBusSyncReply onBusMessage(GstBus*, GstMessage* message, gpointer data) {
    // A dropped message is the handler's to release.
    glib::GUnique<GstMessage, gst_message_unref> owned(message);
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
      glib::GErrorPtr error;
      gst_message_parse_error(message, error.out(), nullptr);
      std::string description = error ? error->message : "the camera failed";
      const BusLink& link = glib::Boxed<BusLink>::from(data);
      foundation::DispatchQueue::main().async([session = link.session, generation = link.generation, description] {
        if (auto s = session.lock()) s->onFailure(generation, description);
      });
    }
    return GST_BUS_DROP;
  }
};

std::shared_ptr<CaptureDeviceInput> CaptureDeviceInput::initWithDevice(const std::shared_ptr<CaptureDevice>& device,
                                                                       foundation::Error* error) {
  if (!device) {
    if (error) *error = foundation::Error{AVFoundationErrorDomain, AVErrorDeviceNotConnected, "No camera was given."};
    return nullptr;
  }
  std::string reason;
  if (!device->openFeed(&reason)) {
    if (error) *error = foundation::Error{AVFoundationErrorDomain, AVErrorDeviceNotConnected, reason};
    return nullptr;
  }
  return std::shared_ptr<CaptureDeviceInput>(new CaptureDeviceInput(device));
}

void CaptureSession::initializeAhead() { initGStreamerAhead(); }

std::shared_ptr<CaptureSession> CaptureSession::init() {
  initGStreamerAhead();
  auto session = std::shared_ptr<CaptureSession>(new CaptureSession());
  auto& registry = sessionRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  std::erase_if(registry.sessions, [](const std::weak_ptr<CaptureSession>& w) { return w.expired(); });
  registry.sessions.push_back(session);
  ++registry.liveSessions;
  return session;
}

CaptureSession::~CaptureSession() {
  std::unique_ptr<Pipeline> old;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    old = std::move(pipeline_);
  }
  old.reset();
  auto& registry = sessionRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  --registry.liveSessions;
}

void CaptureSession::stopAllSessions() {
  auto& registry = sessionRegistry();
  std::vector<std::weak_ptr<CaptureSession>> sessions;
  {
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.closed = true;
    sessions = registry.sessions;
  }
  for (const auto& weak : sessions) {
    if (auto session = weak.lock()) session->stopRunning();
  }
  // A pipeline that another thread is stopping (a teardown under way) ends there.
  std::unique_lock<std::mutex> lock(registry.mutex);
  if (!registry.pipelineEnded.wait_for(lock, std::chrono::seconds(20), [&] { return registry.livePipelines == 0; }))
    Log("%zu camera pipelines did not stop within 20 seconds", registry.livePipelines);
}

size_t CaptureSession::liveSessions() {
  auto& registry = sessionRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  return registry.liveSessions;
}

size_t CaptureSession::livePipelines() {
  auto& registry = sessionRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  return registry.livePipelines;
}

std::vector<std::shared_ptr<CaptureDeviceInput>> CaptureSession::inputs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return inputs_;
}

bool CaptureSession::canAddInput(const std::shared_ptr<CaptureDeviceInput>& input) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return input && inputs_.empty();
}

void CaptureSession::addInput(const std::shared_ptr<CaptureDeviceInput>& input) {
  if (!input) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!inputs_.empty()) {
      Log("The capture session already has a camera input; %s is not added", input->device()->localizedName().c_str());
      return;
    }
    inputs_.push_back(input);
    dirty_ = true;
    if (configurationDepth_ > 0) return;
  }
  commitConfiguration();
}

void CaptureSession::removeInput(const std::shared_ptr<CaptureDeviceInput>& input) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find(inputs_.begin(), inputs_.end(), input);
    if (it == inputs_.end()) return;
    inputs_.erase(it);
    dirty_ = true;
    if (configurationDepth_ > 0) return;
  }
  commitConfiguration();
}

void CaptureSession::addOutput(const std::shared_ptr<CaptureMetadataOutput>& output) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (output && std::find(outputs_.begin(), outputs_.end(), output) == outputs_.end()) outputs_.push_back(output);
}

std::vector<std::shared_ptr<CaptureMetadataOutput>> CaptureSession::outputs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return outputs_;
}

void CaptureSession::beginConfiguration() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++configurationDepth_;
}

void CaptureSession::commitConfiguration() {
  std::unique_ptr<Pipeline> old;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (configurationDepth_ > 0) --configurationDepth_;
    if (configurationDepth_ > 0 || !dirty_) return;
    dirty_ = false;
    if (!running_) return;
    teardownLocked(old);
  }
  // The old pipeline lets go of its camera before the new one opens it.
  old.reset();
  std::lock_guard<std::mutex> lock(mutex_);
  if (running_ && !pipeline_) rebuildLocked();
}

void CaptureSession::startRunning() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (running_) return;
  running_ = true;
  dirty_ = false;
  rebuildLocked();
}

void CaptureSession::stopRunning() {
  std::unique_ptr<Pipeline> old;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
    teardownLocked(old);
  }
}

void CaptureSession::teardownLocked(std::unique_ptr<Pipeline>& out) {
  out = std::move(pipeline_);
  ++generation_;
}

void CaptureSession::rebuildLocked() {
  if (inputs_.empty() || sessionsClosed()) return;
  if (!gGStreamerReady) {
    rebuildWhenGStreamerIsReadyLocked();
    return;
  }
  auto device = inputs_.front()->device();
  auto feed = device->feed();
  if (!feed) return;
  auto p = std::make_unique<Pipeline>(this, ++generation_, device, feed);
  // A pipeline that cannot be made never played: it may end here, under the lock.
  if (!p->assemble()) return;
  p->watch(weak_from_this());
  p->play();
  pipeline_ = std::move(p);
}

void CaptureSession::rebuildWhenGStreamerIsReadyLocked() {
  // Built on the main thread once GStreamer is ready; the session counts as running already.
  if (buildPending_) return;
  buildPending_ = true;
  std::weak_ptr<CaptureSession> weak = weak_from_this();
  foundation::DispatchQueue::global(foundation::QualityOfService::UserInitiated).async([weak] {
    initGStreamer();
    foundation::DispatchQueue::main().async([weak] {
      auto self = weak.lock();
      if (!self) return;
      std::lock_guard<std::mutex> lock(self->mutex_);
      self->buildPending_ = false;
      if (self->running_ && !self->pipeline_) self->rebuildLocked();
    });
  });
}

CaptureSession::Pipeline::Elements CaptureSession::Pipeline::makeElements() {
  auto make = [](const char* factory) {
    return glib::GRef<GstElement>::adopt(gst_element_factory_make(factory, nullptr));
  };
  Elements e;
  e.sourceFactory = feed->v4l2Device.empty() ? "appsrc" : "v4l2src";
  e.source = make(e.sourceFactory);
  e.convert = make("videoconvert");
  e.filter = make("capsfilter");
  e.tee = make("tee");
  e.sink = make("appsink");
  e.latest = make("queue");
  e.reader = make("appsink");
  return e;
}

const char* CaptureSession::Pipeline::Elements::missing() const {
  const std::pair<const glib::GRef<GstElement>&, const char*> named[] = {
      {source, sourceFactory}, {convert, "videoconvert"}, {filter, "capsfilter"}, {tee, "tee"},
      {sink, "appsink"},       {latest, "queue"},         {reader, "appsink"}};
  for (const auto& [element, factory] : named) {
    if (!element) return factory;
  }
  return nullptr;
}

void CaptureSession::Pipeline::setUpSource(GstElement* source) {
  if (!feed->v4l2Device.empty()) {
    g_object_set(source, "device", feed->v4l2Device.c_str(), nullptr);
    return;
  }
  double rate = device::Device::current().profile().cameraFrameRate;
  gst_util_double_to_fraction(rate, &fpsN, &fpsD);
  frameDuration = gst_util_uint64_scale(GST_SECOND, fpsD, fpsN);
  const Picture& first = feed->pictures.front();
  // At most one picture waits in the source, so what the camera shows changes within a frame or two.
  g_object_set(source, "format", GST_FORMAT_TIME, "is-live", FALSE, "max-bytes", guint64(first.stride) * first.height,
               "block", FALSE, nullptr);
  GstAppSrcCallbacks callbacks{};
  callbacks.need_data = &Pipeline::needData;
  gst_app_src_set_callbacks(GST_APP_SRC(source), &callbacks, this, nullptr);
}

void CaptureSession::Pipeline::setUpSinks(const Elements& e) {
  GstCapsPtr caps(gst_caps_from_string("video/x-raw,format=BGRx"));
  g_object_set(e.filter.get(), "caps", caps.get(), nullptr);
  g_object_set(e.sink.get(), "sync", TRUE, "max-buffers", 1u, "drop", TRUE, "emit-signals", FALSE, nullptr);
  GstAppSinkCallbacks sinkCallbacks{};
  sinkCallbacks.new_sample = &Pipeline::newSample;
  gst_app_sink_set_callbacks(GST_APP_SINK(e.sink.get()), &sinkCallbacks, this, nullptr);
  g_object_set(e.latest.get(), "max-size-buffers", 1u, "max-size-bytes", 0u, "max-size-time", guint64(0), "leaky",
               2 /* older */, nullptr);
  g_object_set(e.reader.get(), "sync", FALSE, "async", FALSE, "max-buffers", 1u, "drop", TRUE, "emit-signals", FALSE,
               nullptr);
  GstAppSinkCallbacks readerCallbacks{};
  readerCallbacks.new_sample = &Pipeline::newSampleToRead;
  gst_app_sink_set_callbacks(GST_APP_SINK(e.reader.get()), &readerCallbacks, this, nullptr);
}

bool CaptureSession::Pipeline::link(const Elements& e) {
  pipeline = glib::GRef<GstElement>::adopt(gst_pipeline_new(("camera-" + device->uniqueID()).c_str()));
  gst_bin_add_many(GST_BIN(pipeline.get()), e.source.get(), e.convert.get(), e.filter.get(), e.tee.get(), e.sink.get(),
                   e.latest.get(), e.reader.get(), nullptr);
  if (!gst_element_link_many(e.source.get(), e.convert.get(), e.filter.get(), e.tee.get(), e.sink.get(), nullptr) ||
      !gst_element_link_many(e.tee.get(), e.latest.get(), e.reader.get(), nullptr)) {
    Log("The camera pipeline for %s cannot be linked", device->localizedName().c_str());
    return false;
  }
  return true;
}

bool CaptureSession::Pipeline::assemble() {
  Elements e = makeElements();
  if (const char* missing = e.missing()) {
    Log("The camera pipeline cannot be made: GStreamer's %s element is missing", missing);
    return false;
  }
  setUpSource(e.source.get());
  setUpSinks(e);
  return link(e);
}

void CaptureSession::Pipeline::watch(const std::weak_ptr<CaptureSession>& owner) {
  auto bus = glib::GRef<GstBus>::adopt(gst_element_get_bus(pipeline.get()));
  auto busLink = glib::box(BusLink{owner, generation});
  gst_bus_set_sync_handler(bus.get(), &Pipeline::onBusMessage, busLink.data(), busLink.destroy);
  feedObserver = device->addFeedObserver([owner] {
    if (auto self = owner.lock()) self->onFeedChanged();
  });
}

void CaptureSession::Pipeline::play() {
  if (gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
    Log("The camera pipeline for %s cannot start", device->localizedName().c_str());
}

void CaptureSession::onFeedChanged() {
  // Pictures follow the feed frame by frame; a change to or from a real camera needs a new pipeline.
  std::unique_ptr<Pipeline> old;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!pipeline_) return;
    auto now = pipeline_->device->feed();
    if (!now || now->v4l2Device == pipeline_->feed->v4l2Device) return;
    teardownLocked(old);
  }
  old.reset();
  std::lock_guard<std::mutex> lock(mutex_);
  if (running_ && !pipeline_) rebuildLocked();
}

void CaptureSession::onFailure(uint64_t generation, const std::string& description) {
  std::unique_ptr<Pipeline> old;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!pipeline_ || pipeline_->generation != generation) return;
    Log("The camera %s stopped: %s", pipeline_->device->localizedName().c_str(), description.c_str());
    running_ = false;
    teardownLocked(old);
  }
}

void CaptureSession::onFrame(const VideoFrame& frame, const std::shared_ptr<void>& keepAlive) {
  frames_.fetch_add(1, std::memory_order_relaxed);
  std::vector<std::shared_ptr<FrameConsumer>> consumers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& weak : consumers_) {
      if (auto c = weak.lock()) consumers.push_back(std::move(c));
    }
  }
  for (auto& consumer : consumers) consumer->sessionDidOutputFrame(frame, keepAlive);
}

void CaptureSession::onFrameToRead(const VideoFrame& frame) {
  std::vector<std::shared_ptr<CaptureMetadataOutput>> outputs;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    outputs = outputs_;
  }
  if (outputs.empty()) return;
  framesRead_.fetch_add(1, std::memory_order_relaxed);
  for (auto& output : outputs) output->processFrame(frame);
}

void CaptureSession::addFrameConsumer(const std::shared_ptr<FrameConsumer>& consumer) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase_if(consumers_, [](const std::weak_ptr<FrameConsumer>& w) { return w.expired(); });
  consumers_.push_back(consumer);
}

void CaptureSession::removeFrameConsumer(const FrameConsumer* consumer) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase_if(consumers_, [consumer](const std::weak_ptr<FrameConsumer>& w) {
    auto c = w.lock();
    return !c || c.get() == consumer;
  });
}

}  // namespace platform::capture
