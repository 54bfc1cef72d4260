#include "platform/dos/hooks.h"

#include "platform/dos/dos_platform.h"
#include "platform/image.h"
#include "platform/platform.h"

extern "C" volatile uint32_t qvx_irq_count;  // start.S: interrupts the stubs took
extern "C" volatile uint8_t qvx_irq_depth;   // start.S: handlers running now

namespace platform::dos::hooks {

namespace {

constexpr uint16_t kKeyboardData = 0x60;
constexpr uint16_t kDacReadIndex = 0x3C7;
constexpr uint8_t kMaxKeys = 16;
constexpr uint8_t kMaxShotRanges = 32;
constexpr uint16_t kTextPageBytes = 4000;
constexpr uint16_t kGraphicsBytes = 64000;
constexpr uint16_t kDacBytes = 768;
constexpr uint8_t kMaxMisses = 64;

struct ScriptKey {
  uint32_t frame = 0;
  uint16_t bios_key = 0;  // scan code and character, as INT 16h gives them
};

struct ShotRange {
  uint32_t from = 0;
  uint32_t to = 0;
  uint32_t step = 1;
};

struct HookState {
  bool on = false;
  uint32_t frame = 0;
  bool in_retrace = false;
  ScriptKey keys[kMaxKeys];
  uint8_t key_count = 0;
  uint8_t keys_pressed = 0;  // keys whose frame has come
  uint8_t keys_taken = 0;    // of those, read through the BIOS wait
  uint8_t port60 = 0;        // the last scripted key's scan code
  ShotRange shots[kMaxShotRanges];
  uint8_t shot_count = 0;
  ShotRange timing;               // QVXTIME: from, to
  uint32_t timing_ticks[2] = {};  // the BIOS tick count at both
  uint32_t timing_irqs[2] = {};   // the program's interrupts at both
  bool timed = false;
  bool clocked = false;      // QVXCLOCKS: the handlers timed with the timer chip
  uint32_t irq_clocks = 0;   // timer chip clocks in the handlers from `from` to `to`
  uint32_t irq_longest = 0;  // the longest handler call among them
  // The stretch in clocks of the timer chip: its frames' times, the time from `from` to `to`,
  // and the gaps of one retrace between two frames seen (their count and sum), which measure
  // the VGA's own period.
  uint32_t last_frame_at = 0;
  bool last_frame_sure = false;
  uint32_t elapsed = 0;
  uint32_t single_gaps = 0;
  uint32_t single_gap_clocks = 0;
  // A frame's time is sure when no interrupt came between the program's read before it and
  // the clock's read: one that came may have delayed either. The span runs from the first
  // sure frame to the last, and only gaps between two sure frames measure the period.
  uint32_t read_irqs = 0;  // the interrupts taken as of the program's last status read
  uint32_t first_sure_frame = 0;
  uint32_t first_sure_at = 0;
  uint32_t last_sure_frame = 0;
  uint32_t last_sure_at = 0;
  // The first longer gaps (a retrace or more the program missed): the frame after each, and
  // the gap.
  uint32_t miss_frames[kMaxMisses] = {};
  uint32_t miss_gaps[kMaxMisses] = {};
  uint8_t miss_irqs[kMaxMisses] = {};    // the interrupts the program took in the gap
  uint16_t miss_reads[kMaxMisses] = {};  // the handlers' reads of input status 1 in it
  uint32_t last_frame_irqs = 0;
  uint32_t handler_status_reads = 0;
  uint32_t last_frame_reads = 0;
  uint8_t miss_count = 0;
  uint8_t capture[1 + kDacBytes] = {};  // the mode byte, then the DAC
};
IMAGE_DATA HookState hook;

struct KeyName {
  const char* name;
  uint16_t bios_key;
};
constexpr KeyName kKeyNames[] = {
    {"up", 0x4800}, {"down", 0x5000}, {"enter", 0x1C0D}, {"esc", 0x011B}, {"space", 0x3920},
};

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The value of NAME= in the environment block, or nullptr.
const char* Environment(const char* name) {
  const uint16_t segment = Peek16(MakeFar(ProgramSegmentPrefix(), 0x2C));
  const char* p = reinterpret_cast<const char*>(Pointer(uint32_t{segment} << 4));
  while (*p != 0) {
    const char* n = name;
    const char* q = p;
    while (*n != 0 && *q == *n) {
      ++n;
      ++q;
    }
    if (*n == 0 && *q == '=') return q + 1;
    while (*p != 0) ++p;
    ++p;
  }
  return nullptr;
}

bool ReadNumber(const char*& p, uint32_t* value) {
  if (*p < '0' || *p > '9') return false;
  *value = 0;
  while (*p >= '0' && *p <= '9') *value = *value * 10 + static_cast<uint32_t>(*p++ - '0');
  return true;
}

void ReadKeys(const char* p) {
  while (p != nullptr && *p != 0 && hook.key_count < kMaxKeys) {
    while (*p == ' ') ++p;
    uint32_t frame = 0;
    if (!ReadNumber(p, &frame) || *p++ != ':') return;
    for (const KeyName& k : kKeyNames) {
      const char* n = k.name;
      const char* q = p;
      while (*n != 0 && Lower(*q) == *n) {
        ++n;
        ++q;
      }
      if (*n == 0 && (*q == ' ' || *q == 0)) {
        hook.keys[hook.key_count++] = ScriptKey{frame, k.bios_key};
        p = q;
        break;
      }
    }
    while (*p != ' ' && *p != 0) ++p;
  }
}

void ReadShots(const char* p) {
  while (p != nullptr && *p != 0 && hook.shot_count < kMaxShotRanges) {
    while (*p == ' ') ++p;
    ShotRange r;
    if (!ReadNumber(p, &r.from)) return;
    r.to = r.from;
    if (*p == '-') {
      ++p;
      if (!ReadNumber(p, &r.to)) return;
      if (*p == '/') {
        ++p;
        if (!ReadNumber(p, &r.step) || r.step == 0) return;
      }
    }
    hook.shots[hook.shot_count++] = r;
  }
}

uint32_t BiosTicks() {
  return *reinterpret_cast<volatile uint32_t*>(Pointer(0x46C));
}

bool ShotAt(uint32_t frame) {
  for (uint8_t i = 0; i < hook.shot_count; ++i) {
    const ShotRange& r = hook.shots[i];
    if (frame >= r.from && frame <= r.to && (frame - r.from) % r.step == 0) return true;
  }
  return false;
}

void WriteFar(uint16_t handle, FarPtr from, uint16_t bytes) {
  Dos(0x4000, from, handle, bytes);
}

// Creates the file and writes the mode byte and the screen (and, in mode 13h, the DAC).
void Capture(const char* path) {
  const Registers created = Dos(0x3C00, FarOf(path), 0, 0);
  if (Carry(created)) return;
  const uint16_t handle = static_cast<uint16_t>(created.eax);
  const uint8_t mode = Peek8(MakeFar(0x0040, 0x0049));
  hook.capture[0] = mode;
  if (mode == 0x13) {
    Out8(kDacReadIndex, 0);
    for (uint16_t i = 0; i < kDacBytes; ++i) hook.capture[1 + i] = RawIn8(0x3C9);
    WriteFar(handle, FarOf(hook.capture), 1);
    WriteFar(handle, MakeFar(vga::kGraphicsSegment, 0), kGraphicsBytes);
    WriteFar(handle, FarOf(hook.capture + 1), kDacBytes);
  } else {
    WriteFar(handle, FarOf(hook.capture), 1);
    WriteFar(handle, MakeFar(vga::kTextSegment, 0), kTextPageBytes);
  }
  Dos(0x3E00, FarOf(path), handle);
}

void CaptureFrame(uint32_t frame) {
  char path[] = "C:\\F00000.BIN";
  for (int digit = 8; digit >= 4; --digit) {
    path[digit] = static_cast<char>('0' + frame % 10);
    frame /= 10;
  }
  Capture(path);
}

// The timer chip's channel 0 as it counts down, latched. The BIOS runs it in mode 3, which
// counts by two, twice a period; while the hooks time anything they run it in mode 2 (see
// Start), which counts down by one from 65536 once a period: its ticks come as before, and
// the count tells how far into one the chip is.
constexpr uint16_t kTimerData0 = 0x40;
constexpr uint16_t kTimerControl = 0x43;
constexpr uint8_t kChannel0Mode2 = 0x34;  // channel 0, low then high byte, mode 2, binary
constexpr uint8_t kChannel0Mode3 = 0x36;  // the BIOS's square wave
constexpr uint16_t kPicCommand = 0x20;
constexpr uint8_t kReadRequests = 0x0A;  // OCW3: the next read of 20h gives the IRR

uint16_t TimerCount() {
  Out8(kTimerControl, 0x00);
  const uint8_t low = RawIn8(kTimerData0);
  return static_cast<uint16_t>(low | RawIn8(kTimerData0) << 8);
}

void SetTimerMode(uint8_t mode) {
  Out8(kTimerControl, mode);
  Out8(kTimerData0, 0);  // 65536, the BIOS's reload
  Out8(kTimerData0, 0);
}

uint16_t SaveFlagsAndDisable() {
  uint16_t flags;
  asm volatile("pushfw\n\tpopw %0\n\tcli" : "=r"(flags) : : "memory");
  return flags;
}
void RestoreFlags(uint16_t flags) {
  asm volatile("pushw %0\n\tpopfw" : : "r"(flags) : "memory", "cc");
}

// The time in clocks of the timer chip (1,193,182 a second): the BIOS's ticks and the count
// into the next, read together. A count that has started over while its tick waits at the
// interrupt controller belongs to the tick after; one about to start over does not.
uint32_t Now() {
  const uint16_t flags = SaveFlagsAndDisable();
  const uint16_t count = TimerCount();
  uint32_t ticks = BiosTicks();
  Out8(kPicCommand, kReadRequests);
  const bool tick_waiting = (RawIn8(kPicCommand) & 0x01) != 0;
  RestoreFlags(flags);
  if (tick_waiting && count > 0x8000) ++ticks;
  return (ticks << 16) + (0x10000u - count);
}

// A gap between two frames seen of one retrace, not two: 1.5 periods of 70 frames a second.
constexpr uint32_t kOneRetraceAtMost = 1193182u * 3 / (2 * 70);
// A gap that measures the period: within a tenth of 70.086 frames a second's (a VGA keeps its
// rate far closer than that).
constexpr uint32_t kPeriodClocks = 17025;
constexpr uint32_t kPeriodLeast = kPeriodClocks - kPeriodClocks / 10;
constexpr uint32_t kPeriodMost = kPeriodClocks + kPeriodClocks / 10;

void OnRetrace() {
  ++hook.frame;
  while (hook.keys_pressed < hook.key_count && hook.keys[hook.keys_pressed].frame <= hook.frame) {
    hook.port60 = static_cast<uint8_t>(hook.keys[hook.keys_pressed].bios_key >> 8);
    ++hook.keys_pressed;
  }
  if (hook.timed && hook.frame >= hook.timing.from && hook.frame <= hook.timing.to) {
    const uint32_t now = Now();
    const bool sure = qvx_irq_count == hook.read_irqs;
    if (sure) {
      if (hook.first_sure_frame == 0) {
        hook.first_sure_frame = hook.frame;
        hook.first_sure_at = now;
      }
      hook.last_sure_frame = hook.frame;
      hook.last_sure_at = now;
    }
    if (hook.frame == hook.timing.from) {
      hook.timing_ticks[0] = BiosTicks();
      hook.timing_irqs[0] = qvx_irq_count;
      hook.elapsed = now;
    } else {
      const uint32_t gap = now - hook.last_frame_at;
      if (gap >= kPeriodLeast && gap <= kPeriodMost && sure && hook.last_frame_sure) {
        ++hook.single_gaps;
        hook.single_gap_clocks += gap;
      } else if (gap >= kOneRetraceAtMost && hook.miss_count < kMaxMisses) {
        hook.miss_frames[hook.miss_count] = hook.frame;
        hook.miss_irqs[hook.miss_count] =
            static_cast<uint8_t>(qvx_irq_count - hook.last_frame_irqs);
        hook.miss_reads[hook.miss_count] =
            static_cast<uint16_t>(hook.handler_status_reads - hook.last_frame_reads);
        hook.miss_gaps[hook.miss_count++] = gap;
      }
    }
    if (hook.frame == hook.timing.to) {
      hook.timing_ticks[1] = BiosTicks();
      hook.timing_irqs[1] = qvx_irq_count;
      hook.elapsed = now - hook.elapsed;
    }
    hook.last_frame_at = now;
    hook.last_frame_sure = sure;
    hook.last_frame_irqs = qvx_irq_count;
    hook.last_frame_reads = hook.handler_status_reads;
  }
  if (ShotAt(hook.frame)) CaptureFrame(hook.frame);
}

IMAGE_DATA platform::InterruptHandler handlers[kHandlerSlots];

// The timer chip's reads cost some 10 us of I/O round each handler, enough to move what the
// player's interrupt does near a retrace; so they are made only when asked for, and only
// between the two frames.
template <uint16_t kSlot>
void Timed() {
  if (!hook.clocked || hook.frame < hook.timing.from || hook.frame >= hook.timing.to) {
    handlers[kSlot]();
    return;
  }
  const uint16_t before = TimerCount();
  handlers[kSlot]();
  const uint32_t clocks = static_cast<uint16_t>(before - TimerCount());
  hook.irq_clocks += clocks;
  if (clocks > hook.irq_longest) hook.irq_longest = clocks;
}
constexpr platform::InterruptHandler kTimed[kHandlerSlots] = {&Timed<0>, &Timed<1>, &Timed<2>,
                                                              &Timed<3>};

// Appends `value` and then `end` to text at n.
uint8_t AppendNumber(char* text, uint8_t n, uint32_t value, char end) {
  char digits[10];
  uint8_t d = 0;
  do {
    digits[d++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (d > 0) text[n++] = digits[--d];
  text[n++] = end;
  return n;
}

// MISS.TXT: "FRAME GAP IRQS READS" a line, for the first gaps of more than one retrace
// between two frames from FROM to TO: the frame after the gap, the gap in clocks of the timer
// chip, the interrupts that the program's handlers took in it and their reads of input status
// 1 (a player that looks for the retrace itself).
void WriteMisses() {
  static const char kMissPath[] = "C:\\MISS.TXT";
  const Registers created = Dos(0x3C00, FarOf(kMissPath), 0, 0);
  if (Carry(created)) return;
  const uint16_t handle = static_cast<uint16_t>(created.eax);
  for (uint8_t i = 0; i < hook.miss_count; ++i) {
    char line[32];
    uint8_t n = AppendNumber(line, 0, hook.miss_frames[i], ' ');
    n = AppendNumber(line, n, hook.miss_gaps[i], ' ');
    n = AppendNumber(line, n, hook.miss_irqs[i], ' ');
    n = AppendNumber(line, n, hook.miss_reads[i], '\n');
    WriteFar(handle, FarOf(line), n);
  }
  Dos(0x3E00, FarOf(kMissPath), handle);
}

// TIME.TXT: "FROM TO TICKS IRQS CLOCKS LONGEST ELAPSED GAPS GAP_CLOCKS SPAN SPAN_FRAMES", the
// BIOS timer's ticks (18.2 a second), the program's interrupts and the timer chip clocks in
// them from frame FROM to frame TO; the timer chip clocks from FROM to TO (0 if TO never came);
// the gaps of one retrace between two sure frames meanwhile, their count and clocks; and the
// clocks and frames from the first sure frame to the last.
void WriteTiming() {
  if (hook.frame < hook.timing.to) hook.elapsed = 0;
  char text[136];
  uint8_t n = 0;
  const uint32_t values[11] = {hook.timing.from,
                               hook.timing.to,
                               hook.timing_ticks[1] - hook.timing_ticks[0],
                               hook.timing_irqs[1] - hook.timing_irqs[0],
                               hook.irq_clocks,
                               hook.irq_longest,
                               hook.elapsed,
                               hook.single_gaps,
                               hook.single_gap_clocks,
                               hook.last_sure_at - hook.first_sure_at,
                               hook.last_sure_frame - hook.first_sure_frame};
  for (uint32_t value : values) n = AppendNumber(text, n, value, ' ');
  text[n - 1] = '\n';
  static const char kTimePath[] = "C:\\TIME.TXT";
  const Registers created = Dos(0x3C00, FarOf(kTimePath), 0, 0);
  if (Carry(created)) return;
  const uint16_t handle = static_cast<uint16_t>(created.eax);
  WriteFar(handle, FarOf(text), n);
  Dos(0x3E00, FarOf(kTimePath), handle);
}

}  // namespace

void Start() {
  const char* keys = Environment("QVXKEYS");
  const char* shots = Environment("QVXSHOTS");
  const char* timing = Environment("QVXTIME");
  hook.on = keys != nullptr || shots != nullptr || timing != nullptr;
  if (!hook.on) return;
  ReadKeys(keys);
  ReadShots(shots);
  if (timing != nullptr) {
    const uint8_t count = hook.shot_count;
    ReadShots(timing);
    if (hook.shot_count == count + 1) {
      hook.timing = hook.shots[count];
      hook.timed = true;
      hook.clocked = Environment("QVXCLOCKS") != nullptr;
      SetTimerMode(kChannel0Mode2);
    }
    hook.shot_count = count;
  }

  // The DOS screen as the program finds it, for the virtual PC to start from.
  static const char kScreenPath[] = "C:\\SCREEN.BIN";
  const Registers created = Dos(0x3C00, FarOf(kScreenPath), 0, 0);
  if (!Carry(created)) {
    const uint16_t handle = static_cast<uint16_t>(created.eax);
    const CursorInfo cursor = ReadCursor(0);
    hook.capture[0] = cursor.row;
    hook.capture[1] = cursor.column;
    WriteFar(handle, MakeFar(vga::kTextSegment, 0), kTextPageBytes);
    WriteFar(handle, FarOf(hook.capture), 2);
    Dos(0x3E00, FarOf(kScreenPath), handle);
  }
  if (ShotAt(0)) CaptureFrame(0);
}

uint8_t In8(uint16_t port, uint8_t value) {
  if (!hook.on) return value;
  if (port == vga::kInputStatus1) {
    if (qvx_irq_depth != 0) {  // a handler's read: the show's flow did not see it
      ++hook.handler_status_reads;
      return value;
    }
    const bool retrace = (value & vga::kVerticalRetrace) != 0;
    if (retrace && !hook.in_retrace) OnRetrace();
    hook.in_retrace = retrace;
    hook.read_irqs = qvx_irq_count;
  } else if (port == kKeyboardData && hook.keys_pressed > 0) {
    return hook.port60;
  }
  return value;
}

bool ScriptedKey(uint16_t* key) {
  if (!hook.on || hook.keys_taken >= hook.key_count) return false;
  while (hook.keys_taken >= hook.keys_pressed) In8(vga::kInputStatus1, RawIn8(vga::kInputStatus1));
  *key = hook.keys[hook.keys_taken++].bios_key;
  return true;
}

void End() {
  if (!hook.on) return;
  Capture("C:\\FEND.BIN");
  if (!hook.timed) return;
  SetTimerMode(kChannel0Mode3);
  WriteTiming();
  WriteMisses();
}

InterruptHandler TimedHandler(uint16_t slot, InterruptHandler handler) {
  handlers[slot] = handler;
  return kTimed[slot];
}

}  // namespace platform::dos::hooks
