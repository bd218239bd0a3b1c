// The answer to one page command: a status, a message and a keep-callback flag.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace platform::shell {

enum class BridgeStatus : int {
  NoResult = 0,
  OK = 1,
  ClassNotFoundException = 2,
  IllegalAccessException = 3,
  InstantiationException = 4,
  MalformedUrlException = 5,
  IOException = 6,
  InvalidAction = 7,
  JSONException = 8,
  Error = 9,
};

class BridgeResult {
 public:
  enum class MessageKind { None, String, Int, Double, Bool, Array, Dictionary, ArrayBuffer, Multipart };

  static BridgeResult withStatus(BridgeStatus status);
  static BridgeResult withString(BridgeStatus status, std::string message);
  static BridgeResult withInt(BridgeStatus status, long long message);
  static BridgeResult withDouble(BridgeStatus status, double message);
  static BridgeResult withBool(BridgeStatus status, bool message);
  static BridgeResult withArray(BridgeStatus status, nlohmann::json message);
  static BridgeResult withDictionary(BridgeStatus status, nlohmann::json message);
  static BridgeResult withArrayBuffer(BridgeStatus status, const std::vector<uint8_t>& bytes);
  static BridgeResult withMultipart(BridgeStatus status, const std::vector<BridgeResult>& parts);

  BridgeStatus status() const { return status_; }
  MessageKind messageKind() const { return kind_; }
  bool keepCallback() const { return keepCallback_; }
  void setKeepCallback(bool keep) { keepCallback_ = keep; }

  // The message as it travels to the page: byte buffers and multipart messages in their
  // tagged object form; null for no message.
  const nlohmann::json& message() const { return message_; }
  // A list of byte values (0 to 255) for a message: the page gets the plain list of numbers,
  // while it travels in a compact form.
  static nlohmann::json byteList(std::vector<uint8_t> bytes);

  // The message as JSON text that is safe to put into a script: ASCII only (so U+2028 and
  // U+2029 are escaped), invalid UTF-8 replaced.
  std::string argumentsAsJSON() const;
  // The script that hands this result to the page's callback.
  std::string callbackScript(const std::string& callbackId) const;
  // One script for several callback scripts made by callbackScript, in order: the page hands the
  // answers to their callbacks one by one.
  static std::string combinedCallbackScript(const std::vector<std::string>& callbackScripts);
  // Whether the message holds a byte list or a text of at least `bytes` bytes.
  bool holdsPartOf(size_t bytes) const;
  // The answer for the page as the JSON list of its callback's arguments [callbackId, status,
  // message, keepCallback], in which every byte list of at least `partBytes` bytes is
  // {"vdrType": "ByteList", "part": N} and its bytes are parts[N], and every text of at least
  // `partBytes` bytes is {"vdrType": "Text", "part": N} and its UTF-8 bytes are parts[N].
  struct CallbackMessage {
    std::string arguments;
    std::vector<std::vector<uint8_t>> parts;
  };
  CallbackMessage callbackMessage(const std::string& callbackId, size_t partBytes) const;
  // Turns a script made by callbackScript into the JSON list of its callback's arguments,
  // [callbackId, status, message, keepCallback], in place (no copy of a large message).
  static std::string callbackArgumentsFromScript(std::string callbackScript);

 private:
  BridgeResult(BridgeStatus status, MessageKind kind, nlohmann::json message)
      : status_(status), kind_(kind), message_(std::move(message)) {}
  BridgeStatus status_;
  MessageKind kind_;
  nlohmann::json message_;
  bool keepCallback_ = false;
};

// JSON text for a script: ASCII only, invalid UTF-8 replaced; byte lists in their compact form.
std::string scriptSafeJSON(const nlohmann::json& value);
void appendScriptSafeJSON(std::string& out, const nlohmann::json& value);

}  // namespace platform::shell
