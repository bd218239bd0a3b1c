// The load state of a web view, driven the way the engine's load signals drive it.
#include <gtest/gtest.h>

#include "platform/webkit/LoadState.h"

namespace {

using platform::webkit::LoadPhase;
using platform::webkit::LoadState;
using platform::webkit::Navigation;

TEST(LoadState, ANavigationGoesThroughItsPhasesAndIsReportedOnce) {
  LoadState load;
  EXPECT_EQ(load.phase(), LoadPhase::None);
  Navigation asked = load.next();
  load.requested();
  EXPECT_TRUE(load.isAwaited());
  EXPECT_EQ(load.started().identifier, asked.identifier);
  EXPECT_FALSE(load.isAwaited());
  EXPECT_EQ(load.phase(), LoadPhase::Provisional);
  load.committed();
  EXPECT_EQ(load.phase(), LoadPhase::Committed);
  EXPECT_TRUE(load.finished());
  EXPECT_EQ(load.phase(), LoadPhase::Finished);

  // The next navigation gets the next identifier.
  EXPECT_EQ(load.started().identifier, asked.identifier + 1);
}

TEST(LoadState, FailuresSayWhetherThePageHadArrivedAndWhetherTheTimeOutStoppedThem) {
  struct Case {
    const char* name;
    bool commit;
    bool timeOut;
    bool afterCommit;
    bool timedOut;
  } cases[] = {
      {"provisional", false, false, false, false},
      {"committed", true, false, true, false},
      {"stopped by its time-out", false, true, false, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    LoadState load;
    Navigation navigation = load.started();
    if (k.commit) load.committed();
    if (k.timeOut) {
      EXPECT_TRUE(load.timeOut(navigation));
    }
    LoadState::Failure failure = load.failed();
    EXPECT_EQ(failure.afterCommit, k.afterCommit);
    EXPECT_EQ(failure.timedOut, k.timedOut);
    EXPECT_EQ(load.phase(), LoadPhase::Failed);
    // The engine reports a finish after the failure: it is not a finished navigation.
    EXPECT_FALSE(load.finished());
    EXPECT_EQ(load.phase(), LoadPhase::Failed);
  }
}

TEST(LoadState, ATimeOutStopsOnlyItsOwnNavigationBeforeItsPageArrives) {
  LoadState load;
  Navigation first = load.started();
  load.committed();
  EXPECT_FALSE(load.timeOut(first)) << "the page had arrived";

  Navigation second = load.started();
  EXPECT_FALSE(load.timeOut(first)) << "another navigation is current";
  load.failed();
  EXPECT_FALSE(load.timeOut(second)) << "it had failed already";

  // A time-out that comes when the page arrives after all is forgotten with the navigation:
  // a later failure is no time-out.
  Navigation third = load.started();
  EXPECT_TRUE(load.timeOut(third));
  load.committed();
  EXPECT_FALSE(load.failed().timedOut);
  load.started();
  EXPECT_FALSE(load.failed().timedOut);
}

TEST(LoadState, ARefusedRequestEndsTheWaitButNotTheNavigationUnderWay) {
  LoadState load;
  load.started();
  load.committed();
  EXPECT_FALSE(load.refused()) << "nothing was asked for";
  load.requested();
  EXPECT_TRUE(load.refused());
  EXPECT_FALSE(load.refused()) << "told once";
  EXPECT_EQ(load.phase(), LoadPhase::Committed);
  EXPECT_TRUE(load.finished());
}

}  // namespace
