// How many QR codes the scanner reads in camera-like pictures, beside ZXing with its default
// options (formats limited to QR codes) on the same pictures, and what one picture costs.
//
// The pictures are made once with ImageMagick (`convert`) into a folder and reused: codes of
// several versions, each placed at its own size in a frame of 1280×720, 1280×960 and 1920×1080 on
// a cluttered background: clean, tiny, rotated, upside down, in perspective, blurred, noisy, low in
// contrast, unevenly lit, and printed on paper and photographed (tilted, soft, grainy, as a JPEG).
// Frames without a code count in the times only. Decoding runs on this thread.
//
//   qr_read_bench [--pictures DIR] [--rounds N] [--misses]
//
// --pictures: where the pictures are kept (default: qr-read-pictures beside the program);
// --rounds: how often each picture is decoded for the times (default 3);
// --misses: name every picture that either reader missed (standard error).
#define ZX_USE_UTF8
#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>
#include <ZXing/ReadBarcode.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/capture/CameraFeed.h"
#include "platform/capture/QRCodeReader.h"

namespace capture = platform::capture;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Changes whenever the pictures below change, so that an old set is made anew.
constexpr const char* kSetVersion = "set-3";

struct FrameSize {
  int width, height;
};
constexpr FrameSize kSizes[] = {{1280, 720}, {1280, 960}, {1920, 1080}};

// What is done to the code (`code`, on the code with its quiet zone, white around it) and to the
// whole frame after the code is placed (`frame`), in ImageMagick's words; `module` is the size of
// one module in pixels; `jpeg` writes the frame as a JPEG of that quality.
struct Variant {
  const char* name;
  int module;
  std::function<std::string(int side)> code;
  std::string frame;
  int jpeg = 0;
};

std::string perspective(int side, double a, double b, double c, double d) {
  double s = side;
  std::ostringstream out;
  out << "-virtual-pixel white -distort Perspective '0,0 " << a * s << "," << b * s << "  " << s << ",0 " << s * (1 - c)
      << "," << d * s << "  " << s << "," << s << " " << s << "," << s << "  0," << s << " 0," << s << "'";
  return out.str();
}

const std::vector<Variant>& variants() {
  static const std::vector<Variant> list = {
      {"clean", 3, [](int) { return std::string(); }, ""},
      {"large", 8, [](int) { return std::string(); }, ""},
      {"tiny", 2, [](int) { return std::string(); }, ""},
      {"rotated 20°", 3, [](int) { return std::string("-background white -rotate 20"); }, ""},
      {"rotated 45°", 4, [](int) { return std::string("-background white -rotate 45"); }, ""},
      {"upside down", 3, [](int) { return std::string("-rotate 180"); }, ""},
      {"perspective", 4, [](int side) { return perspective(side, 0.14, 0.06, 0.10, 0.02); }, ""},
      {"blurred", 4, [](int) { return std::string("-blur 0x1.3"); }, ""},
      {"very blurred", 6, [](int) { return std::string("-blur 0x2.4"); }, ""},
      {"noisy", 3, [](int) { return std::string(); }, "-attenuate 1.2 +noise Gaussian"},
      {"low contrast", 3, [](int) { return std::string("+level 40%,68%"); }, ""},
      {"dim, uneven light", 4, [](int) { return std::string(); },
       "( -size %Wx%H radial-gradient:gray90-gray25 ) -compose multiply -composite -compose over"},
      {"printed and photographed", 4,
       [](int side) {
         return "+level 12%,92% -colorspace sRGB -channel B -evaluate multiply 0.86 +channel " +
                perspective(side, 0.08, 0.05, 0.05, 0.0) + " -background white -rotate 8 -blur 0x1.1";
       },
       "( -size %Wx%H radial-gradient:gray98-gray55 ) -compose multiply -composite -compose over "
       "-attenuate 0.7 +noise Gaussian",
       55},
  };
  return list;
}

// Texts of growing length (QR versions about 2 to 20); each picture's text is made unique.
std::string textFor(int length, int index) {
  std::string text = "https://example.org/t/" + std::to_string(index) + "?q=";
  const char* words = "camera-frame-reads-codes-of-every-size-";
  while (int(text.size()) < length) text += words[text.size() % strlen(words)];
  return text;
}
constexpr int kLengths[] = {24, 70, 150, 320, 600};

// Quotes a word for the shell.
std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

// The code with four modules of quiet zone, one pixel a module, as a PGM file.
bool writeCode(const std::string& text, int ecc, const fs::path& path, int* modules) {
  auto matrix = ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode).setEccLevel(ecc).setMargin(0).encode(text, 0, 0);
  int side = matrix.width() + 8;
  std::ofstream out(path, std::ios::binary);
  out << "P5\n" << side << " " << side << "\n255\n";
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      int mx = x - 4, my = y - 4;
      bool dark = mx >= 0 && my >= 0 && mx < matrix.width() && my < matrix.height() && matrix.get(mx, my);
      out.put(char(dark ? 0 : 255));
    }
  *modules = side;
  return bool(out);
}

struct Picture {
  std::string name;
  std::string text;  // empty: no code
  fs::path path;
};

// Small deterministic numbers for positions and clutter.
struct Lcg {
  uint32_t s;
  double next() {
    s = s * 1664525u + 1013904223u;
    return double(s >> 8) / double(1u << 24);
  }
};

// The background: a soft gradient with a few dark shapes and some grain.
std::string background(FrameSize size, Lcg& rng) {
  std::ostringstream out;
  out << "-size " << size.width << "x" << size.height << " gradient:'#8f897c'-'#5d5a52' -fill '#2b2a28'";
  for (int i = 0; i < 6; ++i) {
    int x = int(rng.next() * size.width), y = int(rng.next() * size.height), w = 20 + int(rng.next() * 160);
    if (i % 2)
      out << " -draw 'rectangle " << x << "," << y << " " << x + w << "," << y + w / 2 << "'";
    else
      out << " -draw 'circle " << x << "," << y << " " << x + w / 3 << "," << y << "'";
  }
  out << " -fill '#d8d2c4' -draw 'rectangle " << int(rng.next() * size.width) << ",0 " << int(rng.next() * size.width)
      << "," << size.height / 5 << "'";
  out << " -attenuate 0.25 +noise Gaussian";
  return out.str();
}

// Runs ImageMagick commands, four at a time; ends the program when one fails.
void runAll(const std::vector<std::string>& commands) {
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i)
    workers.emplace_back([&] {
      for (size_t k; (k = next++) < commands.size() && !failed;) {
        if (std::system(("MAGICK_THREAD_LIMIT=1 " + commands[k]).c_str()) != 0) {
          fprintf(stderr, "qr_read_bench: ImageMagick failed: %s\n", commands[k].c_str());
          failed = true;
        }
      }
    });
  for (auto& w : workers) w.join();
  if (failed) exit(1);
}

std::vector<Picture> makePictures(const fs::path& folder, FrameSize size) {
  fs::path dir = folder / kSetVersion / (std::to_string(size.width) + "x" + std::to_string(size.height));
  fs::create_directories(dir);
  Lcg rng{uint32_t(size.width * 31 + size.height)};
  // Three backgrounds, made first; each picture places its code on one of them.
  constexpr int kBackgrounds = 3;
  std::vector<std::string> commands;
  std::vector<fs::path> backgrounds;
  for (int i = 0; i < kBackgrounds; ++i) {
    backgrounds.push_back(dir / ("background-" + std::to_string(i) + ".png"));
    std::string make =
        "convert " + background(size, rng) + " -define png:compression-level=1 " + quoted(backgrounds.back().string());
    if (!fs::exists(backgrounds.back())) commands.push_back(make);
  }
  runAll(commands);
  commands.clear();

  std::vector<Picture> pictures;
  int index = 0;
  for (const auto& variant : variants()) {
    for (int li = 0; li < int(std::size(kLengths)); ++li, ++index) {
      Picture p;
      p.name = std::string(variant.name) + ", " + std::to_string(kLengths[li]) + " characters";
      p.text = textFor(kLengths[li], index);
      p.path = dir / ("code-" + std::to_string(index) + (variant.jpeg ? ".jpg" : ".png"));
      double fx = rng.next(), fy = rng.next();
      pictures.push_back(p);
      if (fs::exists(p.path)) continue;
      fs::path code = dir / ("code-" + std::to_string(index) + ".pgm");
      int modules = 0;
      if (!writeCode(p.text, (index * 3) % 8, code, &modules)) exit(1);
      // The code keeps its own size in every frame, as far as the smallest frame allows.
      int module = std::min(variant.module, std::max(1, 600 / modules));
      int side = modules * module;
      // Rotation grows the code's box; it is placed by that box.
      int box = int(side * 1.45);
      int x = int(fx * std::max(0, size.width - box)), y = int(fy * std::max(0, size.height - box));
      std::ostringstream cmd;
      cmd << "convert " << quoted(backgrounds[size_t(index % kBackgrounds)].string()) << " \\( "
          << quoted(code.string()) << " -filter point -resize " << side << "x" << side << " " << variant.code(side)
          << " \\) -geometry +" << x << "+" << y << " -composite ";
      std::string frame =
          replaceAll(replaceAll(variant.frame, "%W", std::to_string(size.width)), "%H", std::to_string(size.height));
      frame = replaceAll(replaceAll(frame, "( ", "\\( "), " )", " \\)");
      cmd << frame << " -depth 8 -type TrueColor ";
      if (variant.jpeg)
        cmd << "-quality " << variant.jpeg << " ";
      else
        cmd << "-define png:compression-level=1 ";
      cmd << quoted(p.path.string()) << " && rm -f " << quoted(code.string());
      commands.push_back(cmd.str());
    }
  }
  runAll(commands);
  // Frames without a code: the backgrounds themselves.
  for (int i = 0; i < kBackgrounds; ++i)
    pictures.push_back(Picture{"no code " + std::to_string(i), "", backgrounds[size_t(i)]});
  return pictures;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = std::min(v.size() - 1, size_t(p / 100.0 * double(v.size() - 1) + 0.5));
  return v[i];
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

bool zxingDefaultReads(const capture::Picture& p, const std::string& text) {
  ZXing::ImageView view(p.pixels->data(), p.width, p.height, ZXing::ImageFormat::BGRX, p.stride);
  for (const auto& r : ZXing::ReadBarcodes(view, ZXing::DecodeHints().setFormats(ZXing::BarcodeFormat::QRCode)))
    if (r.isValid() && r.text() == text) return true;
  return false;
}

bool programReads(const capture::Picture& p, const std::string& text) {
  for (const auto& found : capture::readQRCodes(p.pixels->data(), p.width, p.height, p.stride))
    if (found && *found == text) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path folder = fs::canonical("/proc/self/exe").parent_path() / "qr-read-pictures";
  int rounds = 3;
  bool misses = false;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--pictures") && i + 1 < argc)
      folder = argv[++i];
    else if (!strcmp(argv[i], "--rounds") && i + 1 < argc)
      rounds = std::max(1, atoi(argv[++i]));
    else if (!strcmp(argv[i], "--misses"))
      misses = true;
    else {
      fprintf(stderr, "usage: qr_read_bench [--pictures DIR] [--rounds N] [--misses]\n");
      return 2;
    }
  }
  if (std::system("convert -version >/dev/null 2>&1") != 0) {
    fprintf(stderr, "qr_read_bench: ImageMagick's convert is missing (scripts/install-deps.sh installs it)\n");
    return 1;
  }
  printf(
      "| frame | pictures with a code | read by the program | read by ZXing, default options | program: decode per "
      "frame, median / p99 | ZXing default: median / p99 |\n|---|---|---|---|---|---|\n");
  fflush(stdout);
  for (FrameSize size : kSizes) {
    auto pictures = makePictures(folder, size);
    int codes = 0, program = 0, reference = 0;
    std::vector<double> programTimes, referenceTimes;
    for (const auto& p : pictures) {
      std::string error;
      auto feed = capture::openCameraFeed(p.path.string(), &error);
      if (!feed || feed->pictures.empty()) {
        fprintf(stderr, "qr_read_bench: %s\n", error.c_str());
        return 1;
      }
      const auto& picture = feed->pictures.front();
      bool readByProgram = false, readByReference = false;
      for (int r = 0; r < rounds; ++r) {
        auto t0 = Clock::now();
        readByProgram = programReads(picture, p.text);
        programTimes.push_back(ms(Clock::now() - t0));
        t0 = Clock::now();
        readByReference = zxingDefaultReads(picture, p.text);
        referenceTimes.push_back(ms(Clock::now() - t0));
      }
      if (p.text.empty()) continue;
      ++codes;
      program += readByProgram;
      reference += readByReference;
      if (misses && (!readByProgram || !readByReference))
        fprintf(stderr, "%dx%d %-45s program %-4s ZXing default %s  (%s)\n", size.width, size.height, p.name.c_str(),
                readByProgram ? "read" : "-", readByReference ? "read" : "-", p.path.filename().c_str());
    }
    printf("| %d×%d | %d | %d | %d | %.1f / %.1f ms | %.1f / %.1f ms |\n", size.width, size.height, codes, program,
           reference, percentile(programTimes, 50), percentile(programTimes, 99), percentile(referenceTimes, 50),
           percentile(referenceTimes, 99));
    fflush(stdout);
  }
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) > 0) printf("\nload average at the end: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  return 0;
}
