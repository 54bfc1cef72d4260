// The synthesiser's integer sine and envelope against the floating-point functions they stand
// in for. Only the test uses floating point; the tool never does.
#include <gtest/gtest.h>

#include <cmath>

#include "tools/modbuild/fixed_math.h"

namespace {

using modbuild::kOne;

TEST(FixedMathTest, SineFollowsTheCircleAllRound) {
  for (uint64_t step = 0; step < 4096; ++step) {
    const uint32_t phase = static_cast<uint32_t>(step << 20);
    const double want = std::sin(2 * M_PI * static_cast<double>(phase) / 4294967296.0);
    EXPECT_NEAR(static_cast<double>(modbuild::SineQ30(phase)) / kOne, want, 1e-5) << step;
  }
}

TEST(FixedMathTest, HalvingHalvesEveryPeriod) {
  struct Case {
    int64_t num, den;
  };
  const Case cases[] = {{0, 100},   {1, 100}, {50, 100},   {99, 100},   {100, 100},
                        {250, 100}, {7, 3},   {2999, 100}, {3000, 100}, {123456, 1000}};
  for (const Case& c : cases) {
    const double want = std::exp2(-static_cast<double>(c.num) / c.den);
    EXPECT_NEAR(static_cast<double>(modbuild::HalvingQ30(c.num, c.den)) / kOne, want, 1e-6)
        << c.num << "/" << c.den;
  }
}

TEST(FixedMathTest, CyclePhaseWrapsAtTheCycle) {
  EXPECT_EQ(modbuild::CyclePhase(0, 124), 0u);
  EXPECT_EQ(modbuild::CyclePhase(62, 124), 0x80000000u);
  EXPECT_EQ(modbuild::CyclePhase(124 + 31, 124), modbuild::CyclePhase(31, 124));
}

}  // namespace
