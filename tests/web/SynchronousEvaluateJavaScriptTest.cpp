// Script evaluation that waits for its answer on the main thread.
#include <gtest/gtest.h>

#include "../support/TestSupport.h"
#include "platform/webkit/WebView.h"
#include "web/SynchronousEvaluateJavaScript.h"

using platform::webkit::WebView;

TEST(SynchronousEvaluation, ValuesAsTextAndErrorsAsNone) {
  // Capturing starts before the evaluations, so the line logged by the failing script is among
  // those kept.
  testsupport::LogCapture log;
  auto view = WebView::create(platform::ui::RectZero);
  using web::stringByEvaluatingJavaScriptFromString;
  EXPECT_EQ(stringByEvaluatingJavaScriptFromString(*view, "'text'"), "text");
  EXPECT_EQ(stringByEvaluatingJavaScriptFromString(*view, "6 * 7"), "42");
  EXPECT_EQ(stringByEvaluatingJavaScriptFromString(*view, "1.5"), "1.5");
  // Both undefined and a thrown error come back as none; only the error also leaves a log line.
  EXPECT_EQ(stringByEvaluatingJavaScriptFromString(*view, "undefined"), std::nullopt);
  EXPECT_EQ(stringByEvaluatingJavaScriptFromString(*view, "throw new Error('boom')"), std::nullopt);
  bool logged = false;
  // Calling rfind with position 0 tests for a prefix, and one matching line is enough.
  for (const auto& l : log.lines()) logged |= l.rfind("evaluateJavaScript error : ", 0) == 0;
  EXPECT_TRUE(logged);
}
