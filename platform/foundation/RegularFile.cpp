/*
 * Reads a whole regular file into memory under a byte limit, or reports why it could not. The file
 * is opened first and then checked through its descriptor, and the limit is applied both to the
 * reported size and to the bytes that really arrive.
 */
#include "platform/foundation/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::foundation {
namespace {

// Closes the descriptor on every way out of the reader, the early failures included.
struct FileDescriptor {
  int fd;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

bool isRegularFile(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

std::optional<std::string> readRegularFile(const std::string& path, size_t maximumBytes, std::string* error) {
  auto fail = [&](std::string reason) -> std::optional<std::string> {
    if (error) *error = std::move(reason);
    return std::nullopt;
  };
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  FileDescriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
  if (file.fd < 0) return fail(std::string("cannot be read: ") + std::strerror(errno));
  struct stat status {};
  // Asking the descriptor, not the path, makes the answer hold for the very file that is read,
  // even if the path is replaced meanwhile.
  if (::fstat(file.fd, &status) != 0) return fail(std::string("cannot be read: ") + std::strerror(errno));
  if (!S_ISREG(status.st_mode)) return fail("is not a regular file");
  auto tooLarge = [&] { return fail("is larger than " + std::to_string(maximumBytes) + " bytes"); };
  if (static_cast<unsigned long long>(status.st_size) > maximumBytes) return tooLarge();
  std::string contents;
  contents.reserve(static_cast<size_t>(status.st_size));
  char piece[64 * 1024];
  // Reads until end of file, not up to the reported size. With a limit of 100 and 90 bytes held, a
  // read of 11 fails.
  for (;;) {
    ssize_t n = ::read(file.fd, piece, sizeof piece);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(std::string("cannot be read: ") + std::strerror(errno));
    if (n == 0) break;
    // The file may grow while it is read.
    if (static_cast<size_t>(n) > maximumBytes - contents.size()) return tooLarge();
    contents.append(piece, static_cast<size_t>(n));
  }
  return contents;
}

}  // namespace platform::foundation
