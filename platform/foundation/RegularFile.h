// Reading files that outside input names (a picture, a payload): only regular files, opened
// without blocking, so that a FIFO, a device or a socket by that name can never hold up the
// thread that reads, and never more than a stated number of bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace platform::foundation {

// Whether `path` names a regular file (after links), without opening it.
bool isRegularFile(const std::string& path);

// The whole contents of the regular file at `path`, or none with a one-line reason ("is not a
// regular file", "cannot be read: ...", "is larger than N bytes") that does not repeat the path.
std::optional<std::string> readRegularFile(const std::string& path, size_t maximumBytes, std::string* error);

}  // namespace platform::foundation
