#include <gtest/gtest.h>

#include "platform/shell/BridgeDelegate.h"
#include "platform/shell/BridgeResult.h"

using nlohmann::json;
using platform::shell::BridgeResult;
using platform::shell::BridgeStatus;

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
    for (unsigned char ch : out) EXPECT_LT(ch, 0x80) << "non-ASCII byte in " << out;
  }
}

TEST(BridgeResult, BuildsTheCallbackScript) {
  auto r = BridgeResult::withString(BridgeStatus::OK, "x");
  EXPECT_EQ(r.callbackScript("Echo1"), R"(vindara.nativeCallback("Echo1",1,"x",false,0))");
  r.setKeepCallback(true);
  EXPECT_EQ(r.callbackScript("Echo1"), R"(vindara.nativeCallback("Echo1",1,"x",true,0))");
}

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
