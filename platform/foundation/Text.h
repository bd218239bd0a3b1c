// Text operations that do not depend on the user's locale.
#pragma once

#include <string>

namespace platform::foundation {

// `text` with the ASCII letters A-Z in lower case; every other byte as it is.
std::string asciiLowercase(const std::string& text);

// `text` with the ASCII letters a-z in upper case; every other byte as it is.
std::string asciiUppercase(const std::string& text);

}  // namespace platform::foundation
