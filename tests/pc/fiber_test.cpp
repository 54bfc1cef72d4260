// The program's fiber: host and fiber take turns, each finding its own frames and floating-point
// control as it left them; Exit leaves for good; a kept state, put back, goes on from where it
// was kept.
#include <gtest/gtest.h>

#include <cfenv>
#include <cstdint>
#include <vector>

#include "pc/fiber.h"

namespace {

struct Turns {
  pc::Fiber* fiber = nullptr;
  std::vector<int> log;
  int rounding_seen = 0;
  bool exit_early = false;
};

// Many values live across each Yield, so that the registers a call keeps must come back.
void Body(void* context) {
  auto& t = *static_cast<Turns*>(context);
  volatile int a = 1;
  int b = 2, c = 3, d = 5, e = 7, f = 11;
  for (int i = 0; i < 4; ++i) {
    t.log.push_back(100 + i);
    if (i == 1) std::fesetround(FE_UPWARD);
    t.fiber->Yield();
    b += a;
    c *= 2;
    d += c;
    e ^= d;
    f += e - b;
    if (i == 1) t.rounding_seen = std::fegetround();
    if (t.exit_early && i == 2) t.fiber->Exit();
  }
  t.log.push_back(a + b + c + d + e + f);
}

// The same arithmetic on one stack, for the sum the fiber must reach.
int ExpectedSum() {
  int a = 1, b = 2, c = 3, d = 5, e = 7, f = 11;
  for (int i = 0; i < 4; ++i) {
    b += a;
    c *= 2;
    d += c;
    e ^= d;
    f += e - b;
  }
  return a + b + c + d + e + f;
}

TEST(Fiber, HostAndFiberTakeTurnsEachWithItsOwnFramesAndRounding) {
  Turns t;
  pc::Fiber fiber(&Body, &t);
  t.fiber = &fiber;
  std::fesetround(FE_TONEAREST);
  // The host's values live across each Resume too.
  uint64_t p = 3, q = 5, r = 7, s = 11, u = 13, v = 17;
  for (int turn = 0; turn < 5; ++turn) {
    EXPECT_FALSE(fiber.finished());
    t.log.push_back(turn);
    fiber.Resume();
    p = p * 31 + q;
    q ^= r << 3;
    r += s * u;
    s = s * 7 + v;
    u ^= p >> 5;
    v += p ^ r;
    EXPECT_EQ(std::fegetround(), FE_TONEAREST) << "the fiber's rounding reached the host";
  }
  uint64_t p2 = 3, q2 = 5, r2 = 7, s2 = 11, u2 = 13, v2 = 17;
  for (int turn = 0; turn < 5; ++turn) {
    p2 = p2 * 31 + q2;
    q2 ^= r2 << 3;
    r2 += s2 * u2;
    s2 = s2 * 7 + v2;
    u2 ^= p2 >> 5;
    v2 += p2 ^ r2;
  }
  EXPECT_EQ(p + q + r + s + u + v, p2 + q2 + r2 + s2 + u2 + v2) << "the host lost a value";
  EXPECT_TRUE(fiber.finished());
  EXPECT_EQ(t.rounding_seen, FE_UPWARD) << "the fiber lost its own rounding";
  const std::vector<int> want = {0, 100, 1, 101, 2, 102, 3, 103, 4, ExpectedSum()};
  EXPECT_EQ(t.log, want);
  fiber.Resume();  // a finished fiber stays finished
  EXPECT_EQ(t.log.size(), want.size());
}

TEST(Fiber, ExitLeavesForGood) {
  Turns t;
  t.exit_early = true;
  pc::Fiber fiber(&Body, &t);
  t.fiber = &fiber;
  for (int turn = 0; turn < 4; ++turn) fiber.Resume();
  EXPECT_TRUE(fiber.finished());
  EXPECT_EQ(t.log, (std::vector<int>{100, 101, 102}));
  fiber.Resume();
  EXPECT_EQ(t.log.size(), 3u);
}

TEST(Fiber, AKeptStatePutBackGoesOnFromWhereItWasKept) {
  ASSERT_TRUE(pc::Fiber::CanKeepState());
  Turns t;
  pc::Fiber fiber(&Body, &t);
  t.fiber = &fiber;
  fiber.Resume();
  fiber.Resume();  // waiting after 101
  pc::Fiber::State kept;
  fiber.KeepState(&kept);
  while (!fiber.finished()) fiber.Resume();
  const std::vector<int> whole = t.log;

  fiber.PutState(kept);
  EXPECT_FALSE(fiber.finished());
  t.log.resize(2);
  while (!fiber.finished()) fiber.Resume();
  EXPECT_EQ(t.log, whole);
  std::fesetround(FE_TONEAREST);
}

}  // namespace
