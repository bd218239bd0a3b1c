// What a camera shows: a loop of pictures (an image, a folder of images, a built-in test
// picture, a generated QR code) or a real V4L2 camera. Pictures are held once, in BGRx.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::capture {

// One picture: width × height pixels of 4 bytes (blue, green, red, unused), rows `stride` apart.
struct Picture {
  int width = 0;
  int height = 0;
  int stride = 0;
  std::shared_ptr<const std::vector<uint8_t>> pixels;
};

struct CameraFeed {
  std::string source;             // as the profile or the control channel gave it
  std::vector<Picture> pictures;  // shown in order, looping; empty for a V4L2 camera
  std::string v4l2Device;         // "/dev/videoN" for a real camera
};

// Opens a camera source: an image file, a folder of images (name order), "v4l2:/dev/videoN",
// "qr:TEXT" (a 1280×720 picture of a QR code holding TEXT) or "builtin:<name>" (a test picture
// without a code). None with a reason when it cannot be opened.
// A picture is a regular file of at most 8192 pixels a side and 40 million pixels; its size is read
// from its header before it is decoded.
std::shared_ptr<const CameraFeed> openCameraFeed(const std::string& source, std::string* error);

// Whether a source is made rather than read from a file or folder: "qr:", "builtin:", "v4l2:".
inline bool isMadeSource(const std::string& source) {
  return source.rfind("qr:", 0) == 0 || source.rfind("builtin:", 0) == 0 || source.rfind("v4l2:", 0) == 0;
}

// What can be told about a source without decoding it: a picture file is a regular file with a
// picture header of a size a camera delivers. False with a reason (one line) otherwise.
bool checkCameraSource(const std::string& source, std::string* error);

// A feed that shows one picture.
std::shared_ptr<const CameraFeed> pictureFeed(const std::string& source, Picture picture);

// A picture of `width` × `height`, light grey, with a QR code holding `text` (UTF-8) in its middle.
// None with a reason when the text does not fit a QR code.
std::optional<Picture> qrCodePicture(const std::string& text, int width, int height, std::string* error);

}  // namespace platform::capture
