/*
 * Checks how a BridgeResult is written for the page: as JSON text, as a callback script, or as a
 * message whose large values travel beside it as raw parts. The builders fix the status and
 * message, argumentsAsJSON and callbackScript write everything in place, and callbackMessage moves
 * out values that reach a given size. The expected texts are compared character by character, so
 * key order and spacing count.
 */
#include <gtest/gtest.h>

#include "platform/shell/BridgeDelegate.h"
#include "platform/shell/BridgeResult.h"

using nlohmann::json;
using platform::shell::BridgeResult;
using platform::shell::BridgeStatus;

// An array buffer is wrapped with its bytes in Base64: 00 FF becomes "AP8=". A multipart message
// nests the written form of each of its parts, in order.
TEST(BridgeResult, SerialisesEveryMessageKind) {
  struct Case {
    BridgeResult result;
    std::string json;
  } cases[] = {
      {BridgeResult::withStatus(BridgeStatus::NoResult), "null"},
      {BridgeResult::withString(BridgeStatus::OK, "hi"), R"("hi")"},
      {BridgeResult::withInt(BridgeStatus::OK, -42), "-42"},
      {BridgeResult::withDouble(BridgeStatus::OK, 1.5), "1.5"},
      {BridgeResult::withBool(BridgeStatus::OK, true), "true"},
      {BridgeResult::withArray(BridgeStatus::OK, json::array({1, "a"})), R"([1,"a"])"},
      {BridgeResult::withDictionary(BridgeStatus::Error, json{{"code", -1}}), R"({"code":-1})"},
      {BridgeResult::withArrayBuffer(BridgeStatus::OK, {0, 255}), R"({"data":"AP8=","vdrType":"ArrayBuffer"})"},
      {BridgeResult::withMultipart(BridgeStatus::OK, {BridgeResult::withString(BridgeStatus::OK, "a"),
                                                      BridgeResult::withArrayBuffer(BridgeStatus::OK, {1})}),
       R"({"messages":["a",{"data":"AQ==","vdrType":"ArrayBuffer"}],"vdrType":"MultiPart"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.result.argumentsAsJSON(), c.json);
}

TEST(BridgeResult, EncodesTextSafelyForAScript) {
  struct Case {
    std::string text;
    std::string encoded;
  } cases[] = {
      {"quote \" and backslash \\", R"("quote \" and backslash \\")"},
      {"line\nbreak\ttab\x01", R"("line\nbreak\ttab\u0001")"},
      {"</script><script>alert(1)</script>", R"("</script><script>alert(1)</script>")"},
      {"sep\u2028par\u2029", R"("sep\u2028par\u2029")"},
      {"emoji \U0001F600", R"("emoji \ud83d\ude00")"},
      {"bad \xff utf8", R"("bad \ufffd utf8")"},
  };
  for (const auto& c : cases) {
    std::string out = BridgeResult::withString(BridgeStatus::OK, c.text).argumentsAsJSON();
    EXPECT_EQ(out, c.encoded);
    // The loop variable is unsigned because with a signed char a byte such as C3 would be negative
    // and pass the comparison.
    for (unsigned char ch : out) EXPECT_LT(ch, 0x80) << "non-ASCII byte in " << out;
  }
}

TEST(BridgeResult, TextEncodingAgreesWithTheJsonLibrary) {
  // Plain runs are copied, escapes written by hand, and text that is not well-formed UTF-8 is
  // left to the library: all of it must read as the library writes it.
  const std::string cases[] = {
      "",
      "plain",
      "del \x7f and nul " + std::string(1, '\0') + " end",
      "\b\f\r\x1f",
      "two bytes \xc3\xa9, three \xe2\x82\xac, four \xf0\x9f\x98\x80, last \xf4\x8f\xbf\xbf",
      "overlong \xc0\x80 and \xe0\x80\x80",
      "surrogate \xed\xa0\x80 here",
      "beyond \xf4\x90\x80\x80 and \xf5",
      "cut at the end \xe2\x82",
      "lone continuation \x80\xbf",
      std::string(70000, 'a') + "\"" + std::string(3, '\xe2') + "\u2029",
  };
  for (const auto& text : cases) {
    // The arguments ask for compact output, escapes for all non-ASCII characters, and U+FFFD in
    // place of malformed bytes, where the library would otherwise throw.
    std::string library = json(text).dump(-1, ' ', true, json::error_handler_t::replace);
    EXPECT_EQ(platform::shell::scriptSafeJSON(text), library) << text.substr(0, 60);
    // The same text stands as a key and as a list member, so both positions must be escaped alike.
    EXPECT_EQ(platform::shell::scriptSafeJSON(json{{text, {text, 1}}}), "{" + library + ":[" + library + ",1]}");
  }
}

// The six bytes 00 01 7F 80 FE FF fill two Base64 groups, "AAF/" and "gP7/", with no padding. The
// wrapper puts vdrType before data, the reverse of the array buffer's order.
TEST(BridgeResult, ByteListsTravelAsBase64InAMarkedWrapper) {
  std::vector<uint8_t> edges = {0, 1, 127, 128, 254, 255};
  auto message = json{{"statusCode", 200}, {"body", BridgeResult::byteList(edges)}};
  EXPECT_EQ(BridgeResult::withDictionary(BridgeStatus::OK, message).argumentsAsJSON(),
            R"({"body":{"vdrType":"ByteList","data":"AAF/gP7/"},"statusCode":200})");
  // An empty list keeps its wrapper, so the page can still tell it from an empty text.
  EXPECT_EQ(platform::shell::scriptSafeJSON(BridgeResult::byteList({})), R"({"vdrType":"ByteList","data":""})");
  // Inside a multipart message as well.
  auto parts = BridgeResult::withMultipart(
      BridgeStatus::OK, {BridgeResult::withArray(BridgeStatus::OK, json::array({BridgeResult::byteList({255})}))});
  EXPECT_EQ(parts.argumentsAsJSON(), R"({"messages":[[{"vdrType":"ByteList","data":"/w=="}]],"vdrType":"MultiPart"})");
}

// The script carries the callback id, the status as a number (1 for OK, 9 for Error), the message
// and the keep flag.
TEST(BridgeResult, BuildsTheCallbackScript) {
  auto r = BridgeResult::withString(BridgeStatus::OK, "x");
  EXPECT_EQ(r.callbackScript("Echo1"), R"(vindara.nativeCallback("Echo1",1,"x",false,0))");
  r.setKeepCallback(true);
  EXPECT_EQ(r.callbackScript("Echo1"), R"(vindara.nativeCallback("Echo1",1,"x",true,0))");
  // Several answers in a row travel in one script, in order.
  std::vector<std::string> answers = {r.callbackScript("A1"),
                                      BridgeResult::withInt(BridgeStatus::Error, 7).callbackScript("B2")};
  // In a batch each answer is a list of its first four arguments, without the closing 0 of the
  // single call.
  EXPECT_EQ(BridgeResult::combinedCallbackScript(answers),
            R"(vindara.nativeCallbacks([["A1",1,"x",true],["B2",9,7,false]]))");
  // A batch of one is sent as the plain single call.
  EXPECT_EQ(BridgeResult::combinedCallbackScript({answers[1]}), R"(vindara.nativeCallback("B2",9,7,false,0))");
  // A large answer travels as the JSON list of its callback's arguments.
  auto arguments = BridgeResult::callbackArgumentsFromScript(answers[0]);
  EXPECT_EQ(arguments, R"(["A1",1,"x",true])");
  EXPECT_EQ(json::parse(arguments), json::parse(R"(["A1",1,"x",true])"));
}

// The limit is inclusive: ten bytes leave as a part at limit 10 but stay in place at 11. The
// two-byte list is below the limit and remains as Base64.
TEST(BridgeResult, LargeByteListsTravelAsPartsBesideTheArguments) {
  std::vector<uint8_t> large(10, 7);
  auto r = BridgeResult::withDictionary(
      BridgeStatus::OK, {{"small", BridgeResult::byteList({1, 2})}, {"large", {BridgeResult::byteList(large)}}});
  EXPECT_TRUE(r.holdsPartOf(10));
  EXPECT_FALSE(r.holdsPartOf(11));
  auto m = r.callbackMessage("G1", 10);
  // The "part" number is an index into m.parts, so the order of that list must match the numbers
  // written here.
  EXPECT_EQ(
      m.arguments,
      R"(["G1",1,{"large":[{"vdrType":"ByteList","part":0}],"small":{"vdrType":"ByteList","data":"AQI="}},false])");
  ASSERT_EQ(m.parts.size(), 1u);
  EXPECT_EQ(m.parts[0], large);
}

// Length is counted in UTF-8 bytes: 2 + 3 + 1 + 1 makes 7, though the text has only four
// characters. The two-byte "short" stays in place, escaped.
TEST(BridgeResult, LongTextsTravelAsTheirUTF8BesideTheArguments) {
  const std::string text = "\xC3\xA9\xE2\x82\xAC\"\n";  // é€"\n: 7 bytes
  auto r =
      BridgeResult::withDictionary(BridgeStatus::OK, {{"long", text}, {"short", "\xC3\xA9"}, {"list", {"x", text}}});
  EXPECT_TRUE(r.holdsPartOf(7));
  EXPECT_FALSE(r.holdsPartOf(8));
  auto m = r.callbackMessage("T1", 7);
  EXPECT_EQ(
      m.arguments,
      R"(["T1",1,{"list":["x",{"vdrType":"Text","part":0}],"long":{"vdrType":"Text","part":1},"short":"\u00e9"},false])");
  // The text occurs twice and gives two parts; equal values are not merged. Numbers follow the
  // written order, in which "list" sorts before "long".
  ASSERT_EQ(m.parts.size(), 2u);
  // Parts hold the raw bytes, so the quote and the line break appear without escapes.
  for (const auto& part : m.parts) EXPECT_EQ(std::string(part.begin(), part.end()), text);
  // A whole message that is one long text.
  auto alone = BridgeResult::withString(BridgeStatus::Error, text).callbackMessage("T2", 7);
  EXPECT_EQ(alone.arguments, R"(["T2",9,{"vdrType":"Text","part":0},false])");
}

TEST(BridgeResult, AnswersNestedDeeperThanTheStackHoldsAreWalkedWithoutRecursion) {
  // Built from the inside out with moves only: copying or comparing it would recurse.
  constexpr int kLevels = 300000;
  json message = json::object({{"end", "x"}});
  for (int i = 0; i < kLevels; ++i) {
    // Each turn wraps the message so far in a new one-element list, which leaves the object under
    // 300000 brackets.
    json outer = json::array();
    outer.push_back(std::move(message));
    message = std::move(outer);
  }
  auto r = BridgeResult::withArray(BridgeStatus::OK, std::move(message));
  // The only text value is "x", one byte long. The three-byte key "end" does not count, or limit 2
  // would be reached.
  EXPECT_FALSE(r.holdsPartOf(2));
  EXPECT_TRUE(r.holdsPartOf(1));
  // The expected text is put together from strings, because having the library write so deep a
  // value would recurse.
  const std::string inner = std::string(kLevels, '[') + R"({"end":"x"})" + std::string(kLevels, ']');
  EXPECT_EQ(r.callbackScript("D1"), R"(vindara.nativeCallback("D1",1,)" + inner + ",false,0)");
  auto m = r.callbackMessage("D1", 1);
  EXPECT_EQ(m.arguments, R"(["D1",1,)" + std::string(kLevels, '[') + R"({"end":{"vdrType":"Text","part":0}})" +
                             std::string(kLevels, ']') + ",false]");
  ASSERT_EQ(m.parts.size(), 1u);
  // Empty containers and commas between members at every level.
  auto flat =
      BridgeResult::withDictionary(BridgeStatus::OK, {{"a", json::array()}, {"b", {1, {{"c", json::object()}}}}});
  EXPECT_EQ(flat.argumentsAsJSON(), R"({"a":[],"b":[1,{"c":{}}]})");
}

// An id is placed between quotes in the callback script, so quotes, line breaks, spaces and
// brackets are refused. Lengths 1 and above pass up to 100; 101, empty and missing do not, and
// neither does a non-ASCII letter.
TEST(BridgeDelegate, CallbackIdentifierCheck) {
  using platform::shell::isValidCallbackId;
  EXPECT_TRUE(isValidCallbackId("Echo123"));
  EXPECT_TRUE(isValidCallbackId("a.b_c-D9"));
  EXPECT_TRUE(isValidCallbackId(std::string(100, 'x')));
  EXPECT_FALSE(isValidCallbackId(std::nullopt));
  EXPECT_FALSE(isValidCallbackId(""));
  EXPECT_FALSE(isValidCallbackId(std::string(101, 'x')));
  for (const char* bad : {"a b", "a'b", "a\"b", "a);alert(1);//", "a\nb", "ä"})
    EXPECT_FALSE(isValidCallbackId(bad)) << bad;
}
