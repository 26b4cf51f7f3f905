// The watchdog's judging (host/watchdog.h), at moments the test chooses
// rather than the clock's: one call that stays in progress is a hang, named
// by its lane, however many calls the other lanes make meanwhile; many
// calls in a row, each in progress at a look, are none, however long the
// stretch and however seldom the looks (a slow or loaded machine).
#include "host/watchdog.h"

#include <gtest/gtest.h>

namespace vadtest {
namespace {

using vadhost::ArmedCalls;

constexpr double Limit = 3.0;

TEST(ArmedCalls, OneCallInProgressPastTheLimitIsReportedByItsLane) {
  ArmedCalls calls(Limit);
  calls.Arm(2);  // lane 2's call never returns
  int reported = -1;
  double at = 0;
  for (int look = 0; look <= 500 && reported < 0; ++look) {
    at = look * 0.02;
    for (int lane : {0, 1, 3}) {  // the others go on calling
      calls.Arm(lane);
      calls.Disarm(lane);
      calls.Arm(lane);  // and are in a call at every look
    }
    reported = calls.Look(at);
    for (int lane : {0, 1, 3}) calls.Disarm(lane);
  }
  EXPECT_EQ(reported, 2);
  EXPECT_GT(at, Limit);
  EXPECT_LE(at, Limit + 0.05);
  // Once more only after another limit, not at every look.
  EXPECT_EQ(calls.Look(at + 0.02), -1);
  EXPECT_EQ(calls.Look(at + Limit + 0.04), 2);
}

TEST(ArmedCalls, ManyCallsInARowAreNoHangHoweverLongOrSeldomLooked) {
  // Looks every 20 ms (a quiet machine) and every 2.9 s (a loaded one whose
  // watchdog is seldom scheduled), over a stretch a hundred limits long.
  for (double every : {0.02, 2.9}) {
    ArmedCalls calls(Limit);
    for (int look = 0; look * every < 100 * Limit; ++look) {
      for (int lane = 0; lane < ArmedCalls::Lanes; ++lane) {
        if (look > 0) calls.Disarm(lane);  // the call of the last look returned
        calls.Arm(lane);                   // another is in progress at this one
      }
      ASSERT_EQ(calls.Look(look * every), -1) << "looks every " << every << " s, look " << look;
    }
  }
}

TEST(ArmedCalls, ALaneBetweenCallsIsNoHang) {
  ArmedCalls calls(Limit);
  calls.Arm(1);
  calls.Disarm(1);  // thread 1 waits for the others, in no call
  for (int look = 0; look < 100; ++look) EXPECT_EQ(calls.Look(look * 1.0), -1);
}

}  // namespace
}  // namespace vadtest
