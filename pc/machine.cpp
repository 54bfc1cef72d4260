#include "pc/machine.h"

#include <algorithm>
#include <cstring>

#include "pc/platform_binding.h"
#include "pc/services/shell.h"
#include "pc/sound_cards.h"

// The program's mutable data, placed in its own section by IMAGE_DATA. The linker defines
// these bounds when the program is linked in.
extern "C" {
extern char __start_qvx_image_data[] __attribute__((weak));
extern char __stop_qvx_image_data[] __attribute__((weak));
}

namespace pc {
namespace {

// The image data as the program was built, taken before any run touched it.
const std::vector<char>& PristineImageData() {
  static const std::vector<char> pristine = [] {
    if (!__start_qvx_image_data || !__stop_qvx_image_data) return std::vector<char>{};
    return std::vector<char>(__start_qvx_image_data, __stop_qvx_image_data);
  }();
  return pristine;
}

void ReloadImageData() {
  const std::vector<char>& pristine = PristineImageData();
  if (!pristine.empty()) std::memcpy(__start_qvx_image_data, pristine.data(), pristine.size());
}

}  // namespace

Machine::Machine(MachineProfile profile, MachineObserver* observer)
    : profile_(std::move(profile)),
      observer_(observer),
      memory_(new uint8_t[kMemoryBytes]()),
      bios_(*this),
      dos_(*this) {
  set_memory(memory_.get());
  PristineImageData();
  vga_.Reset(memory_.get());
  pic_.Reset();
  keyboard_.Reset();
  speaker_.Reset();
  AddAudioSource(&speaker_);
}

Machine::~Machine() {
  trace_.Close();
}

void Machine::PowerOn() {
  bios_.PowerOn();
  vga_.set_frame_counter(0);
  scheduler_.Schedule(EventSlot::kRetraceStart, vga_.next_retrace_ns());
}

bool Machine::MountDriveC(const std::string& directory) {
  if (!directory.empty()) profile_.drive_c = directory;
  boot_error_.clear();
  drive_c_mounted_ = drive_c_.Mount(profile_.drive_c, profile_.disk_free_bytes, &boot_error_);
  return drive_c_mounted_;
}

bool Machine::Boot(const platform::ProgramImage& image) {
  image_ = &image;
  if (!drive_c_mounted_ && !MountDriveC()) return false;
  PowerOn();

  // The shell's session: the user's screen, then the program typed at the prompt.
  Shell shell(*this);
  shell.ShowSession(profile_);
  dos_.SetEnvironment(Shell::Environment(AttachSoundCards(*this)));

  const uint32_t paragraphs = profile_.free_memory_paragraphs ? profile_.free_memory_paragraphs
                                                              : profile_.free_memory_kb * 64u;
  if (paragraphs > kMaxFreeMemoryKb * 64u ||
      !dos_.LoadProgram(image.name, paragraphs, &boot_error_, Shell::ProgramDirectory(profile_))) {
    if (boot_error_.empty()) boot_error_ = "free memory above the layout's limit";
    return false;
  }

  ReloadImageData();
  fiber_ = std::make_unique<Fiber>(&Machine::ProgramBody, this);
  TraceEvent("start").Str("program", image.name).Hex("psp", dos_.psp_segment(), 4);
  return true;
}

void Machine::ProgramBody(void* self) {
  auto* m = static_cast<Machine*>(self);
  m->image_->entry();
  m->EndProgram(0);  // an entry that returns ends like INT 21h, 4Ch with 0
}

void Machine::RunUntil(Nanoseconds limit) {
  stop_requested_ = false;
  run_limit_ns_ = limit;
  if (fiber_ && !fiber_->finished()) {
    BindingScope scope(this);
    fiber_->Resume();
  }
  if ((!fiber_ || fiber_->finished()) && !stop_requested_) ProcessEventsUntil(limit);
}

void Machine::RunFrame() {
  RunUntil(scheduler_.DueTime(EventSlot::kRetraceStart));
}

void Machine::ProcessEventsUntil(Nanoseconds limit) {
  EventSlot slot;
  Nanoseconds at;
  while (!stop_requested_ && scheduler_.PopDue(limit, &slot, &at)) {
    if (at > now_ns_) now_ns_ = at;
    HandleEvent(slot, at);
    DeliverInterrupts();
  }
  if (!stop_requested_ && limit > now_ns_) now_ns_ = limit;
}

void Machine::HandleEvent(EventSlot slot, Nanoseconds at) {
  switch (slot) {
    case EventSlot::kRetraceStart:
      vga_.OnRetraceStart(at);
      scheduler_.Schedule(EventSlot::kRetraceEnd, vga_.retrace_end_ns());
      scheduler_.Schedule(EventSlot::kRetraceStart, vga_.next_retrace_ns());
      if (observer_) observer_->OnRetrace(*this, frame());
      break;
    case EventSlot::kRetraceEnd:
      break;
    case EventSlot::kKeyboardByte: {
      Nanoseconds next = kForever;
      if (keyboard_.Deliver(now_ns_, &next)) {
        TraceEvent("kbd").Hex("byte", keyboard_.last_byte());
        pic_.Raise(1);
      }
      if (next != kForever) scheduler_.Schedule(EventSlot::kKeyboardByte, next);
      break;
    }
    case EventSlot::kSpeakerStop:
      bios_.StopBeep();
      break;
    default:
      if (BusDevice* d = event_devices_[static_cast<size_t>(slot)]) d->OnEvent(slot, at);
      break;
  }
}

void Machine::WaitUntil(Nanoseconds until) {
  for (;;) {
    // The program may run only up to the host's limit; the host itself may go anywhere.
    const Nanoseconds limit = OnFiber() ? std::min(until, run_limit_ns_) : until;
    if (!stop_requested_) ProcessEventsUntil(limit);
    if (now_ns_ >= until && !stop_requested_) return;
    if (!OnFiber()) return;
    fiber_->Yield();
  }
}

void Machine::WaitForNextEvent() {
  const Nanoseconds next = scheduler_.NextTime();
  WaitUntil(std::max(next, now_ns_));
}

void Machine::EnterPlatform() {
  ++op_serial_;
  DeliverInterrupts();
}

void Machine::DeliverInterrupts() {
  if (!interrupts_enabled_ || interrupt_depth_ > 0) return;
  while (pic_.PendingVector() >= 0) {
    const int vector = pic_.Acknowledge();
    DispatchVector(static_cast<uint8_t>(vector));
  }
}

platform::FarPtr Machine::RegisterHandler(platform::InterruptHandler handler) {
  const uint16_t code_segment = static_cast<uint16_t>(dos_.psp_segment() + 0x10);
  for (size_t i = 0; i < handlers_.size(); ++i) {
    if (handlers_[i] == handler) return {code_segment, static_cast<uint16_t>(0x100 + i * 0x10)};
  }
  handlers_.push_back(handler);
  return {code_segment, static_cast<uint16_t>(0x100 + (handlers_.size() - 1) * 0x10)};
}

void Machine::DispatchVector(uint8_t vector) {
  const platform::FarPtr target{Read16(vector * 4u + 2), Read16(vector * 4u)};
  const bool hardware = (vector >= 0x08 && vector < 0x10) || (vector >= 0x70 && vector < 0x78);
  const bool saved_if = interrupts_enabled_;
  interrupts_enabled_ = false;
  ++interrupt_depth_;
  const platform::FarPtr rom = Bios::RomVector(vector);
  const uint16_t code_segment = static_cast<uint16_t>(dos_.psp_segment() + 0x10);
  if (target.segment == rom.segment && target.offset == rom.offset) {
    if (vector == 0x09) {
      bios_.KeyboardInterrupt();
    } else if (hardware) {
      bios_.DefaultHardwareInterrupt(vector);
    }
  } else if (target.segment == code_segment && target.offset >= 0x100 &&
             (target.offset - 0x100) % 0x10 == 0 &&
             static_cast<size_t>((target.offset - 0x100) / 0x10) < handlers_.size()) {
    TraceEvent("irq").Hex("vector", vector);
    handlers_[(target.offset - 0x100) / 0x10]();
  } else {
    // A vector into memory that holds no handler any more: acknowledge and go on.
    TraceEvent("irq_lost")
        .Hex("vector", vector)
        .Hex("seg", target.segment, 4)
        .Hex("off", target.offset, 4);
    if (hardware) bios_.DefaultHardwareInterrupt(vector);
  }
  --interrupt_depth_;
  interrupts_enabled_ = saved_if;
}

void Machine::FlushStatusReads() {
  if (status_reads_ == 0) return;
  const uint64_t n = status_reads_;
  status_reads_ = 0;
  TraceLine(trace_, now_ns_, frame(), "status_reads")
      .Hex("port", 0x3DA, 3)
      .Num("count", static_cast<int64_t>(n));
}

uint8_t Machine::In8(uint16_t port) {
  if (port == 0x3DA) {
    // A program that reads the status again, with nothing else done since, is polling: time
    // runs on to the next event of any device before the register is sampled. A first read
    // sees the present, so a wait begun outside the retrace ends at its very start.
    const bool polling = op_serial_ - status_serial_ <= 1 && now_ns_ == status_time_ns_;
    if (polling) WaitForNextEvent();
    const uint8_t value = vga_.Read(port, now_ns_);
    if (trace_.enabled()) ++status_reads_;
    status_serial_ = op_serial_;
    status_time_ns_ = now_ns_;
    return value;
  }
  op_serial_ += 2;
  uint8_t value = 0xFF;
  if (port == 0x20 || port == 0x21 || port == 0xA0 || port == 0xA1) {
    value = pic_.Read(port);
  } else if (port == 0x60 || port == 0x64) {
    value = keyboard_.Read(port);
    if (port == 0x60) ScheduleKeyboard();
  } else if (port == 0x61 || port == 0x42 || port == 0x43) {
    value = speaker_.Read(port);
  } else if (port >= 0x3C0 && port <= 0x3DF) {
    value = vga_.Read(port, now_ns_);
  } else {
    for (const PortRange& r : port_ranges_) {
      if (port >= r.first && port < r.first + r.count) {
        value = r.device->In8(port);
        break;
      }
    }
  }
  TraceEvent("in").Hex("port", port, 3).Hex("value", value);
  return value;
}

void Machine::Out8(uint16_t port, uint8_t value) {
  op_serial_ += 2;
  TraceEvent("out").Hex("port", port, 3).Hex("value", value);
  if (port == 0x20 || port == 0x21 || port == 0xA0 || port == 0xA1) {
    pic_.Write(port, value);
  } else if (port == 0x60 || port == 0x64) {
    keyboard_.Write(port, value);
  } else if (port == 0x61 || port == 0x42 || port == 0x43) {
    SyncAudio();
    speaker_.Write(port, value);
  } else if (port >= 0x3C0 && port <= 0x3DF) {
    vga_.Write(port, value);
  } else {
    for (const PortRange& r : port_ranges_) {
      if (port >= r.first && port < r.first + r.count) {
        r.device->Out8(port, value);
        return;
      }
    }
  }
}

uint16_t Machine::In16(uint16_t port) {
  for (const PortRange& r : port_ranges_) {
    if (port >= r.first && port < r.first + r.count) {
      const uint16_t v = r.device->In16(port);
      TraceEvent("in16").Hex("port", port, 3).Hex("value", v, 4);
      return v;
    }
  }
  return static_cast<uint16_t>(In8(port) | (In8(static_cast<uint16_t>(port + 1)) << 8));
}

void Machine::Out16(uint16_t port, uint16_t value) {
  for (const PortRange& r : port_ranges_) {
    if (port >= r.first && port < r.first + r.count) {
      TraceEvent("out16").Hex("port", port, 3).Hex("value", value, 4);
      r.device->Out16(port, value);
      return;
    }
  }
  Out8(port, static_cast<uint8_t>(value));
  Out8(static_cast<uint16_t>(port + 1), static_cast<uint8_t>(value >> 8));
}

void Machine::AttachDevice(BusDevice* device, uint16_t first_port, uint16_t port_count) {
  port_ranges_.push_back({first_port, port_count, device});
}

void Machine::AttachEvent(EventSlot slot, BusDevice* device) {
  event_devices_[static_cast<size_t>(slot)] = device;
}

void Machine::ScheduleKeyboard() {
  if (!keyboard_.HasQueued() || scheduler_.IsScheduled(EventSlot::kKeyboardByte)) return;
  scheduler_.Schedule(EventSlot::kKeyboardByte, keyboard_.EarliestDelivery(now_ns_));
}

void Machine::PressKey(KeyCode key) {
  TraceEvent("key").Hex("code", key.code).Bool("e0", key.extended).Bool("release", false);
  keyboard_.Press(key);
  ScheduleKeyboard();
}

void Machine::ReleaseKey(KeyCode key) {
  TraceEvent("key").Hex("code", key.code).Bool("e0", key.extended).Bool("release", true);
  keyboard_.Release(key);
  ScheduleKeyboard();
}

void Machine::SyncAudio() {
  const uint64_t target = static_cast<uint64_t>(
      (static_cast<unsigned __int128>(now_ns_) * kAudioRateHz) / kNsPerSecond);
  if (target <= audio_frames_done_) return;
  const uint32_t frames = static_cast<uint32_t>(target - audio_frames_done_);
  audio_mix_.assign(size_t{frames} * 2, 0);
  for (AudioSource* s : audio_sources_) s->RenderAudio(audio_mix_.data(), frames);
  const size_t base = audio_out_.size();
  audio_out_.resize(base + audio_mix_.size());
  for (size_t i = 0; i < audio_mix_.size(); ++i) {
    audio_out_[base + i] = static_cast<int16_t>(std::clamp(audio_mix_[i], -32768, 32767));
  }
  audio_frames_done_ = target;
}

void Machine::TakeAudio(std::vector<int16_t>* out) {
  SyncAudio();
  out->insert(out->end(), audio_out_.begin(), audio_out_.end());
  audio_out_.clear();
}

void Machine::AppendStdout(std::string_view bytes) {
  if (bytes.empty()) return;
  stdout_bytes_.append(bytes);
  if (observer_) observer_->OnStdout(*this, bytes);
}

void Machine::EndProgram(uint8_t return_code) {
  TraceEvent("exit").Num("code", return_code);
  dos_.ReleaseProgram();
  handlers_.clear();
  interrupts_enabled_ = true;
  program_ended_ = true;
  exit_code_ = return_code;
  // The shell takes over: a new line and its prompt.
  Shell(*this).ShowPrompt(profile_);
  if (observer_) observer_->OnProgramExit(*this, return_code);
  fiber_->Exit();
}

}  // namespace pc
