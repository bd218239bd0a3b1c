/*
 * Turns a camera source text into a feed: made pictures for "builtin:" and "qr:", a device path
 * for "v4l2:", and otherwise the decoded pictures of a folder or a single file. Every picture ends
 * up in the same layout, four bytes a pixel in the order blue, green, red, unused, with rows of
 * width * 4 bytes, filled in a fresh buffer that is then handed to the Picture. openCameraFeed
 * does the full work, while checkCameraSource looks at a file's header only; both pass through
 * decodePicture, which enforces the size limits. Failures return nothing and leave the reason in
 * the error text.
 */
#include "platform/capture/CameraFeed.h"

#define ZX_USE_UTF8
#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>
#include <cairo.h>
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/foundation/RegularFile.h"
#include "platform/foundation/Text.h"
#include "platform/glib/GRef.h"

namespace platform::capture {
namespace {

namespace fs = std::filesystem;

// The size of the pictures made here, for both "builtin:" and "qr:" sources.
constexpr int kTestWidth = 1280;
constexpr int kTestHeight = 720;

// Sets the geometry only; the caller must still attach a buffer of stride * height bytes. A width
// of 1280 gives a stride of 5120.
Picture blankPicture(int width, int height) {
  Picture p;
  p.width = width;
  p.height = height;
  p.stride = width * 4;
  return p;
}

// BGRx from a pixbuf (RGB or RGBA; alpha over white).
Picture fromPixbuf(GdkPixbuf* pixbuf) {
  int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
  int channels = gdk_pixbuf_get_n_channels(pixbuf), rowstride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* src = gdk_pixbuf_read_pixels(pixbuf);
  Picture p = blankPicture(width, height);
  auto pixels = std::make_shared<std::vector<uint8_t>>(size_t(p.stride) * height);
  for (int y = 0; y < height; ++y) {
    // Source rows may be padded, so each row is found through the pixbuf's own rowstride and not
    // through width * channels.
    const guchar* in = src + size_t(y) * rowstride;
    uint8_t* out = pixels->data() + size_t(y) * p.stride;
    for (int x = 0; x < width; ++x, in += channels, out += 4) {
      unsigned a = channels == 4 ? in[3] : 255;
      // Blends the colour over white: c = 100 with a = 128 gives (12800 + 255 * 127) / 255 = 177.
      // With a = 255 the colour is unchanged.
      auto over = [a](unsigned c) { return uint8_t((c * a + 255 * (255 - a)) / 255); };
      // The pixbuf stores red first and the output blue first, so the outer two channels change
      // places.
      out[0] = over(in[2]);
      out[1] = over(in[1]);
      out[2] = over(in[0]);
      out[3] = 255;
    }
  }
  p.pixels = std::move(pixels);
  return p;
}

// Sizes a camera can deliver. A picture file says its size in its header: a larger one is refused
// before it is decoded.
constexpr int kMaxPictureSide = 8192;
// Needed beside the side limit: 8192×8192 passes that one but has about 67 million pixels. At four
// bytes each, this limit keeps one picture to 160 MB.
constexpr long long kMaxPicturePixels = 40'000'000;
constexpr size_t kMaxPictureFileBytes = 256u << 20;
// The decoded pictures of one folder together.
constexpr size_t kMaxFeedBytes = 1024u << 20;

std::string sizeRefusal(int width, int height) {
  return "it is " + std::to_string(width) + "×" + std::to_string(height) +
         " pixels, more than a camera delivers (at most " + std::to_string(kMaxPictureSide) + " a side and " +
         std::to_string(kMaxPicturePixels / 1'000'000) + " million pixels)";
}

// Reads a picture's size from its header and, unless `sizeOnly`, decodes it. Refuses a picture
// larger than a camera delivers before the loader makes room for its pixels.
glib::GRef<GdkPixbuf> decodePicture(const std::string& bytes, bool sizeOnly, int* width, int* height,
                                    std::string* error) {
  // Filled by the signal handler during a write and read by the loop after it; `seen` tells a
  // header that was read from one that never came.
  struct Header {
    bool sizeOnly;
    int width = 0, height = 0;
    bool seen = false, refused = false;
  } header{sizeOnly};
  auto loader = glib::GRef<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
  // The loader emits this signal as soon as it knows the picture's size, before it allocates the
  // pixels. The lambda captures nothing, as a C callback requires, and gets the header through
  // `data`.
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(+[](GdkPixbufLoader* l, int w, int h, gpointer data) {
                     auto* header = static_cast<Header*>(data);
                     header->seen = true;
                     header->width = w;
                     header->height = h;
                     header->refused = w > kMaxPictureSide || h > kMaxPictureSide ||
                                       static_cast<long long>(w) * h > kMaxPicturePixels;
                     // A size of 0×0 makes the loader stop without decoding.
                     if (header->refused || header->sizeOnly) gdk_pixbuf_loader_set_size(l, 0, 0);
                   }),
                   &header);
  glib::GErrorPtr failure;
  // In pieces, so that nothing more is handed over once the header has been read.
  constexpr size_t kPiece = 64 * 1024;
  bool written = true;
  // A file of 200,000 bytes goes in as three pieces of 65,536 and one of 3,392. The loop ends
  // early on a failed write, on a refused size, or once the size is known and nothing more is
  // wanted.
  for (size_t at = 0; at < bytes.size() && written && !(header.seen && (header.refused || sizeOnly)); at += kPiece) {
    size_t n = std::min(kPiece, bytes.size() - at);
    written =
        gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data() + at), n, failure.out());
  }
  glib::GErrorPtr closing;
  // A loader must be closed before its last reference goes. Closing also reports data that ended
  // too soon, which the writes alone may not show.
  bool closed = gdk_pixbuf_loader_close(loader.get(), closing.out());
  // The handler holds a pointer to the local `header`, so it is taken off before that goes out of
  // scope.
  g_signal_handlers_disconnect_by_data(loader.get(), &header);
  *width = header.width;
  *height = header.height;
  // Tested before the loader's own errors: stopping early can make the write or the close fail
  // too, and the size is the reason worth telling.
  if (header.refused) {
    *error = sizeRefusal(header.width, header.height);
    return {};
  }
  // Success for a size-only call also returns an empty reference, with `error` untouched. Such a
  // caller must judge by the size and the error text.
  if (sizeOnly && header.seen) return {};
  if (!written || !closed || !header.seen) {
    *error = !written ? failure.message("not a picture") : closing.message("not a picture");
    return {};
  }
  // The loader owns the pixbuf it returns, so a reference of our own is taken to outlive it.
  auto pixbuf = glib::GRef<GdkPixbuf>::ref(gdk_pixbuf_loader_get_pixbuf(loader.get()));
  if (!pixbuf) *error = "not a picture";
  return pixbuf;
}

std::optional<Picture> loadImage(const std::string& path, std::string* error) {
  std::string reason;
  auto bytes = foundation::readRegularFile(path, kMaxPictureFileBytes, &reason);
  if (!bytes) {
    *error = "The camera picture " + path + " " + reason + ".";
    return std::nullopt;
  }
  int width = 0, height = 0;
  auto raw = decodePicture(*bytes, false, &width, &height, &reason);
  if (!raw) {
    *error = "The camera picture " + path + " cannot be opened: " + reason + ".";
    return std::nullopt;
  }
  // Pictures carry their orientation tag applied, as a camera would deliver them.
  auto pixbuf = glib::GRef<GdkPixbuf>::adopt(gdk_pixbuf_apply_embedded_orientation(raw.get()));
  return fromPixbuf(pixbuf.get());
}

// A test picture without a code: a gradient, colour bars and the camera's name.
Picture testPicture(const std::string& name) {
  Picture p = blankPicture(kTestWidth, kTestHeight);
  auto pixels = std::make_shared<std::vector<uint8_t>>(size_t(p.stride) * p.height);
  // Cairo draws straight into the vector's memory. Its RGB24 format is a 32-bit word with an
  // unused top byte, which on a little-endian machine is the blue, green, red, unused order of the
  // other pictures.
  glib::GUnique<cairo_surface_t, cairo_surface_destroy> surface(
      cairo_image_surface_create_for_data(pixels->data(), CAIRO_FORMAT_RGB24, p.width, p.height, p.stride));
  glib::GUnique<cairo_t, cairo_destroy> context(cairo_create(surface.get()));
  cairo_t* cr = context.get();
  bool front = name == "front";
  glib::GUnique<cairo_pattern_t, cairo_pattern_destroy> owned(cairo_pattern_create_linear(0, 0, 0, p.height));
  cairo_pattern_t* gradient = owned.get();
  cairo_pattern_add_color_stop_rgb(gradient, 0, front ? 0.15 : 0.10, front ? 0.35 : 0.20, front ? 0.20 : 0.40);
  cairo_pattern_add_color_stop_rgb(gradient, 1, front ? 0.05 : 0.02, front ? 0.15 : 0.05, front ? 0.08 : 0.15);
  cairo_set_source(cr, gradient);
  cairo_paint(cr);
  const double bars[][3] = {{0.75, 0.75, 0.75}, {0.75, 0.75, 0}, {0, 0.75, 0.75}, {0, 0.75, 0},
                            {0.75, 0, 0.75},    {0.75, 0, 0},    {0, 0, 0.75}};
  // Kept as a fraction, 1280 / 7 = 182.86, so that the seven bars together span the full width.
  double barWidth = p.width / 7.0;
  for (int i = 0; i < 7; ++i) {
    cairo_set_source_rgb(cr, bars[i][0], bars[i][1], bars[i][2]);
    cairo_rectangle(cr, i * barWidth, p.height * 0.62, barWidth, p.height * 0.12);
    cairo_fill(cr);
  }
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 64);
  std::string label = front ? "Front camera" : name == "back" ? "Back camera" : "Camera " + name;
  cairo_text_extents_t extents;
  cairo_text_extents(cr, label.c_str(), &extents);
  // Centres the ink and not the pen position: with a width of 400 and a bearing of 5 the pen
  // starts at 435 and the ink at 440, leaving 440 on each side.
  cairo_move_to(cr, (p.width - extents.width) / 2 - extents.x_bearing, p.height * 0.4);
  cairo_show_text(cr, label.c_str());
  // The context is released and the surface flushed so that all drawing has reached the buffer
  // before it is handed on. Moving the shared pointer does not move the bytes the surface still
  // points to.
  context.reset();
  cairo_surface_flush(surface.get());
  p.pixels = std::move(pixels);
  return p;
}

// Judges by the ending alone, in either case, so "A.JPG" counts; whether it really is a picture
// shows when it is decoded.
bool isImageName(const fs::path& path) {
  std::string ext = foundation::asciiLowercase(path.extension().string());
  for (const char* known : {".png", ".jpg", ".jpeg", ".gif", ".bmp", ".pnm", ".ppm", ".pgm", ".tif", ".tiff", ".webp",
                            ".heic", ".heif", ".avif", ".svg", ".ico"}) {
    if (ext == known) return true;
  }
  return false;
}

}  // namespace

std::shared_ptr<const CameraFeed> pictureFeed(const std::string& source, Picture picture) {
  auto feed = std::make_shared<CameraFeed>();
  feed->source = source;
  feed->pictures.push_back(std::move(picture));
  return feed;
}

std::shared_ptr<const CameraFeed> openCameraFeed(const std::string& source, std::string* error) {
  auto feed = std::make_shared<CameraFeed>();
  feed->source = source;
  // Prefixes are tested before the file system, so a file called "qr:x" has to be given as
  // "./qr:x" to be opened as a picture.
  if (source.rfind("builtin:", 0) == 0) {
    feed->pictures.push_back(testPicture(source.substr(8)));
    return feed;
  }
  if (source.rfind("qr:", 0) == 0) {
    auto picture = qrCodePicture(source.substr(3), kTestWidth, kTestHeight, error);
    if (!picture) return nullptr;
    feed->pictures.push_back(std::move(*picture));
    return feed;
  }
  if (source.rfind("v4l2:", 0) == 0) {
    std::string device = source.substr(5);
    // Opened and closed at once, only to find out now whether the device can be opened for reading
    // and writing; the feed keeps just its path.
    int fd = ::open(device.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      *error = "The camera " + device + " cannot be opened: " + std::strerror(errno) + ".";
      return nullptr;
    }
    ::close(fd);
    feed->v4l2Device = device;
    return feed;
  }
  std::error_code ec;
  fs::path path(source);
  // A path that cannot be examined also counts as no folder and goes on to loadImage, which
  // reports the reason.
  if (fs::is_directory(path, ec)) {
    std::vector<fs::path> names;
    for (const auto& entry : fs::directory_iterator(path, ec)) {
      if (entry.is_regular_file(ec) && isImageName(entry.path())) names.push_back(entry.path());
    }
    // Directory order is unspecified, so sorting fixes the order of the pictures. It compares
    // characters, not numbers: "10.png" comes before "2.png".
    std::sort(names.begin(), names.end());
    size_t total = 0;
    for (const auto& name : names) {
      auto picture = loadImage(name.string(), error);
      // One picture that fails to load fails the whole folder, with that picture's message.
      if (!picture) return nullptr;
      // Counts decoded bytes, not file sizes: a 3840×2160 picture takes 33,177,600, so 32 of them
      // fit in the limit and the 33rd is refused.
      total += size_t(picture->stride) * picture->height;
      if (total > kMaxFeedBytes) {
        *error = "The camera folder " + source + " holds more pictures than a camera holds: over " +
                 std::to_string(kMaxFeedBytes >> 20) + " MiB decoded.";
        return nullptr;
      }
      feed->pictures.push_back(std::move(*picture));
    }
    if (feed->pictures.empty()) {
      *error = "The camera folder " + source + " holds no pictures.";
      return nullptr;
    }
    return feed;
  }
  auto picture = loadImage(source, error);
  if (!picture) return nullptr;
  feed->pictures.push_back(std::move(*picture));
  return feed;
}

bool checkCameraSource(const std::string& source, std::string* error) {
  if (isMadeSource(source)) return true;
  std::error_code ec;
  // A folder passes without a look inside; an empty one or a bad picture in it is reported by
  // openCameraFeed.
  if (fs::is_directory(source, ec)) return true;
  std::string reason;
  auto bytes = foundation::readRegularFile(source, kMaxPictureFileBytes, &reason);
  if (!bytes) {
    *error = "The camera picture " + source + " " + reason + ".";
    return false;
  }
  int width = 0, height = 0;
  // The returned reference is ignored because it is empty on success too; the size and `reason`
  // carry the result.
  decodePicture(*bytes, true, &width, &height, &reason);
  if (width <= 0 || height <= 0 || !reason.empty()) {
    *error = "The camera picture " + source + " cannot be opened: " + (reason.empty() ? "not a picture" : reason) + ".";
    return false;
  }
  return true;
}

std::optional<Picture> qrCodePicture(const std::string& text, int width, int height, std::string* error) {
  ZXing::BitMatrix matrix;
  try {
    // With no margin and no requested size the matrix has one cell for each module; scaling and
    // the quiet zone are done below.
    matrix = ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode)
                 .setEncoding(ZXing::CharacterSet::UTF8)
                 .setMargin(0)
                 .encode(text, 0, 0);
  } catch (const std::exception& e) {
    *error = std::string("no QR code holds this text: ") + e.what();
    return std::nullopt;
  }
  Picture p = blankPicture(width, height);
  // Fills the whole picture light grey, which stays visible around the white square of the code.
  auto pixels = std::make_shared<std::vector<uint8_t>>(size_t(p.stride) * height, uint8_t(0xd0));
  int modules = matrix.width() + 8;  // four modules of quiet zone on each side
  // The largest whole number of pixels per module that keeps the code within three quarters of the
  // shorter side. At 1280×720 a code of 21 modules gives 29 with its quiet zone, 540 / 29 = 18
  // pixels each, a side of 522, and left and top of 379 and 99.
  int module = std::min(width, height) * 3 / 4 / modules;
  if (module < 1) {
    *error = "the picture is too small for this QR code";
    return std::nullopt;
  }
  int side = module * modules;
  int left = (width - side) / 2, top = (height - side) / 2;
  for (int y = 0; y < side; ++y) {
    uint8_t* row = pixels->data() + size_t(top + y) * p.stride + size_t(left) * 4;
    // Shifts by the quiet zone, so that the first four modules become -4 to -1: at 18 pixels a
    // module, row 71 gives -1 and row 72 gives 0.
    int my = y / module - 4;
    for (int x = 0; x < side; ++x) {
      int mx = x / module - 4;
      // The bounds are tested before matrix.get, so the quiet zone comes out white without reading
      // outside the matrix.
      bool dark = mx >= 0 && my >= 0 && mx < matrix.width() && my < matrix.height() && matrix.get(mx, my);
      uint8_t v = dark ? 0 : 255;
      row[x * 4] = row[x * 4 + 1] = row[x * 4 + 2] = v;
      row[x * 4 + 3] = 255;
    }
  }
  p.pixels = std::move(pixels);
  return p;
}

}  // namespace platform::capture
