/*
 * Checks how the list a page posts, made of callback id, service, action and arguments, becomes a
 * BridgeCommand, and how its arguments are then read by index and class. A malformed list gives no
 * command at all, while an unsuitable argument only gives the caller's default.
 */
#include <gtest/gtest.h>

#include "platform/shell/BridgeCommand.h"

using nlohmann::json;
using platform::shell::ArgumentClass;
using platform::shell::BridgeCommand;

TEST(BridgeCommand, ReadsTheListThePagePosts) {
  auto c = BridgeCommand::fromJson(json::parse(R"(["Echo12", "Echo", "echo", ["a", 2, null, {"k": 1}]])"));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->callbackId(), "Echo12");
  EXPECT_EQ(c->service(), "Echo");
  EXPECT_EQ(c->action(), "echo");
  EXPECT_EQ(c->arguments().size(), 4u);

  // The callback id is the one leading entry that may be null.
  auto noCallback = BridgeCommand::fromJson(json::parse(R"([null, "S", "a", []])"));
  ASSERT_TRUE(noCallback);
  EXPECT_FALSE(noCallback->callbackId());
}

// Each text is valid JSON, so parsing succeeds and the refusal comes from fromJson, as an empty
// result and not an exception.
TEST(BridgeCommand, RefusesWhatIsNotACommand) {
  for (const char* text : {R"(null)", R"("text")", R"({})", R"([])", R"(["id", "S", "a"])",
                           R"(["id", "S", "a", "notalist"])", R"(["id", 5, "a", []])", R"(["id", "S", null, []])"}) {
    EXPECT_FALSE(BridgeCommand::fromJson(json::parse(text))) << text;
  }
}

// No argument holds "dflt", so seeing it proves that the default was used. Index 2 is a null,
// which even Any treats as missing; 6 and 99 lie past the end of the six arguments.
TEST(BridgeCommand, ArgumentAtIndexUsesTheDefaultForMissingNullAndWrongClass) {
  auto c = BridgeCommand::fromJson(json::parse(R"(["id", "S", "a", ["text", 7, null, true, {"x": 1}, [1]]])"));
  ASSERT_TRUE(c);
  struct Case {
    size_t index;
    ArgumentClass cls;
    json expected;
  } cases[] = {
      {0, ArgumentClass::Any, "text"},    {0, ArgumentClass::String, "text"},
      {0, ArgumentClass::Number, "dflt"}, {1, ArgumentClass::Number, 7},
      {1, ArgumentClass::String, "dflt"}, {2, ArgumentClass::Any, "dflt"},
      {3, ArgumentClass::Boolean, true},  {4, ArgumentClass::Dictionary, json{{"x", 1}}},
      {4, ArgumentClass::Array, "dflt"},  {5, ArgumentClass::Array, json::array({1})},
      {6, ArgumentClass::Any, "dflt"},    {99, ArgumentClass::String, "dflt"},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(c->argumentAtIndex(k.index, "dflt", k.cls), k.expected) << "index " << k.index;
  }
}

TEST(BridgeCommand, DecodesByteBufferArguments) {
  auto c = BridgeCommand::fromJson(json::parse(
      R"(["id", "S", "a", [{"vdrType": "ArrayBuffer", "data": "AAH/"}, {"vdrType": "ArrayBuffer", "data": "!!"}, {"vdrType": "Other"}]])"));
  ASSERT_TRUE(c);
  auto bytes = c->argumentAtIndex(0, nullptr, ArgumentClass::Bytes);
  ASSERT_TRUE(bytes.is_binary());
  // "AAH/" decodes to the bytes 00 01 FF. The cast drops the JSON library's binary wrapper, so
  // that plain byte vectors are compared.
  EXPECT_EQ(static_cast<const std::vector<uint8_t>&>(bytes.get_binary()), (std::vector<uint8_t>{0, 1, 255}));
  // A byte buffer that is not Base64 counts as missing; other dictionaries stay dictionaries.
  EXPECT_TRUE(c->argumentAtIndex(1).is_null());
  EXPECT_TRUE(c->argumentAtIndex(2, nullptr, ArgumentClass::Dictionary).is_object());
}
