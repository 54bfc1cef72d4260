// The board's event slots: the earliest event first, two at the same time in slot order, a
// slot scheduled again keeps only its new time, and nothing past the limit comes out.
#include <gtest/gtest.h>

#include <vector>

#include "pc/scheduler.h"

namespace {

using pc::EventSlot;

struct Popped {
  EventSlot slot;
  pc::Nanoseconds at;
  bool operator==(const Popped&) const = default;
};

std::vector<Popped> PopAll(pc::Scheduler& s, pc::Nanoseconds limit) {
  std::vector<Popped> out;
  Popped p{};
  while (s.PopDue(limit, &p.slot, &p.at)) out.push_back(p);
  return out;
}

TEST(Scheduler, PopsInTimeOrderThenSlotOrderUpToTheLimit) {
  pc::Scheduler s;
  EXPECT_EQ(s.NextTime(), pc::kForever);
  s.Schedule(EventSlot::kSoundCard0, 100);
  s.Schedule(EventSlot::kRetraceStart, 100);  // same time, earlier slot: first
  s.Schedule(EventSlot::kKeyboardByte, 50);
  s.Schedule(EventSlot::kSoundCard1, 300);
  s.Schedule(EventSlot::kSoundCard1, 80);  // again: only the new time counts
  s.Schedule(EventSlot::kSpeakerStop, 101);
  s.Schedule(EventSlot::kRetraceEnd, 20);
  s.Cancel(EventSlot::kRetraceEnd);
  s.Cancel(EventSlot::kSoundCard3);  // never scheduled: nothing happens
  EXPECT_FALSE(s.IsScheduled(EventSlot::kRetraceEnd));
  EXPECT_EQ(s.NextTime(), 50u);
  EXPECT_TRUE(PopAll(s, 49).empty());

  const std::vector<Popped> expected = {{EventSlot::kKeyboardByte, 50},
                                        {EventSlot::kSoundCard1, 80},
                                        {EventSlot::kRetraceStart, 100},
                                        {EventSlot::kSoundCard0, 100}};
  EXPECT_EQ(PopAll(s, 100), expected);
  EXPECT_TRUE(s.IsScheduled(EventSlot::kSpeakerStop));  // 1 ns past the limit stays
  EXPECT_EQ(s.NextTime(), 101u);
  EXPECT_EQ(PopAll(s, pc::kForever - 1), (std::vector<Popped>{{EventSlot::kSpeakerStop, 101}}));
  EXPECT_EQ(s.NextTime(), pc::kForever);
}

}  // namespace
