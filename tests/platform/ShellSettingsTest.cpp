// The shell's reading of preference values.
#include <gtest/gtest.h>

#include "platform/shell/ShellSettings.h"

using nlohmann::json;
using namespace platform::shell;

// The table fits a reading by leading characters, not by whole words: blanks, a sign and zeros may
// come first, so "  y", "+1" and "007" are true, while "000", "-0" and "" are false. Note that
// "on" reads as false, just like "off".
TEST(ShellSettings, BooleanReadingOfTexts) {
  struct Case {
    const char* text;
    bool value;
  } cases[] = {
      {"true", true}, {"YES", true}, {"yes", true}, {"T", true},      {"1", true},    {"9", true},   {"+1", true},
      {"-3", true},   {"007", true}, {"  y", true}, {"false", false}, {"no", false},  {"0", false},  {"", false},
      {"000", false}, {"-0", false}, {"  ", false}, {"x", false},     {"off", false}, {"on", false},
  };
  for (const auto& c : cases) EXPECT_EQ(boolFromText(c.text), c.value) << '"' << c.text << '"';
}

TEST(ShellSettings, ValuesOfEveryKindAndNamesWithoutCase) {
  ShellSettings s(json{{"DisallowOverscroll", true},
                       {"MinimumFontSize", 12},
                       {"Flag", "yes"},
                       {"Zero", 0},
                       {"Text", "fast"},
                       {"NumText", " 3.5px"}});
  EXPECT_TRUE(s.boolSettingForKey("disallowoverscroll", false));
  EXPECT_TRUE(s.boolSettingForKey("DISALLOWOVERSCROLL", false));
  EXPECT_TRUE(s.boolSettingForKey("flag", false));
  // A stored 0 wins over the default true; the default answers just for a name that is absent, as
  // the next check shows.
  EXPECT_FALSE(s.boolSettingForKey("zero", true));
  EXPECT_TRUE(s.boolSettingForKey("absent", true));
  EXPECT_DOUBLE_EQ(s.doubleSettingForKey("minimumfontsize", 0), 12);
  // The text " 3.5px" gives 3.5: the leading blank and the trailing unit do not spoil the number.
  EXPECT_DOUBLE_EQ(s.doubleSettingForKey("numtext", 0), 3.5);
  EXPECT_DOUBLE_EQ(s.doubleSettingForKey("absent", 7), 7);
  EXPECT_EQ(s.stringSettingForKey("TEXT"), "fast");
  // A stored number is not turned into text.
  EXPECT_FALSE(s.stringSettingForKey("minimumfontsize"));
}
