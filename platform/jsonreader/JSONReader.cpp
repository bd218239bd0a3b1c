#include "platform/jsonreader/JSONReader.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace platform::jsonreader {
namespace {

struct TooDeep {};

// The parser itself does not recurse; the depth check stops a value before it grows too deep
// for the recursive copy, comparison and writing of its users.
template <typename Json>
Json readBounded(std::string_view text) {
  auto bounded = [](int depth, typename Json::parse_event_t event, Json&) {
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        depth >= kMaximumDepth) {
      throw TooDeep{};
    }
    return true;
  };
  try {
    return Json::parse(text, bounded);
  } catch (const TooDeep&) {
    throw ReadError("arrays and objects nested deeper than " + std::to_string(kMaximumDepth) + " levels");
  } catch (const nlohmann::json::exception& e) {
    throw ReadError(e.what());
  }
}

std::string fileText(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw FileError(std::strerror(errno));
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

}  // namespace

nlohmann::json readJSON(std::string_view text) { return readBounded<nlohmann::json>(text); }

nlohmann::ordered_json readOrderedJSON(std::string_view text) { return readBounded<nlohmann::ordered_json>(text); }

nlohmann::json readJSONFile(const std::string& path) { return readJSON(fileText(path)); }

nlohmann::ordered_json readOrderedJSONFile(const std::string& path) { return readOrderedJSON(fileText(path)); }

}  // namespace platform::jsonreader
