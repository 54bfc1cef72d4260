// The machine's event scheduler: one pending time per event slot.
//
// Every device owns fixed slots, so scheduling never allocates and two events at the same
// time always fire in slot order, which keeps runs reproducible.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "pc/types.h"

namespace pc {

enum class EventSlot : uint8_t {
  kRetraceStart,
  kRetraceEnd,
  kKeyboardByte,
  kSpeakerStop,
  kSoundCard0,
  kSoundCard1,
  kSoundCard2,
  kSoundCard3,
  kCount,
};

class Scheduler {
 public:
  void Schedule(EventSlot slot, Nanoseconds at) { due_[Index(slot)] = at; }
  void Cancel(EventSlot slot) { due_[Index(slot)] = kForever; }
  bool IsScheduled(EventSlot slot) const { return due_[Index(slot)] != kForever; }
  Nanoseconds DueTime(EventSlot slot) const { return due_[Index(slot)]; }

  // The earliest pending event; kForever when there is none.
  Nanoseconds NextTime() const {
    Nanoseconds best = kForever;
    for (Nanoseconds t : due_) best = t < best ? t : best;
    return best;
  }

  // Removes and returns the earliest slot due at or before `limit`; false when none is.
  bool PopDue(Nanoseconds limit, EventSlot* slot, Nanoseconds* at) {
    size_t best = due_.size();
    for (size_t i = 0; i < due_.size(); ++i) {
      if (due_[i] <= limit && (best == due_.size() || due_[i] < due_[best])) best = i;
    }
    if (best == due_.size()) return false;
    *slot = static_cast<EventSlot>(best);
    *at = due_[best];
    due_[best] = kForever;
    return true;
  }

 private:
  static size_t Index(EventSlot slot) { return static_cast<size_t>(slot); }
  std::array<Nanoseconds, static_cast<size_t>(EventSlot::kCount)> due_{[] {
    std::array<Nanoseconds, static_cast<size_t>(EventSlot::kCount)> a{};
    a.fill(kForever);
    return a;
  }()};
};

}  // namespace pc
