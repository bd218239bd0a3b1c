/*
 * Checks a lock that hands out numbered tokens through callbacks, along with version comparison
 * and the decision to reload a web view. An acquire on a free lock runs its callback at once,
 * while later ones queue until a release passes the lock on. A release goes through a pointer to
 * the holder's token and sets that variable to 0, which makes a repeated release harmless. The
 * lock's state is static and so outlives a test, which is why the fixture resets it each time.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/Log.h"
#include "web/VDRUserAgentUtil.h"
#include "web/VDRWKWebViewEngine.h"

using web::VDRUserAgentUtil;

class UserAgentLock : public ::testing::Test {
 protected:
  // The reset comes first so that tokens start again at 1, a number several tests rely on.
  void SetUp() override {
    VDRUserAgentUtil::resetForTesting();
    observer_ = platform::foundation::addLogObserver([this](const std::string& l) { lines_.push_back(l); });
  }
  // The observer captures this, so it has to be removed before the fixture is destroyed.
  void TearDown() override { platform::foundation::removeLogObserver(observer_); }
  int observer_ = 0;
  std::vector<std::string> lines_;
};

TEST_F(UserAgentLock, FirstAcquireGetsTokenOneAtOnce) {
  long token = 0;
  VDRUserAgentUtil::acquireLock([&](long t) { token = t; });
  EXPECT_EQ(token, 1);
}

TEST_F(UserAgentLock, WaitersAreHandedTheLockInOrder) {
  std::vector<std::pair<char, long>> calls;
  long a = 0, b = 0, c = 0, d = 0;
  VDRUserAgentUtil::acquireLock([&](long t) {
    a = t;
    calls.push_back({'a', t});
  });
  VDRUserAgentUtil::acquireLock([&](long t) {
    b = t;
    calls.push_back({'b', t});
  });
  VDRUserAgentUtil::acquireLock([&](long t) {
    c = t;
    calls.push_back({'c', t});
  });
  VDRUserAgentUtil::acquireLock([&](long t) {
    d = t;
    calls.push_back({'d', t});
  });
  // Only a holds the lock; the other three callbacks are still queued.
  ASSERT_EQ(calls.size(), 1u);

  // The release runs the next waiter before it returns, so b already holds 2 when it is released
  // two lines on.
  VDRUserAgentUtil::releaseLock(&a);
  EXPECT_EQ(a, 0);
  VDRUserAgentUtil::releaseLock(&b);
  VDRUserAgentUtil::releaseLock(&c);
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[1], std::make_pair('b', 2L));
  EXPECT_EQ(calls[2], std::make_pair('c', 3L));
  EXPECT_EQ(calls[3], std::make_pair('d', 4L));
  // Token 1 is missing because only a handover to a waiter is logged, not an immediate acquire.
  EXPECT_EQ(lines_, (std::vector<std::string>{"Gave lock 2", "Gave lock 3", "Gave lock 4"}));
}

TEST_F(UserAgentLock, ReleaseThroughTheSameVariableTwiceDoesNothing) {
  long first = 0, second = 0;
  int secondCalls = 0;
  VDRUserAgentUtil::acquireLock([&](long t) { first = t; });
  VDRUserAgentUtil::acquireLock([&](long t) {
    second = t;
    ++secondCalls;
  });
  VDRUserAgentUtil::releaseLock(&first);
  // The variable is 0 by now, so this call must not take the lock away from the second holder.
  VDRUserAgentUtil::releaseLock(&first);
  EXPECT_EQ(secondCalls, 1);
  EXPECT_EQ(second, 2);
  VDRUserAgentUtil::releaseLock(nullptr);  // nothing at all
}

TEST_F(UserAgentLock, StaleTokenReleasesTheCurrentHolder) {
  long holder = 0;
  VDRUserAgentUtil::acquireLock([&](long t) { holder = t; });
  // 77 was never handed out: a non-zero token releases the lock without being matched against the
  // holder's.
  long stale = 77;
  VDRUserAgentUtil::releaseLock(&stale);
  EXPECT_EQ(stale, 0);
  // The lock is free again: the next acquire runs at once.
  long next = 0;
  VDRUserAgentUtil::acquireLock([&](long t) { next = t; });
  // Numbering goes on after a release, so the second acquire gets 2.
  EXPECT_EQ(next, 2);
}

TEST_F(UserAgentLock, ReleaseWhileFreeKeepsItFree) {
  long token = 5;
  VDRUserAgentUtil::releaseLock(&token);
  EXPECT_EQ(token, 0);
  long next = 0;
  VDRUserAgentUtil::acquireLock([&](long t) { next = t; });
  // Releasing a free lock clears the variable but uses up no number.
  EXPECT_EQ(next, 1);
}

TEST(EngineVersions, NumericComparison) {
  EXPECT_LT(web::compareVersions("8.4", "9.0"), 0);
  // Compared as text, "10.0" would sort before "9.0".
  EXPECT_GT(web::compareVersions("10.0", "9.0"), 0);
  // A missing part counts as zero.
  EXPECT_EQ(web::compareVersions("9", "9.0"), 0);
  EXPECT_GT(web::compareVersions("17.0", "9.0"), 0);
}

TEST(EngineReload, ReloadsOnlyWithoutTitleOrAtBlank) {
  using web::VDRWKWebViewEngine;
  auto page = platform::foundation::URL::URLWithString("file:///app/www/index.html");
  auto blank = platform::foundation::URL::URLWithString("about:blank");
  EXPECT_FALSE(VDRWKWebViewEngine::shouldReloadWebViewTitle(page, "Title"));
  // An empty title still counts as a title; only an absent one asks for a reload.
  EXPECT_FALSE(VDRWKWebViewEngine::shouldReloadWebViewTitle(page, ""));
  EXPECT_TRUE(VDRWKWebViewEngine::shouldReloadWebViewTitle(page, std::nullopt));
  EXPECT_TRUE(VDRWKWebViewEngine::shouldReloadWebViewTitle(blank, "Title"));
  EXPECT_TRUE(VDRWKWebViewEngine::shouldReloadWebViewTitle(std::nullopt, std::nullopt));
}
