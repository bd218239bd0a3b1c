// The application's temporary directory: a folder of its own, readable by the user alone, made on
// first use below the user's runtime folder ($XDG_RUNTIME_DIR/vindara/<id>-XXXXXX).
#pragma once

#include <string>

namespace platform::foundation {

// The folder's path; empty when none could be made.
std::string NSTemporaryDirectory();
// Removes the folder and everything in it; a later use makes a new one.
void removeTemporaryDirectory();

}  // namespace platform::foundation
