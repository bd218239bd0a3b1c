/*
 * Shows camera pictures in a GTK drawing area, handing them from the session's streaming thread to
 * the main thread. The streaming side stores the newest picture under a mutex and queues a redraw;
 * GTK's draw signal then scales and paints whatever is stored. The session and the queued tasks
 * refer to the Impl weakly, so the layer must disconnect the raw pointer given to GTK before it
 * goes.
 */
#include "platform/capture/CaptureVideoPreviewLayer.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/foundation/Dispatch.h"
#include "platform/glib/GRef.h"

namespace platform::capture {

namespace {
std::atomic<size_t> gLiveLayers{0};
}  // namespace

// Receives the session's pictures on the streaming thread and draws the latest on the main thread.
struct CaptureVideoPreviewLayer::Impl : FrameConsumer {
  GtkWidget* area = nullptr;  // owned by the layer
  std::shared_ptr<CaptureConnection> connection = std::make_shared<CaptureConnection>();
  mutable std::mutex mutex;
  VideoFrame frame;
  std::shared_ptr<void> keepAlive;  // holds `frame`'s pixels
  std::string gravity = AVLayerVideoGravityResizeAspect;
  std::atomic<bool> redrawQueued{false};
  std::atomic<uint64_t> shown{0};
  std::weak_ptr<Impl> weakSelf;

  void sessionDidOutputFrame(const VideoFrame& f, const std::shared_ptr<void>& alive) override {
    // While the connection is disabled, new pictures are dropped but the last stored one is still
    // painted.
    if (!connection->isEnabled()) return;
    {
      std::lock_guard<std::mutex> lock(mutex);
      frame = f;
      keepAlive = alive;
    }
    // At most one task waits at a time: if three pictures arrive before it runs, the third is
    // drawn.
    if (redrawQueued.exchange(true)) return;
    foundation::DispatchQueue::main().async([weak = weakSelf] {
      auto self = weak.lock();
      if (!self) return;
      // Cleared before the draw reads `frame`, so a picture arriving after that read queues
      // another redraw.
      self->redrawQueued = false;
      if (self->area) gtk_widget_queue_draw(self->area);
    });
  }

  void draw(cairo_t* cr, int width, int height) {
    std::shared_ptr<void> alive;
    VideoFrame f;
    std::string g;
    {
      std::lock_guard<std::mutex> lock(mutex);
      // This reference keeps the pixels valid while painting without the lock, even if a newer
      // picture replaces `frame`.
      alive = keepAlive;
      f = frame;
      g = gravity;
    }
    if (!alive || f.width <= 0 || f.height <= 0) return;
    glib::GUnique<cairo_surface_t, cairo_surface_destroy> surface(cairo_image_surface_create_for_data(
        const_cast<uint8_t*>(f.pixels), CAIRO_FORMAT_RGB24, f.width, f.height, f.stride));
    // A 640x480 picture in a 320x480 area gives sx 0.5 and sy 1. AspectFill takes 1 and crops 160
    // at each side; Aspect takes 0.5 and leaves 120 above and below. Other gravities keep both
    // scales and stretch.
    double sx = double(width) / f.width, sy = double(height) / f.height;
    if (g == AVLayerVideoGravityResizeAspectFill) {
      sx = sy = std::max(sx, sy);
    } else if (g == AVLayerVideoGravityResizeAspect) {
      sx = sy = std::min(sx, sy);
    }
    cairo_save(cr);
    cairo_rectangle(cr, 0, 0, width, height);
    cairo_clip(cr);
    // Moved before scaling, so the centring offsets are in widget units.
    cairo_translate(cr, (width - f.width * sx) / 2, (height - f.height * sy) / 2);
    cairo_scale(cr, sx, sy);
    cairo_set_source_surface(cr, surface.get(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_FAST);
    cairo_paint(cr);
    cairo_restore(cr);
    // Counts paints, so repainting the same picture counts again.
    shown.fetch_add(1, std::memory_order_relaxed);
  }

  static gboolean onDraw(GtkWidget* widget, cairo_t* cr, gpointer data) {
    static_cast<Impl*>(data)->draw(cr, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget));
    return FALSE;
  }
};

CaptureVideoPreviewLayer::CaptureVideoPreviewLayer(std::shared_ptr<CaptureSession> session, std::shared_ptr<Impl> impl)
    : ui::Layer(impl->area), session_(std::move(session)), impl_(std::move(impl)) {
  ++gLiveLayers;
}

std::shared_ptr<CaptureVideoPreviewLayer> CaptureVideoPreviewLayer::initWithSession(
    const std::shared_ptr<CaptureSession>& session) {
  VDR_ASSERT_MAIN_THREAD();
  auto impl = std::make_shared<Impl>();
  // Set before the session gets the consumer, because the streaming thread copies it.
  impl->weakSelf = impl;
  impl->area = gtk_drawing_area_new();
  g_signal_connect(impl->area, "draw", G_CALLBACK(&Impl::onDraw), impl.get());
  auto layer = std::shared_ptr<CaptureVideoPreviewLayer>(new CaptureVideoPreviewLayer(session, impl));
  if (session) session->addFrameConsumer(impl);
  return layer;
}

CaptureVideoPreviewLayer::~CaptureVideoPreviewLayer() {
  if (session_) session_->removeFrameConsumer(impl_.get());
  g_signal_handlers_disconnect_by_data(impl_->area, impl_.get());
  // A task already queued may still lock the Impl; the null makes it skip the widget.
  impl_->area = nullptr;
  --gLiveLayers;
}

size_t CaptureVideoPreviewLayer::liveLayers() { return gLiveLayers.load(); }

std::string CaptureVideoPreviewLayer::videoGravity() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->gravity;
}

void CaptureVideoPreviewLayer::setVideoGravity(const std::string& gravity) {
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->gravity = gravity;
  }
  if (impl_->area) gtk_widget_queue_draw(impl_->area);
}

std::shared_ptr<CaptureConnection> CaptureVideoPreviewLayer::connection() const {
  // Inputs are checked at each call, so the result can change as they come and go.
  if (!session_ || session_->inputs().empty()) return nullptr;
  return impl_->connection;
}

uint64_t CaptureVideoPreviewLayer::picturesShown() const { return impl_->shown.load(); }

bool CaptureVideoPreviewLayer::hasPicture() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // Stays true after the pictures stop, since the last one is kept.
  return impl_->keepAlive != nullptr;
}

}  // namespace platform::capture
