// Addresses: an absolute URL, or a relative text resolved against a base URL.
#pragma once

#include <optional>
#include <string>

namespace platform::foundation {

class URL {
 public:
  // None when the text does not parse as an address (blanks, bad escapes, empty text).
  static std::optional<URL> URLWithString(const std::string& text);
  // `text` resolved against `base`; none when the result does not parse.
  static std::optional<URL> URLWithStringRelativeToURL(const std::string& text, const URL& base);
  // A file URL for an absolute path (percent-escaped as needed).
  static URL fileURLWithPath(const std::string& path);

  // The resolved address as text.
  const std::string& absoluteString() const { return absolute_; }
  // The text the URL was made from (relative part for a relative URL).
  const std::string& relativeString() const { return relative_; }

  std::string scheme() const;  // lower case
  std::string host() const;
  std::string path() const;   // percent-decoded
  std::string query() const;  // as written, without "?"
  int port() const;           // -1 when absent
  bool isFileURL() const;
  // File URLs: the local file-system path.
  std::string fileSystemPath() const;
  URL URLByDeletingLastPathComponent() const;

  bool operator==(const URL& other) const { return absolute_ == other.absolute_; }

 private:
  URL(std::string absolute, std::string relative) : absolute_(std::move(absolute)), relative_(std::move(relative)) {}
  std::string absolute_;
  std::string relative_;
};

// The characters with a meaning of their own in a URL (its delimiters).
inline constexpr const char* kURLReservedCharacters = "!#$&'()*+,/:;=?@[]";

// Percent-escapes, in upper-case hex, every byte of `text` but letters, digits, "-._~" and the
// characters of `kept`. Control characters, blanks and the bytes of non-ASCII letters always are.
std::string percentEscaped(const std::string& text, const char* kept);

// Percent-escapes the characters that may not stand in a URL (blanks, controls, non-ASCII
// bytes of the UTF-8 form, and `"%<>\^`{|}`); URL characters such as ? & = / : # stay.
std::string stringByAddingPercentEscapes(const std::string& text);

}  // namespace platform::foundation
