// The 8259 pair under nested service: a higher-priority line interrupts a lower one, each
// non-specific EOI ends the highest-priority service in progress, innermost first; a specific
// EOI ends its own line; the slave's service holds the master's cascade line until the
// master's EOI; a masked request waits in IRR.
#include <gtest/gtest.h>

#include <vector>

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

// A scripted run of the pair: raise a line, acknowledge (the vector expected, -1 for none), or
// write a port.
struct Step {
  enum Op { kRaise, kAck, kOut } op;
  int a;      // kRaise: the line; kAck: the vector expected; kOut: the port
  int b = 0;  // kOut: the value
};

void RunSteps(const std::vector<Step>& steps) {
  pc::Pic pic;
  pic.Reset();
  pic.Write(0x21, 0x00);
  pic.Write(0xA1, 0x00);
  int n = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << "step " << n++);
    switch (s.op) {
      case Step::kRaise:
        pic.Raise(static_cast<uint8_t>(s.a));
        break;
      case Step::kAck:
        EXPECT_EQ(pic.Acknowledge(), s.a);
        break;
      case Step::kOut:
        pic.Write(static_cast<uint16_t>(s.a), static_cast<uint8_t>(s.b));
        break;
    }
  }
}

TEST(Pic, PriorityAndEoiRules) {
  constexpr Step kEoi{Step::kOut, 0x20, 0x20}, kSlaveEoi{Step::kOut, 0xA0, 0x20};
  const struct {
    const char* name;
    std::vector<Step> steps;
  } kCases[] = {
      {"ASlaveServiceHoldsTheCascadeLineUntilTheMastersEoi",
       {{Step::kRaise, 11},
        {Step::kAck, 0x73},
        {Step::kRaise, 5},
        {Step::kAck, -1},  // below line 2: waits
        {Step::kRaise, 1},
        {Step::kAck, 0x09},  // above it: comes
        kEoi,
        {Step::kAck, -1},  // IRQ 1's EOI: line 2 still in service
        kSlaveEoi,
        {Step::kAck, -1},  // the slave's alone is not enough
        kEoi,
        {Step::kAck, 0x0D}}},
      // Without special fully nested mode the master's line 2 in service holds back even the
      // slave's higher lines; once both EOIs are in, the slave's highest request comes first.
      {"TheSlavesRequestsWaitForTheCascadeThenComeInPriority",
       {{Step::kRaise, 9},
        {Step::kAck, 0x71},
        {Step::kRaise, 12},
        {Step::kRaise, 8},
        {Step::kAck, -1},
        kSlaveEoi,
        kEoi,
        {Step::kAck, 0x70},
        kSlaveEoi,
        kEoi,
        {Step::kAck, 0x74}}},
      {"ASpecificEoiEndsItsOwnLineOnly",
       {{Step::kRaise, 5},
        {Step::kAck, 0x0D},
        {Step::kRaise, 3},
        {Step::kAck, 0x0B},
        {Step::kOut, 0x20, 0x65},  // EOI for 5, the outer one
        {Step::kRaise, 4},
        {Step::kAck, -1},          // 3 still in service
        {Step::kOut, 0x20, 0x63},  // EOI for 3
        {Step::kAck, 0x0C}}},
      {"AMaskedRequestWaitsAndComesWhenUnmasked",
       {{Step::kOut, 0x21, 0x80},
        {Step::kRaise, 7},
        {Step::kAck, -1},
        {Step::kRaise, 6},
        {Step::kOut, 0x21, 0x00},
        {Step::kAck, 0x0E},  // the higher of the two first
        kEoi,
        {Step::kAck, 0x0F}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    RunSteps(c.steps);
  }
}

}  // namespace
