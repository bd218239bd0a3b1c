/*
 * Checks that AppDelegate::isFast answers false only for the three slow names tried here.
 */
#include <gtest/gtest.h>

#include "app/AppDelegate.h"

TEST(RadioTable, OnlyTheThreeSlowTechnologiesAreSlow) {
  using app::AppDelegate;
  using namespace platform::telephony;
  for (const char* slow : {CTRadioAccessTechnologyGPRS, CTRadioAccessTechnologyEdge, CTRadioAccessTechnologyCDMA1x}) {
    EXPECT_FALSE(AppDelegate::isFast(std::string(slow))) << slow;
  }
  // A name it does not know, a shortened one, one in the wrong case and the empty text all count
  // as fast.
  for (const char* fast :
       {CTRadioAccessTechnologyWCDMA, CTRadioAccessTechnologyHSDPA, CTRadioAccessTechnologyHSUPA,
        CTRadioAccessTechnologyCDMAEVDORev0, CTRadioAccessTechnologyCDMAEVDORevA, CTRadioAccessTechnologyCDMAEVDORevB,
        CTRadioAccessTechnologyeHRPD, CTRadioAccessTechnologyLTE, "CTRadioAccessTechnologyNR", "Edge",
        "ctradioaccesstechnologyedge", ""}) {
    EXPECT_TRUE(AppDelegate::isFast(std::string(fast))) << fast;
  }
  // No technology at all counts as fast too.
  EXPECT_TRUE(AppDelegate::isFast(std::nullopt));
}
