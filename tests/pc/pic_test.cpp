// The 8259 pair under nested service: a higher-priority line interrupts a lower one, and each
// non-specific EOI ends the highest-priority service in progress, innermost first.
#include <gtest/gtest.h>

#include "pc/chips/pic.h"

namespace {

TEST(Pic, NonSpecificEoiEndsTheHighestPriorityServiceFirst) {
  const struct {
    int outer, inner;  // the line in service, then the line that interrupts it
  } kCases[] = {{5, 0}, {7, 1}, {5, 3}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.outer << " then " << c.inner);
    pc::Pic pic;
    pic.Reset();
    pic.Write(0x21, 0x00);
    pic.Raise(static_cast<uint8_t>(c.outer));
    ASSERT_EQ(pic.Acknowledge(), 0x08 + c.outer);
    pic.Raise(static_cast<uint8_t>(c.inner));
    ASSERT_EQ(pic.Acknowledge(), 0x08 + c.inner);
    EXPECT_EQ(pic.master().isr, (1 << c.outer) | (1 << c.inner));

    pic.Write(0x20, 0x20);  // the inner handler's EOI
    EXPECT_EQ(pic.master().isr, 1 << c.outer);
    // The outer service still blocks its own line and the lower ones, not the higher ones.
    pic.Raise(static_cast<uint8_t>(c.outer));
    EXPECT_EQ(pic.Acknowledge(), -1);
    pic.Raise(static_cast<uint8_t>(c.inner));
    EXPECT_EQ(pic.Acknowledge(), 0x08 + c.inner);
    pic.Write(0x20, 0x20);

    pic.Write(0x20, 0x20);  // the outer handler's EOI
    EXPECT_EQ(pic.master().isr, 0);
    EXPECT_EQ(pic.Acknowledge(), 0x08 + c.outer);  // the request that waited
  }
}

}  // namespace
