#include "platform/shell/BridgeResult.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "platform/foundation/Base64.h"
#include "platform/foundation/JSONSerialization.h"

namespace platform::shell {

using nlohmann::json;

namespace {

// The binary subtype that marks a byte list made by BridgeResult::byteList.
constexpr std::uint64_t kByteListSubtype = 0x42;

bool isByteList(const json::binary_t& bytes) { return bytes.has_subtype() && bytes.subtype() == kByteListSubtype; }

void appendNumber(std::string& out, auto value) {
  char buffer[24];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out.append(buffer, end);
}

void appendEscape(std::string& out, unsigned codeUnit) {
  static const char* kHex = "0123456789abcdef";
  char text[6] = {'\\',
                  'u',
                  kHex[(codeUnit >> 12) & 0xf],
                  kHex[(codeUnit >> 8) & 0xf],
                  kHex[(codeUnit >> 4) & 0xf],
                  kHex[codeUnit & 0xf]};
  out.append(text, 6);
}

// The two-character escape of an ASCII character, or null for one written as \u00XX (control
// characters) or as itself (the other printable ones).
const char* shortEscape(unsigned char c) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      return nullptr;
  }
}

bool isPlain(unsigned char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; }

// A code point beyond ASCII as \uXXXX, or as a surrogate pair of them beyond the first plane.
void appendCodePoint(std::string& out, unsigned codePoint) {
  if (codePoint < 0x10000) {
    appendEscape(out, codePoint);
  } else {
    appendEscape(out, 0xD800 + ((codePoint - 0x10000) >> 10));
    appendEscape(out, 0xDC00 + ((codePoint - 0x10000) & 0x3FF));
  }
}

constexpr size_t kPresizedText = 64 * 1024;

// The length of the JSON string appendString writes for `n` bytes of text, without its quotes;
// text that is not well-formed UTF-8 counts as it is (the JSON library writes that).
size_t escapedLength(const unsigned char* p, size_t n) {
  size_t length = 0;
  for (size_t i = 0; i < n;) {
    unsigned char c = p[i];
    if (c < 0x80) {
      length += isPlain(c) ? 1 : shortEscape(c) ? 2 : 6;
      ++i;
    } else {
      auto [codePoint, sequence] = foundation::decodeUTF8(p + i, n - i);
      if (sequence == 0) return n;
      length += codePoint < 0x10000 ? 6 : 12;
      i += sequence;
    }
  }
  return length;
}

// A long text gets the room it will take at once: growing the output step by step would hold the
// old and the new buffer together, twice the text's size or more, at each step.
void reserveForLongText(std::string& out, const unsigned char* p, size_t n) {
  if (n < kPresizedText) return;
  size_t room = escapedLength(p, n) + 2 + kPresizedText;
  if (out.capacity() - out.size() < room) out.reserve(std::max(out.size() + room, 2 * out.size()));
}

// A JSON string, ASCII only. Runs of plain characters are copied as they are; text that is not
// well-formed UTF-8 is left to the JSON library, which replaces what it cannot read.
void appendString(std::string& out, const std::string& text) {
  size_t start = out.size();
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  reserveForLongText(out, p, n);
  out.push_back('"');
  size_t run = 0;
  size_t i = 0;
  while (i < n) {
    unsigned char c = p[i];
    if (isPlain(c)) {
      ++i;
      continue;
    }
    out.append(text, run, i - run);
    if (c < 0x80) {
      if (const char* escape = shortEscape(c))
        out += escape;
      else
        appendEscape(out, c);
      ++i;
    } else {
      auto [codePoint, length] = foundation::decodeUTF8(p + i, n - i);
      if (length == 0) {
        out.resize(start);
        out += json(text).dump(-1, ' ', true, json::error_handler_t::replace);
        return;
      }
      appendCodePoint(out, codePoint);
      i += length;
    }
    run = i;
  }
  out.append(text, run, n - run);
  out.push_back('"');
}

}  // namespace

namespace {

// Where byte lists and texts of at least `minimum` bytes go instead of into the JSON (null: nowhere).
struct PartSink {
  std::vector<std::vector<uint8_t>>* parts;
  size_t minimum;
};

void appendJSON(std::string& out, const json& value, const PartSink& sink);

}  // namespace

void appendScriptSafeJSON(std::string& out, const json& value) { appendJSON(out, value, {nullptr, 0}); }

namespace {

// {"vdrType":"<type>","part":N} in place of a value whose bytes go to the sink as part N.
void appendPartReference(std::string& out, const char* type, const PartSink& sink) {
  out += R"({"vdrType":")";
  out += type;
  out += R"(","part":)";
  appendNumber(out, static_cast<json::number_unsigned_t>(sink.parts->size()));
  out.push_back('}');
}

void appendText(std::string& out, const std::string& text, const PartSink& sink) {
  if (sink.parts && text.size() >= sink.minimum) {
    appendPartReference(out, "Text", sink);
    sink.parts->emplace_back(text.begin(), text.end());
  } else {
    appendString(out, text);
  }
}

// A byte list in its compact form (or as a part); other binary values as the JSON library writes them.
void appendBinary(std::string& out, const json& value, const PartSink& sink) {
  const auto& bytes = value.get_binary();
  if (!isByteList(bytes)) {
    out += value.dump(-1, ' ', true, json::error_handler_t::replace);
  } else if (sink.parts && bytes.size() >= sink.minimum) {
    appendPartReference(out, "ByteList", sink);
    sink.parts->push_back(bytes);
  } else {
    out += R"({"vdrType":"ByteList","data":")";
    foundation::appendBase64(out, bytes.data(), bytes.size());
    out += "\"}";
  }
}

// A value that is neither an array nor an object.
void appendLeaf(std::string& out, const json& value, const PartSink& sink) {
  switch (value.type()) {
    case json::value_t::null:
    case json::value_t::discarded:
      out += "null";
      return;
    case json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case json::value_t::number_integer:
      appendNumber(out, value.get<json::number_integer_t>());
      return;
    case json::value_t::number_unsigned:
      appendNumber(out, value.get<json::number_unsigned_t>());
      return;
    case json::value_t::number_float:
      out += value.dump();
      return;
    case json::value_t::string:
      appendText(out, value.get_ref<const std::string&>(), sink);
      return;
    case json::value_t::binary:
      appendBinary(out, value, sink);
      return;
    case json::value_t::array:
    case json::value_t::object:
      return;
  }
}

// An array or object being written, and its next value.
struct OpenContainer {
  const json* value;
  json::const_iterator next;
};

// The next value to write: closes the containers that are done, writes what goes before the value
// (a comma, an object's key) and returns it; null when every container is closed.
const json* nextValue(std::string& out, std::vector<OpenContainer>& open) {
  while (!open.empty()) {
    auto& top = open.back();
    if (top.next == top.value->cend()) {
      out.push_back(top.value->is_array() ? ']' : '}');
      open.pop_back();
      continue;
    }
    if (top.next != top.value->cbegin()) out.push_back(',');
    if (top.value->is_object()) {
      appendString(out, top.next.key());
      out.push_back(':');
    }
    const json* value = &*top.next;
    ++top.next;
    return value;
  }
  return nullptr;
}

// Arrays and objects are walked with a stack of their own, not by recursion: a message may be
// nested as deep as its maker made it.
void appendJSON(std::string& out, const json& value, const PartSink& sink) {
  std::vector<OpenContainer> open;
  for (const json* current = &value; current; current = nextValue(out, open)) {
    if (current->is_structured()) {
      out.push_back(current->is_array() ? '[' : '{');
      open.push_back({current, current->cbegin()});
    } else {
      appendLeaf(out, *current, sink);
    }
  }
}

bool isPart(const json& value, size_t bytes) {
  if (value.is_binary()) return isByteList(value.get_binary()) && value.get_binary().size() >= bytes;
  return value.is_string() && value.get_ref<const std::string&>().size() >= bytes;
}

// Walks with a stack of its own, like appendJSON.
bool holdsPartOf(const json& value, size_t bytes) {
  if (!value.is_structured()) return isPart(value, bytes);
  std::vector<const json*> waiting{&value};
  while (!waiting.empty()) {
    const json* container = waiting.back();
    waiting.pop_back();
    for (const auto& item : *container) {
      if (item.is_structured())
        waiting.push_back(&item);
      else if (isPart(item, bytes))
        return true;
    }
  }
  return false;
}

}  // namespace

std::string scriptSafeJSON(const json& value) {
  std::string out;
  appendScriptSafeJSON(out, value);
  return out;
}

BridgeResult BridgeResult::withStatus(BridgeStatus status) { return {status, MessageKind::None, nullptr}; }

BridgeResult BridgeResult::withString(BridgeStatus status, std::string message) {
  return {status, MessageKind::String, std::move(message)};
}

BridgeResult BridgeResult::withInt(BridgeStatus status, long long message) {
  return {status, MessageKind::Int, message};
}

BridgeResult BridgeResult::withDouble(BridgeStatus status, double message) {
  return {status, MessageKind::Double, message};
}

BridgeResult BridgeResult::withBool(BridgeStatus status, bool message) { return {status, MessageKind::Bool, message}; }

BridgeResult BridgeResult::withArray(BridgeStatus status, json message) {
  return {status, MessageKind::Array, message.is_array() ? std::move(message) : json::array()};
}

BridgeResult BridgeResult::withDictionary(BridgeStatus status, json message) {
  return {status, MessageKind::Dictionary, message.is_object() ? std::move(message) : json::object()};
}

BridgeResult BridgeResult::withArrayBuffer(BridgeStatus status, const std::vector<uint8_t>& bytes) {
  return {status, MessageKind::ArrayBuffer,
          json{{"vdrType", "ArrayBuffer"}, {"data", foundation::base64Encode(bytes)}}};
}

BridgeResult BridgeResult::withMultipart(BridgeStatus status, const std::vector<BridgeResult>& parts) {
  json messages = json::array();
  for (const auto& part : parts) messages.push_back(part.message());
  return {status, MessageKind::Multipart, json{{"vdrType", "MultiPart"}, {"messages", messages}}};
}

json BridgeResult::byteList(std::vector<uint8_t> bytes) { return json::binary(std::move(bytes), kByteListSubtype); }

std::string BridgeResult::argumentsAsJSON() const { return scriptSafeJSON(message_); }

namespace {

constexpr std::string_view kCallbackStart = "vindara.nativeCallback(";
constexpr std::string_view kCallbackEnd = ",0)";

}  // namespace

std::string BridgeResult::callbackScript(const std::string& callbackId) const {
  std::string out(kCallbackStart);
  appendString(out, callbackId);
  out.push_back(',');
  appendNumber(out, static_cast<int>(status_));
  out.push_back(',');
  appendScriptSafeJSON(out, message_);
  out += keepCallback_ ? ",true" : ",false";
  out += kCallbackEnd;
  return out;
}

std::string BridgeResult::combinedCallbackScript(const std::vector<std::string>& callbackScripts) {
  if (callbackScripts.size() == 1) return callbackScripts.front();
  size_t size = 32;
  for (const auto& script : callbackScripts) size += script.size();
  std::string combined;
  combined.reserve(size);
  combined += "vindara.nativeCallbacks([";
  for (size_t i = 0; i < callbackScripts.size(); ++i) {
    // The arguments of each call but its last, fixed one.
    std::string_view script = callbackScripts[i];
    script.remove_prefix(kCallbackStart.size());
    script.remove_suffix(kCallbackEnd.size());
    if (i) combined.push_back(',');
    combined.push_back('[');
    combined += script;
    combined.push_back(']');
  }
  combined += "])";
  return combined;
}

bool BridgeResult::holdsPartOf(size_t bytes) const { return ::platform::shell::holdsPartOf(message_, bytes); }

BridgeResult::CallbackMessage BridgeResult::callbackMessage(const std::string& callbackId, size_t partBytes) const {
  CallbackMessage m;
  m.arguments.push_back('[');
  appendString(m.arguments, callbackId);
  m.arguments.push_back(',');
  appendNumber(m.arguments, static_cast<int>(status_));
  m.arguments.push_back(',');
  appendJSON(m.arguments, message_, {&m.parts, partBytes});
  m.arguments += keepCallback_ ? ",true]" : ",false]";
  return m;
}

std::string BridgeResult::callbackArgumentsFromScript(std::string script) {
  // "vindara.nativeCallback(A,B,C,D,0)" -> "[A,B,C,D]": the character before the arguments
  // becomes '[', the first of the fixed end becomes ']'.
  script.erase(0, kCallbackStart.size() - 1);
  script.front() = '[';
  script.resize(script.size() - kCallbackEnd.size() + 1);
  script.back() = ']';
  return script;
}

}  // namespace platform::shell
