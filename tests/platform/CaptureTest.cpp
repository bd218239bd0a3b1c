// The capture platform without a display: QR pictures made and read, camera sources, the
// profile's camera keys, and a real pipeline reading codes off the main thread.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#define ZX_USE_UTF8
#include <ZXing/BitMatrix.h>
#include <ZXing/CharacterSet.h>
#include <ZXing/MultiFormatWriter.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "../support/MainLoop.h"
#include "platform/capture/CameraFeed.h"
#include "platform/capture/CaptureControl.h"
#include "platform/capture/CaptureDevice.h"
#include "platform/capture/CaptureMetadataOutput.h"
#include "platform/capture/CaptureSession.h"
#include "platform/capture/QRCodeReader.h"
#include "platform/device/DeviceProfile.h"
#include "platform/foundation/Dispatch.h"

namespace capture = platform::capture;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using testsupport::runUntil;

// A PPM file of one colour.
void writeSolidPicture(const fs::path& path, int width, int height, uint8_t r, uint8_t g, uint8_t b) {
  // The file is closed when the function returns, so the whole picture is on disk before a caller
  // opens it.
  std::ofstream out(path, std::ios::binary);
  // One byte a channel follows the single newline after 255, with no separators: an 8 × 4 picture
  // has 32 pixels and so 96 bytes of data.
  out << "P6\n" << width << " " << height << "\n255\n";
  for (int i = 0; i < width * height; ++i) out.put(char(r)).put(char(g)).put(char(b));
}

// A folder that lives as long as its test, and is removed also when a failed ASSERT leaves the
// test early.
struct TempFolder {
  // The process number keeps tests that run side by side in different processes apart, and the
  // clock's count keeps folders of one process apart. The member is initialised before the
  // constructor's body creates the folder.
  fs::path path =
      fs::temp_directory_path() / ("vindara-capture-" + std::to_string(::getpid()) + "-" +
                                   std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  TempFolder() { fs::create_directories(path); }
  ~TempFolder() {
    std::error_code ec;
    // The overload with an error code reports a failed removal in `ec` instead of throwing, which
    // a destructor must not do.
    fs::remove_all(path, ec);
  }
};

// The device profile: the built-in one with `cameras` (and `frameRate`, when one is given), its
// cameras loaded anew as at the program's start.
void useCameras(std::vector<platform::device::CameraProfile> cameras, double frameRate = 0) {
  // Starting from the built-in profile leaves the keys that a test does not set, such as the
  // camera authorization, at their usual values.
  auto profile = platform::device::DeviceProfile::builtIn();
  profile.cameras = std::move(cameras);
  // Zero stands for no rate given, so the built-in rate stays.
  if (frameRate > 0) profile.cameraFrameRate = frameRate;
  // The order matters: the reload is given no cameras and takes them from the profile that is
  // current by then.
  platform::device::Device::current().setProfile(profile);
  capture::CaptureDevice::reloadFromProfile();
}

// The back camera of a profile whose only camera it is, showing `source`.
std::shared_ptr<capture::CaptureDevice> backCameraShowing(const std::string& source, bool torch = true,
                                                          double frameRate = 0) {
  useCameras({{"back", source, torch}}, frameRate);
  return capture::CaptureDevice::cameraAtPosition(capture::CaptureDevicePosition::Back);
}

// Gives one entry for each code found. An entry without a value is a code that was found but holds
// no text, while an empty vector means that no code was found.
std::vector<std::optional<std::string>> read(const capture::Picture& p) {
  return capture::readQRCodes(p.pixels->data(), p.width, p.height, p.stride);
}

// A grey `width` × `height` frame with `inset` (a smaller picture) copied in at (x, y).
capture::Picture frameWith(const capture::Picture& inset, int width, int height, int x, int y) {
  // The inset must lie wholly inside the frame. A 100 × 100 inset at (641, 501) of a 1280 × 720
  // frame ends at (741, 601), which fits.
  capture::Picture p{width, height, width * 4, nullptr};
  // The product is taken in size_t, not int. The local pointer is what the rows are written
  // through; `p.pixels` stays null until the buffer is moved in at the end.
  auto pixels = std::make_shared<std::vector<uint8_t>>(size_t(p.stride) * height, uint8_t(0x80));
  // The two pictures have different strides, so the inset is copied row by row, four bytes a
  // pixel.
  for (int row = 0; row < inset.height; ++row)
    std::copy_n(inset.pixels->data() + size_t(row) * inset.stride, inset.width * 4,
                pixels->data() + size_t(y + row) * p.stride + size_t(x) * 4);
  p.pixels = std::move(pixels);
  return p;
}

// A code whose content is `characters` written in `charset` (each character one byte for
// ISO-8859-1; Unknown writes ISO-8859-1 without declaring it), 4 pixels a module, on white.
capture::Picture codeOf(const std::wstring& characters, ZXing::CharacterSet charset) {
  // The writer is used directly, not through qrCodePicture, because the tests need control of the
  // character set and of the raw bytes.
  ZXing::MultiFormatWriter writer(ZXing::BarcodeFormat::QRCode);
  if (charset != ZXing::CharacterSet::Unknown) writer.setEncoding(charset);
  // With no margin and no size asked for, the matrix has one cell a module. The white border and
  // the scaling are added below.
  auto matrix = writer.setMargin(0).encode(characters, 0, 0);
  // Four white modules go on each side, hence the 8. A code of 21 modules gives a side of (21 + 8)
  // * 4 = 116 pixels.
  int side = (matrix.width() + 8) * 4;
  capture::Picture p{side, side, side * 4, nullptr};
  auto pixels = std::make_shared<std::vector<uint8_t>>(size_t(p.stride) * side, uint8_t(255));
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      // Maps a pixel to its module. Pixels 0 to 15 give -4 to -1, the border; pixel 16 gives
      // module 0; in a code of 21 modules, pixel 99 gives 20, the last one, and pixel 100 gives
      // 21, in the border again.
      int mx = x / 4 - 4, my = y / 4 - 4;
      // The bounds are tested first, so `matrix.get` is not asked for a module in the border.
      // Three bytes are blackened, and the fourth of the pixel keeps its 255.
      if (mx >= 0 && my >= 0 && mx < matrix.width() && my < matrix.height() && matrix.get(mx, my))
        std::fill_n(pixels->data() + size_t(y) * p.stride + size_t(x) * 4, 3, uint8_t(0));
    }
  p.pixels = std::move(pixels);
  return p;
}

}  // namespace

// Texts go through qrCodePicture and back through the reader unchanged. The long text of 603 bytes
// ends differently from how it begins, so a cut at its end would show.
TEST(QRCodePictures, WhatTheWriterMakesTheReaderReads) {
  const std::string texts[] = {
      "hello",
      "https://example.com/path?query=1&b=\"quoted\"",
      "h\xC3\xA9llo \xE6\xBC\xA2\xE5\xAD\x97 \xF0\x9F\x98\x80",  // accents, CJK and a character outside the BMP
      std::string(600, 'x') + "end",
      "line one\nline two\ttab",
  };
  for (const auto& text : texts) {
    std::string error;
    // A null picture means failure, with the reason in `error`; otherwise the picture has exactly
    // the size asked for, whatever the size of the code in it.
    auto picture = capture::qrCodePicture(text, 1280, 720, &error);
    ASSERT_TRUE(picture) << error;
    EXPECT_EQ(picture->width, 1280);
    EXPECT_EQ(picture->height, 720);
    auto found = read(*picture);
    // Asserted rather than expected, since the next line takes the first entry and an empty result
    // has none.
    ASSERT_EQ(found.size(), 1u) << text;
    EXPECT_EQ(found[0], text);
  }
}

TEST(QRCodePictures, ASmallCodeInALargeFrameIsRead) {
  // Two pixels a module, the code 66 pixels wide, away from the middle.
  struct Case {
    // The places are the upper right, the lower left and the lower middle of three frame sizes.
    int width, height, x, y;
  } cases[] = {{1920, 1080, 1501, 121}, {1280, 960, 91, 701}, {1280, 720, 641, 501}};
  std::string error;
  // One small picture serves all the frames; frameWith copies it and leaves it as it is.
  auto small = capture::qrCodePicture("https://example.org/far-away", 100, 100, &error);
  ASSERT_TRUE(small) << error;
  for (const auto& c : cases) {
    auto found = read(frameWith(*small, c.width, c.height, c.x, c.y));
    ASSERT_EQ(found.size(), 1u) << c.width << "x" << c.height;
    EXPECT_EQ(found[0], "https://example.org/far-away");
  }
}

TEST(QRCodePictures, ACodeHoldsTextInItsCharacterSetOrBytesWithoutText) {
  // Makes one character of each value, which the writer turns into one byte: 0xc3 and 0xa9 become
  // two characters and then the two bytes that UTF-8 reads as a single é.
  auto bytes = [](std::initializer_list<int> values) {
    std::wstring w;
    for (int v : values) w += wchar_t(v);
    return w;
  };
  using CS = ZXing::CharacterSet;
  // A `text` of nullopt expects a code that is found but holds no text. The literal for the
  // ISO-8859-1 case is split before its "e" because a hex escape takes in all the hex digits that
  // follow, and "e" is one.
  struct Case {
    const char* what;
    std::wstring characters;
    CS charset;
    std::optional<std::string> text;
  } cases[] = {
      {"UTF-8 bytes, undeclared", bytes({'h', 0xc3, 0xa9, 'l', 'l', 'o'}), CS::Unknown, "h\xC3\xA9llo"},
      {"ISO-8859-1, the QR default", L"Gr\u00fc\u00dfe caf\u00e9", CS::Unknown,
       "Gr\xC3\xBC\xC3\x9F"
       "e caf\xC3\xA9"},
      {"ISO-8859-15, declared", L"caf\u00e9 \u20ac", CS::ISO8859_15, "caf\xC3\xA9 \xE2\x82\xAC"},
      {"Kanji", L"\u6f22\u5b57", CS::Shift_JIS, "\xE6\xBC\xA2\xE5\xAD\x97"},
      {"line feed and tab", L"one\ntwo\tthree\r\n", CS::Unknown, "one\ntwo\tthree\r\n"},
      {"binary payload", bytes({0x05, 0x2a, 0x4f, 0x74, 0x99, 0xbe, 0xe3, 0x08, 0x2d, 0x52}), CS::Unknown,
       std::nullopt},
      {"a NUL", bytes({'a', 'b', 0, 'c', 'd'}), CS::Unknown, std::nullopt},
      // Not UTF-8, and in no character set a text: a C1 control in ISO-8859-1, no character in Shift_JIS.
      {"bytes that read as no text", bytes({'a', 'b', 0x85, 'c', 'd'}), CS::Unknown, std::nullopt},
  };
  for (const auto& c : cases) {
    auto found = read(codeOf(c.characters, c.charset));
    // The code must be found even where no text is expected, so binary content does not look like
    // a picture without a code.
    ASSERT_EQ(found.size(), 1u) << c.what;
    // Two optionals are compared: an empty one equals only another empty one, so neither an empty
    // string nor garbled text passes for nullopt.
    EXPECT_EQ(found[0], c.text) << c.what;
  }
}

// Shows the two negative answers: an empty result for a picture without a code, and a null picture
// with a reason for a text that does not fit.
TEST(QRCodePictures, NoCodeInATestPictureAndTooMuchTextIsRefused) {
  std::string error;
  auto feed = capture::openCameraFeed("builtin:back", &error);
  ASSERT_TRUE(feed) << error;
  ASSERT_EQ(feed->pictures.size(), 1u);
  EXPECT_TRUE(read(feed->pictures[0]).empty());

  // The largest QR code holds 2953 bytes, so 8000 cannot be written at any picture size.
  EXPECT_FALSE(capture::qrCodePicture(std::string(8000, 'x'), 1280, 720, &error));
  EXPECT_FALSE(error.empty());
}

TEST(CameraSources, OpenOrExplainWhy) {
  TempFolder folder;
  // The files are written in the order b, a, c, so that pictures listed in the order of their
  // creation would fail the check of name order.
  writeSolidPicture(folder.path / "b.ppm", 8, 4, 0, 255, 0);
  writeSolidPicture(folder.path / "a.ppm", 8, 4, 255, 0, 0);
  writeSolidPicture(folder.path / "c.ppm", 4, 2, 0, 0, 255);
  std::ofstream(folder.path / "notes.txt") << "not a picture";
  fs::create_directories(folder.path / "empty");
  fs::create_directories(folder.path / "bad");
  std::ofstream(folder.path / "bad" / "broken.png") << "not a png";

  std::string error;
  // The folder also holds a text file and two subfolders. Three pictures in the feed mean that
  // these were passed over without failing the whole source.
  auto feed = capture::openCameraFeed(folder.path.string(), &error);
  ASSERT_TRUE(feed) << error;
  // In name order, in BGRx.
  ASSERT_EQ(feed->pictures.size(), 3u);
  // Blue comes first in a pixel, so the red a.ppm, written as 255, 0, 0, is expected as 0, 0, 255.
  auto first = [](const capture::Picture& p) { return std::vector<int>(p.pixels->begin(), p.pixels->begin() + 3); };
  EXPECT_EQ(first(feed->pictures[0]), (std::vector<int>{0, 0, 255}));
  EXPECT_EQ(first(feed->pictures[1]), (std::vector<int>{0, 255, 0}));
  EXPECT_EQ(first(feed->pictures[2]), (std::vector<int>{255, 0, 0}));
  // c.ppm is smaller than the other two: pictures of one folder keep their own sizes.
  EXPECT_EQ(feed->pictures[2].width, 4);

  // Each source must fail with a reason that holds `mentions`. For the folder "bad", that is the
  // name of the damaged picture in it, not merely the folder, so the user learns which file to
  // look at.
  struct Bad {
    std::string source;
    std::string mentions;
  } bad[] = {
      {(folder.path / "missing.png").string(), "missing.png"},
      {(folder.path / "bad" / "broken.png").string(), "broken.png"},
      {(folder.path / "bad").string(), "broken.png"},
      {(folder.path / "empty").string(), "holds no pictures"},
      {"v4l2:/dev/vindara-no-such-camera", "/dev/vindara-no-such-camera"},
  };
  for (const auto& b : bad) {
    // The string is shared by all the cases, so it is emptied lest the reason of the case before
    // satisfy the search.
    error.clear();
    EXPECT_FALSE(capture::openCameraFeed(b.source, &error)) << b.source;
    EXPECT_NE(error.find(b.mentions), std::string::npos) << error;
    // A reason is a single line, whatever the source.
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

TEST(CameraSources, AWebPPictureOpens) {
  // 8×4 pixels of pure green, lossless.
  const unsigned char webp[] = {0x52, 0x49, 0x46, 0x46, 0x1c, 0x00, 0x00, 0x00, 0x57, 0x45, 0x42, 0x50,
                                0x56, 0x50, 0x38, 0x4c, 0x0f, 0x00, 0x00, 0x00, 0x2f, 0x07, 0xc0, 0x00,
                                0x00, 0x07, 0xd0, 0xff, 0x88, 0xfe, 0x07, 0x22, 0xa2, 0xff, 0x01, 0x00};
  TempFolder folder;
  // The temporary stream is destroyed at the end of the statement, which closes the file before
  // the loop opens it.
  std::ofstream(folder.path / "green.webp", std::ios::binary).write(reinterpret_cast<const char*>(webp), sizeof webp);
  // The same picture is opened by its own name and through its folder, so the file type has to be
  // known both to the decoder and to the choice of files in a folder.
  for (const auto& source : {folder.path / "green.webp", folder.path}) {
    std::string error;
    auto feed = capture::openCameraFeed(source.string(), &error);
    ASSERT_TRUE(feed) << error;
    ASSERT_EQ(feed->pictures.size(), 1u);
    const auto& p = feed->pictures[0];
    EXPECT_EQ(p.width, 8);
    EXPECT_EQ(p.height, 4);
    EXPECT_EQ(std::vector<int>(p.pixels->begin(), p.pixels->begin() + 3), (std::vector<int>{0, 255, 0}));
  }
}

// Covers the values read, the defaults for keys left out (an "unspecified" position, no torch) and
// the refusal of bad values.
TEST(CameraProfileKeys, ReadOrRefused) {
  // The second argument is the folder that relative names start from: "pics" becomes "/base/pics",
  // while the absolute "/pictures/code.png" stays as it is.
  auto p = platform::device::DeviceProfile::fromJson(json{{"cameras",
                                                           {{{"position", "front"}, {"source", "pics"}},
                                                            {{"source", "v4l2:/dev/video0"}, {"torch", true}},
                                                            {{"source", "qr:https://example.com/a/b.png"}},
                                                            {{"source", "builtin:front"}},
                                                            {{"source", "/pictures/code.png"}}}},
                                                          {"cameraAuthorization", "denied"},
                                                          {"cameraFrameRate", 12.5}},
                                                     "/base");
  ASSERT_EQ(p.cameras.size(), 5u);
  EXPECT_EQ(p.cameras[0].position, "front");
  EXPECT_EQ(p.cameras[0].source, "/base/pics");
  EXPECT_FALSE(p.cameras[0].torch);
  EXPECT_EQ(p.cameras[1].position, "unspecified");
  EXPECT_EQ(p.cameras[1].source, "v4l2:/dev/video0");
  EXPECT_TRUE(p.cameras[1].torch);
  // Only file and folder names are taken relative to the profile's folder.
  EXPECT_EQ(p.cameras[2].source, "qr:https://example.com/a/b.png");
  EXPECT_EQ(p.cameras[3].source, "builtin:front");
  EXPECT_EQ(p.cameras[4].source, "/pictures/code.png");
  EXPECT_EQ(p.cameraAuthorization, "denied");
  EXPECT_EQ(p.cameraFrameRate, 12.5);

  auto builtIn = platform::device::DeviceProfile::builtIn();
  ASSERT_EQ(builtIn.cameras.size(), 2u);
  EXPECT_EQ(builtIn.cameras[0].position, "back");
  EXPECT_TRUE(builtIn.cameras[0].torch);
  EXPECT_EQ(builtIn.cameras[1].position, "front");
  EXPECT_EQ(builtIn.cameraAuthorization, "not-determined");

  // Each profile has one thing wrong: cameras that are no list, an unknown position, a missing
  // source, a torch that is no boolean, an authorization that is unknown or no string, and a frame
  // rate that is zero or no number.
  const json refused[] = {
      {{"cameras", "back"}},
      {{"cameras", {{{"position", "side"}, {"source", "x.png"}}}}},
      {{"cameras", {{{"position", "back"}}}}},
      {{"cameras", {{{"source", "x.png"}, {"torch", "yes"}}}}},
      {{"cameraAuthorization", "maybe"}},
      {{"cameraAuthorization", 3}},
      {{"cameraFrameRate", 0}},
      {{"cameraFrameRate", "fast"}},
  };
  for (const auto& profile : refused) {
    // A bad value refuses the profile as a whole with ProfileError, rather than being replaced by
    // a default.
    EXPECT_THROW(platform::device::DeviceProfile::fromJson(profile), platform::device::ProfileError) << profile.dump();
  }
}

namespace {

// Records every delivery of a metadata output and the thread it came on.
struct RecordingDelegate : capture::CaptureMetadataOutputObjectsDelegate {
  // Needs no lock: readingSession asks for delivery on the main queue, and the tests read the
  // texts on the main thread too.
  std::vector<std::string> texts;
  bool offMainThread = false;
  void captureOutputDidOutputMetadataObjectsFromConnection(
      const std::shared_ptr<capture::CaptureMetadataOutput>&,
      const std::vector<std::shared_ptr<capture::MetadataObject>>& objects,
      const std::shared_ptr<capture::CaptureConnection>&) override {
    // Once set, the flag stays set, so a single delivery on another thread is enough to show. It
    // is noted before the objects are looked at, so a delivery without any counts as well.
    offMainThread |= !platform::foundation::isMainThread();
    for (const auto& o : objects) {
      // Objects that are no codes, and codes without text, leave no entry.
      auto code = std::dynamic_pointer_cast<capture::MetadataMachineReadableCodeObject>(o);
      if (code && code->stringValue()) texts.push_back(*code->stringValue());
    }
  }
};

// Notes the threads that pictures arrive on.
struct ThreadRecorder : capture::FrameConsumer {
  // Needed here, unlike in the delegate: pictures arrive on other threads while the test reads the
  // fields on the main one.
  std::mutex mutex;
  bool onMain = false;
  int frames = 0;
  void sessionDidOutputFrame(const capture::VideoFrame&, const std::shared_ptr<void>&) override {
    std::lock_guard<std::mutex> lock(mutex);
    onMain |= platform::foundation::isMainThread();
    ++frames;
  }
};

// A session, not started, from a camera to a metadata output of some types that delivers to a
// recording delegate on the main queue; no session, and the reason, when the camera cannot be opened.
struct ReadingSession {
  // Null when the camera could not be opened, so callers assert on it before they use the output
  // or the delegate, which are then null as well.
  std::shared_ptr<capture::CaptureSession> session;
  std::shared_ptr<capture::CaptureMetadataOutput> output;
  std::shared_ptr<RecordingDelegate> delegate;
  std::string error;
};

ReadingSession readingSession(const std::shared_ptr<capture::CaptureDevice>& camera,
                              const std::vector<std::string>& types = {capture::AVMetadataObjectTypeQRCode}) {
  ReadingSession r;
  platform::foundation::Error error;
  // This is the step that can fail, so it comes before anything else is made, and its reason is
  // kept in `error`.
  auto input = capture::CaptureDeviceInput::initWithDevice(camera, &error);
  if (!input) {
    r.error = error.localizedDescription;
    return r;
  }
  r.session = capture::CaptureSession::init();
  r.session->addInput(input);
  r.output = capture::CaptureMetadataOutput::init();
  r.session->addOutput(r.output);
  // The result holds the delegate too, so the recorded texts can be read for as long as the caller
  // keeps the result.
  r.delegate = std::make_shared<RecordingDelegate>();
  r.output->setMetadataObjectsDelegate(r.delegate, &platform::foundation::DispatchQueue::main());
  r.output->setMetadataObjectTypes(types);
  return r;
}

}  // namespace

TEST(CaptureSessionPipeline, ReadsCodesOffTheMainThreadAndDeliversOnTheMainQueue) {
  // Both recorders ask isMainThread, so the thread that runs the test has to be marked before
  // anything is delivered.
  platform::foundation::markMainThread();
  auto camera = backCameraShowing("builtin:back");
  ASSERT_TRUE(camera);
  // The unknown type is left out of what the output keeps, without an error and without costing
  // the QR type.
  auto reading = readingSession(camera, {capture::AVMetadataObjectTypeQRCode, "org.example.unknown"});
  ASSERT_TRUE(reading.session) << reading.error;
  EXPECT_EQ(reading.output->metadataObjectTypes(), std::vector<std::string>{capture::AVMetadataObjectTypeQRCode});
  auto session = reading.session;
  auto delegate = reading.delegate;
  auto threads = std::make_shared<ThreadRecorder>();
  // Added before the start, so that the check of threads covers the first pictures too.
  session->addFrameConsumer(threads);

  session->startRunning();
  EXPECT_TRUE(session->isRunning());
  // Waiting for pictures gives the next check its meaning: the camera has shown something, and yet
  // no text came of it.
  ASSERT_TRUE(runUntil([&] { return session->framesDelivered() >= 3; })) << "no pictures from the camera";
  EXPECT_TRUE(delegate->texts.empty());

  std::string reason;
  // The source changes while the session runs, and the same pipeline must show the new picture
  // without a restart.
  ASSERT_TRUE(camera->setSource("qr:first code", &reason)) << reason;
  ASSERT_TRUE(runUntil([&] { return !delegate->texts.empty(); })) << "the code was not read";
  EXPECT_EQ(delegate->texts.front(), "first code");
  EXPECT_FALSE(delegate->offMainThread);
  {
    std::lock_guard<std::mutex> lock(threads->mutex);
    EXPECT_FALSE(threads->onMain) << "pictures must not be handled on the main thread";
  }

  // A camera that cannot be opened leaves what it showed, and a stopped session delivers nothing.
  EXPECT_FALSE(camera->setSource("/nonexistent/picture.png", &reason));
  EXPECT_EQ(camera->source(), "qr:first code");
  session->stopRunning();
  EXPECT_FALSE(session->isRunning());
  // Taken after the stop, to be compared at the end: the count must not move although the camera
  // has a new picture by then.
  uint64_t stopped = session->framesDelivered();
  // What the pipeline read before it stopped may still be on its way through the main queue.
  bool drained = false;
  // The main queue runs its work in order, so once this closure has run, deliveries queued before
  // it have run too. Clearing the texts sooner could let a late "first code" fail the last check.
  platform::foundation::DispatchQueue::main().async([&] { drained = true; });
  ASSERT_TRUE(runUntil([&] { return drained; }));
  delegate->texts.clear();
  ASSERT_TRUE(camera->setSource("qr:second code", &reason));
  // Another session on the same camera reads the new code: by then a stopped session that still
  // ran would have delivered pictures too.
  auto witness = readingSession(camera);
  ASSERT_TRUE(witness.session) << witness.error;
  witness.session->startRunning();
  ASSERT_TRUE(runUntil([&] { return !witness.delegate->texts.empty(); })) << "the new code was not read";
  EXPECT_EQ(witness.delegate->texts.front(), "second code");
  witness.session->stopRunning();
  EXPECT_EQ(session->framesDelivered(), stopped);
  EXPECT_TRUE(delegate->texts.empty());
}

TEST(CaptureSessionPipeline, AFolderLoopsInNameOrderAndInputsSwapInOneConfiguration) {
  platform::foundation::markMainThread();
  TempFolder folder;
  writeSolidPicture(folder.path / "1.ppm", 64, 32, 255, 0, 0);
  writeSolidPicture(folder.path / "2.ppm", 64, 32, 0, 255, 0);
  // The devices come in the order of the profile, the back camera first. At 60 pictures a second
  // the six waited for below take about a tenth of a second.
  useCameras({{"back", folder.path.string(), false}, {"front", "qr:front", false}}, 60);
  auto devices = capture::CaptureDevice::devicesWithMediaType(capture::AVMediaTypeVideo);
  ASSERT_EQ(devices.size(), 2u);

  // Keeps one number a picture, enough to tell the sources apart: 255 for the red picture, 0 for
  // the green one and 0xd0 for the QR picture.
  struct Colours : capture::FrameConsumer {
    std::mutex mutex;
    std::vector<int> red;  // the red value of each picture's first pixel
    void sessionDidOutputFrame(const capture::VideoFrame& f, const std::shared_ptr<void>&) override {
      std::lock_guard<std::mutex> lock(mutex);
      red.push_back(f.pixels[2]);
    }
    // Gives a copy made under the lock, so the test can look through it while further pictures
    // arrive.
    std::vector<int> seen() {
      std::lock_guard<std::mutex> lock(mutex);
      return red;
    }
  };
  auto colours = std::make_shared<Colours>();
  platform::foundation::Error error;
  auto session = capture::CaptureSession::init();
  session->addFrameConsumer(colours);
  session->addInput(capture::CaptureDeviceInput::initWithDevice(devices[0], &error));
  session->startRunning();
  // Six pictures are three rounds of the folder's two, so the loop back to the first is covered.
  ASSERT_TRUE(runUntil([&] { return colours->seen().size() >= 6; }));
  auto seen = colours->seen();
  // Compares neighbours only, so it does not matter which of the two pictures was seen first.
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_NE(seen[i], seen[i - 1]) << "pictures alternate";

  // The session goes on running. Removing and adding between begin and commit makes the swap one
  // change, with no state between them in which the session has no input.
  session->beginConfiguration();
  session->removeInput(session->inputs().front());
  session->addInput(capture::CaptureDeviceInput::initWithDevice(devices[1], &error));
  session->commitConfiguration();
  ASSERT_EQ(session->inputs().size(), 1u);
  EXPECT_EQ(session->inputs().front()->device(), devices[1]);
  // Counts what came before the swap was checked; pictures of the old camera may still follow, so
  // the wait asks for more than two new ones and looks at the newest.
  size_t before = colours->seen().size();
  // The QR picture is light grey at its corner: neither pure red nor pure green.
  ASSERT_TRUE(runUntil([&] {
    auto now = colours->seen();
    // The size is tested first, which also ensures that there is a last element to look at.
    return now.size() > before + 2 && now.back() == 0xd0;
  }));
  session->stopRunning();
}

// Reads the demo's own profile from the source tree, so a change there that breaks its camera
// shows here.
TEST(CaptureSessionPipeline, TheDemoProfileShowsItsCodeToTheBackCamera) {
  platform::foundation::markMainThread();
  // The path is joined from two string literals at compile time, so the macro must expand to a
  // literal.
  platform::device::Device::current().setProfile(
      platform::device::DeviceProfile::fromFile(VINDARA_SOURCE_DIR "/examples/demo/device.json"));
  capture::CaptureDevice::reloadFromProfile();
  auto reading = readingSession(capture::CaptureDevice::cameraAtPosition(capture::CaptureDevicePosition::Back));
  ASSERT_TRUE(reading.session) << reading.error;
  reading.session->startRunning();
  ASSERT_TRUE(runUntil([&] { return !reading.delegate->texts.empty(); })) << "the demo's code was not read";
  // This text is the content of the demo's code, so the two have to be changed together.
  EXPECT_EQ(reading.delegate->texts.front(), "Hello from the Vindara demo camera");
  reading.session->stopRunning();
}

namespace {

// The CRC-32 that PNG chunks carry, worked out bit by bit. The bytes are taken as unsigned char so
// that values from 0x80 up are not sign-extended into the upper bits. An empty string gives 0.
uint32_t crc32(const std::string& bytes) {
  uint32_t crc = 0xffffffffu;
  for (unsigned char c : bytes) {
    crc ^= c;
    // The mask is all ones when the lowest bit is set and 0 otherwise, so the polynomial is
    // applied without a branch: a `crc` of 1 becomes 0xedb88320, and one of 2 becomes 1.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// PNG stores its numbers with the highest byte first: 30000, which is 0x7530, becomes 00 00 75 30.
// The string is built from a list of characters, so its zero bytes are kept.
std::string bigEndian(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

// The start of a PNG of `width` × `height` 8-bit grey pixels: its header and a piece of its data.
std::string pngHeader(uint32_t width, uint32_t height) {
  // The length counts the body alone, while the checksum covers the kind and the body. A header's
  // body has 4 + 4 + 5 = 13 bytes.
  auto chunk = [](const std::string& kind, const std::string& body) {
    return bigEndian(uint32_t(body.size())) + kind + body + bigEndian(crc32(kind + body));
  };
  // The length is given because the literal holds zero bytes, at the first of which the string
  // would otherwise end.
  std::string ihdr = bigEndian(width) + bigEndian(height) + std::string("\x08\x00\x00\x00\x00", 5);
  // The data chunk comes last, so the final four bytes of the result are its checksum. A test that
  // damages a picture relies on this.
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", std::string("\x78\x9c\x00", 3));
}

}  // namespace

TEST(CameraSources, PicturesLargerThanACameraDeliversAreRefusedFromTheirHeader) {
  TempFolder folder;
  // Headers only: a picture is refused before anything of it is decoded.
  std::ofstream(folder.path / "huge.png", std::ios::binary) << pngHeader(30000, 30000);
  // One pixel wider than the widest picture accepted below, and small in all other respects, so
  // only the width can be the reason.
  std::ofstream(folder.path / "wide.ppm", std::ios::binary) << "P6\n8193 2\n255\n";
  // Both sides are below 8192, so it is the number of pixels that refuses this one: 8000 * 5001 =
  // 40,005,000.
  std::ofstream(folder.path / "many.ppm", std::ios::binary) << "P6\n8000 5001\n255\n";
  // The accepted side of the limit: exactly 8192 wide. This picture has all its pixels, since it
  // is really decoded.
  writeSolidPicture(folder.path / "widest.ppm", 8192, 1, 0, 0, 255);
  struct Case {
    std::string name;
    std::string size;
  } refused[] = {{"huge.png", "30000×30000"}, {"wide.ppm", "8193×2"}, {"many.ppm", "8000×5001"}};
  for (const auto& c : refused) {
    std::string source = (folder.path / c.name).string(), error;
    EXPECT_FALSE(capture::openCameraFeed(source, &error)) << c.name;
    EXPECT_NE(error.find(c.size + " pixels, more than a camera delivers"), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    std::string checked;
    // The check that opens nothing must agree with the opening, to the very words of the reason.
    EXPECT_FALSE(capture::checkCameraSource(source, &checked)) << c.name;
    EXPECT_EQ(checked, error);
  }
  std::string error;
  auto feed = capture::openCameraFeed((folder.path / "widest.ppm").string(), &error);
  ASSERT_TRUE(feed) << error;
  EXPECT_EQ(feed->pictures[0].width, 8192);
  EXPECT_TRUE(capture::checkCameraSource((folder.path / "widest.ppm").string(), &error)) << error;
}

// Opening a FIFO to read normally blocks until something opens it to write, so a source that is a
// FIFO has to be refused before it is opened that way.
TEST(CameraSources, AFifoNamedAsAPictureNeverWaits) {
  TempFolder folder;
  fs::path fifo = folder.path / "f.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(folder.path / "pictures");
  ASSERT_EQ(::mkfifo((folder.path / "pictures" / "g.png").c_str(), 0600), 0);
  struct Outcome {
    bool opened = false, checked = false, folderOpened = false;
    std::string error, checkError, folderError;
  };
  // The calls run on a thread of their own, so that the test can notice one that hangs. The
  // results come back by value, and the checks are made on the test's thread.
  auto outcome = std::async(std::launch::async, [&] {
    Outcome o;
    o.opened = capture::openCameraFeed(fifo.string(), &o.error) != nullptr;
    o.checked = capture::checkCameraSource(fifo.string(), &o.checkError);
    o.folderOpened = capture::openCameraFeed((folder.path / "pictures").string(), &o.folderError) != nullptr;
    return o;
  });
  if (outcome.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    // A writer lets a reader that waits go on, so that the test can end.
    for (const auto& f : {fifo, folder.path / "pictures" / "g.png"}) {
      // Without O_NONBLOCK this open would itself wait for a reader. With it, the open fails at
      // once when nobody waits; when a reader does, it is released and then meets the end of the
      // file.
      int fd = ::open(f.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
    // The worker uses `folder` and `fifo` by reference, so it must have ended before the test
    // returns and destroys them.
    outcome.wait();
    FAIL() << "opening a FIFO as a picture waits for a writer";
  }
  Outcome o = outcome.get();
  EXPECT_FALSE(o.opened);
  EXPECT_EQ(o.error, "The camera picture " + fifo.string() + " is not a regular file.");
  EXPECT_FALSE(o.checked);
  EXPECT_EQ(o.checkError, o.error);
  // Named directly, a FIFO is an error of its own; inside a folder it is passed over like any file
  // that is no picture, which leaves this folder with none.
  EXPECT_FALSE(o.folderOpened);
  EXPECT_NE(o.folderError.find("holds no pictures"), std::string::npos) << o.folderError;
}

TEST(CameraSources, TheControlChannelsPictureIsDecodedOnAWorkerThread) {
  platform::foundation::markMainThread();
  TempFolder folder;
  writeSolidPicture(folder.path / "red.ppm", 64, 32, 255, 0, 0);
  std::ofstream(folder.path / "huge.png", std::ios::binary) << pngHeader(30000, 30000);
  ASSERT_EQ(::mkfifo((folder.path / "f.png").c_str(), 0600), 0);
  auto camera = backCameraShowing("builtin:back");
  std::string error;
  // Opened first, so that the feed compared after the command is not null.
  ASSERT_TRUE(camera->openFeed(&error)) << error;

  std::string red = (folder.path / "red.ppm").string();
  // The "ok" means that the picture was accepted, not that it is shown yet. The feed changes
  // later, which the wait below sees.
  EXPECT_EQ(capture::cameraControlCommand({"back", "show", red}), "ok");
  EXPECT_EQ(camera->feed()->source, "builtin:back") << "the picture is not decoded on the calling thread";
  ASSERT_TRUE(runUntil([&] { return camera->feed()->source == red; })) << "the picture was not shown";
  EXPECT_EQ(camera->feed()->pictures[0].width, 64);

  // What can be told without decoding is answered at once; the camera keeps its picture.
  for (const auto& [name, reason] : {std::pair<std::string, std::string>{"f.png", "is not a regular file"},
                                     {"huge.png", "30000×30000 pixels"},
                                     {"missing.png", "No such file or directory"}}) {
    std::string answer = capture::cameraControlCommand({"back", "show", (folder.path / name).string()});
    // Finding the prefix at position 0 means that the answer starts with it; the reason is then
    // looked for anywhere in the text.
    EXPECT_EQ(answer.rfind("error The camera picture ", 0), 0u) << answer;
    EXPECT_NE(answer.find(reason), std::string::npos) << answer;
  }

  // A picture whose header is sound but whose pixels are missing fails on the worker: the camera
  // goes on showing, and naming, the picture it showed, and a preparation finds that picture.
  std::string damaged = pngHeader(64, 32);
  damaged.back() ^= 0xff;  // the pixel chunk's checksum
  std::ofstream(folder.path / "cut.png", std::ios::binary) << damaged;
  std::string cut = (folder.path / "cut.png").string();
  EXPECT_EQ(capture::cameraControlCommand({"back", "show", cut}), "ok");
  // The name changes as soon as the command is accepted, ahead of the picture. When the decoding
  // fails, it goes back to the picture still shown, which the wait below looks for.
  EXPECT_EQ(camera->source(), cut);
  ASSERT_TRUE(runUntil([&] { return camera->source() == red; })) << "the camera names the picture it cannot show";
  auto feed = camera->openFeed(&error);
  ASSERT_TRUE(feed) << error;
  EXPECT_EQ(feed->source, red);

  // A code to be drawn needs no file, so unlike a picture it is shown by the time the command
  // returns, with no wait before the checks.
  EXPECT_EQ(capture::cameraControlCommand({"back", "show", "qr:at once"}), "ok");
  EXPECT_EQ(camera->feed()->source, "qr:at once");
  EXPECT_EQ(camera->source(), "qr:at once");
}

TEST(CameraSources, CamerasOpenAheadSoThatAPreparationFindsThemDecoded) {
  platform::foundation::markMainThread();
  TempFolder folder;
  writeSolidPicture(folder.path / "green.ppm", 64, 32, 0, 255, 0);
  auto camera = backCameraShowing((folder.path / "green.ppm").string());
  capture::CaptureDevice::openCamerasAhead();
  // The feed is null until the picture has been decoded, so this waits for the end of the work
  // that openCamerasAhead began.
  ASSERT_TRUE(runUntil([&] { return camera->feed() != nullptr; }));
  // The preparation reads nothing: the picture was decoded ahead.
  fs::remove(folder.path / "green.ppm");
  platform::foundation::Error error;
  auto input = capture::CaptureDeviceInput::initWithDevice(camera, &error);
  ASSERT_TRUE(input) << error.localizedDescription;
  EXPECT_EQ(camera->feed()->pictures[0].width, 64);
}

TEST(CaptureSessionPipeline, APictureSlowToReadHoldsBackNeitherThePreviewNorTheCamera) {
  platform::foundation::markMainThread();
  // Grain all over a large picture: the reader searches it long for a code that is not there.
  TempFolder folder;
  {
    std::ofstream out(folder.path / "grain.ppm", std::ios::binary);
    out << "P6\n1920 1080\n255\n";
    uint32_t seed = 12345;
    // The top byte of a number sequence that wraps at 32 bits. The fixed seed gives the same
    // 6,220,800 bytes in each run, so the reader's work is the same too.
    for (int i = 0; i < 1920 * 1080 * 3; ++i) out.put(char((seed = seed * 1664525u + 1013904223u) >> 24));
  }
  // The high rate of 120 pictures a second makes the camera much faster than the reader, which is
  // what the comparison below depends on.
  auto camera = backCameraShowing((folder.path / "grain.ppm").string(), false, 120);
  ASSERT_TRUE(camera);
  auto reading = readingSession(camera);
  ASSERT_TRUE(reading.session) << reading.error;
  auto session = reading.session;
  auto delegate = reading.delegate;
  session->startRunning();
  // Two readings are let pass first, so that the start of the pipeline does not count. The waits
  // here have a longer limit because the readings are slow.
  ASSERT_TRUE(runUntil([&] { return session->framesRead() >= 2; }, 60)) << "the reader read nothing";
  uint64_t read0 = session->framesRead(), delivered0 = session->framesDelivered();
  ASSERT_TRUE(runUntil([&] { return session->framesRead() >= read0 + 6; }, 60)) << "the reader stopped";
  // Reading waits for no picture and no picture waits for reading: the preview had many more.
  uint64_t read = session->framesRead() - read0, delivered = session->framesDelivered() - delivered0;
  // Both counts are taken over the same span: for 6 pictures read, at least 12 must have been
  // delivered. If delivery waited for the reader, the two would be about equal.
  EXPECT_GE(delivered, 2 * read) << delivered << " pictures delivered while " << read << " were read";

  // The reader goes on with what the camera shows now, not with pictures queued meanwhile.
  std::string reason;
  ASSERT_TRUE(camera->setSource("qr:the newest picture", &reason)) << reason;
  ASSERT_TRUE(runUntil([&] { return !delegate->texts.empty(); }, 60)) << "the code was not read";
  EXPECT_EQ(delegate->texts.front(), "the newest picture");
  session->stopRunning();
}

namespace {

// Starts a session in a process where GStreamer has not started, with a registry it must build
// anew; ends the process with 0 when the start returned before the pipeline was built and
// pictures came later.
[[noreturn]] void startBeforeGStreamerIsReady(const std::string& registry) {
  // Must come before anything starts GStreamer, which reads the variable as it starts. The file
  // lies in a new folder and does not exist, so the plugins have to be scanned, which takes long
  // enough for the start to come first.
  setenv("GST_REGISTRY", registry.c_str(), 1);
  platform::foundation::markMainThread();
  platform::foundation::Error error;
  auto input = capture::CaptureDeviceInput::initWithDevice(backCameraShowing("builtin:back"), &error);
  auto session = capture::CaptureSession::init();
  session->addInput(input);
  session->startRunning();
  // GStreamer reads its plugins on a worker thread meanwhile: the pipeline is not built yet.
  bool deferred = session->isRunning() && capture::CaptureSession::livePipelines() == 0;
  bool delivered = runUntil([&] { return session->framesDelivered() > 0; }, 60);
  session->stopRunning();
  // The exit code is all that the parent process sees, so both results are joined in it.
  std::exit(deferred && delivered ? 0 : 1);
}

}  // namespace

TEST(CaptureSessionPipeline, AStartBeforeGStreamerIsReadyReturnsAtOnceAndBuildsThePipelineLater) {
  // In this style the child runs the test program afresh for this one test. A plain fork would
  // inherit a GStreamer already started by earlier tests, and the case could not arise.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempFolder folder;
  EXPECT_EXIT(startBeforeGStreamerIsReady((folder.path / "registry.bin").string()), ::testing::ExitedWithCode(0), "");
}
