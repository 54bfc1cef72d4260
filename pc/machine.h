// The virtual PC: a 386-class AT with VGA, keyboard, speaker and optional sound cards,
// BIOS and DOS emulated at the service level, and a shell that starts one program.
//
// How the board is wired:
//   memory  00000-9FFFF conventional RAM (IVT, BIOS data area at 400h, DOS, the program)
//           A0000-AFFFF VGA display memory (mode 13h), B8000-BFFFF colour text memory
//           F0000-FFFFF BIOS ROM: the default interrupt handlers' entry points
//   ports   20h-21h, A0h-A1h  interrupt controllers       42h, 43h, 61h  PIT 2 and speaker
//           60h, 64h          keyboard controller         3C0h-3DFh     VGA
//           sound cards and the DMA controller are attached by AttachSoundCards
//   IRQs    0 timer (not generated), 1 keyboard, 2 cascade, the cards' own lines
//
// Time: one integer nanosecond clock. The program runs on its own fiber and is infinitely
// fast; virtual time passes only while it waits (status polls, the BIOS waits). The host owns
// the main loop and lets time run with RunUntil.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pc/audio.h"
#include "pc/bus.h"
#include "pc/chips/keyboard.h"
#include "pc/chips/pic.h"
#include "pc/chips/speaker.h"
#include "pc/chips/vga.h"
#include "pc/fiber.h"
#include "pc/machine_state.h"
#include "pc/profile.h"
#include "pc/scheduler.h"
#include "pc/services/bios.h"
#include "pc/services/dos.h"
#include "pc/services/drive_c.h"
#include "pc/services/firmware_bus.h"
#include "pc/trace.h"
#include "pc/types.h"
#include "platform/image.h"
#include "platform/platform.h"

namespace pc {

class Machine;

// What a host hears from the machine, synchronously, as it happens.
class MachineObserver {
 public:
  virtual ~MachineObserver() = default;
  // At the start of every vertical retrace; `frame` counts retraces since the program
  // started. Keys pressed here are seen by the program in this frame.
  virtual void OnRetrace(Machine&, uint64_t /*frame*/) {}
  // Bytes the program wrote to standard output.
  virtual void OnStdout(Machine&, std::string_view /*bytes*/) {}
  virtual void OnProgramExit(Machine&, int /*return_code*/) {}
};

class Machine final : public FirmwareBus {
 public:
  explicit Machine(MachineProfile profile, MachineObserver* observer = nullptr);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // ---- Host side -----------------------------------------------------------------------
  // Power-on self test: BIOS data area, vectors, text mode, the VGA's frames running. Boot
  // does this itself; device tests use it alone.
  void PowerOn();
  // Takes drive C: (the profile's folder, or `directory` in its place when given) and its lock
  // before anything else, so that a host opens its own files only once the drive is its own.
  // Boot does this itself when it has not been done. False, with boot_error, when it fails.
  bool MountDriveC(const std::string& directory = {});
  // Shows the DOS screen and loads the program; it starts at frame 0 with the next RunUntil.
  // Returns false (and sets boot_error) when the profile cannot be built.
  bool Boot(const platform::ProgramImage& image);
  const std::string& boot_error() const { return boot_error_; }
  // Runs the program and the devices until virtual time reaches `limit`, or Stop is called.
  void RunUntil(Nanoseconds limit);
  // Runs until the next retrace has started (or the program ended and `limit` passed).
  void RunFrame();
  // Makes RunUntil return as soon as the program next waits.
  void Stop() { stop_requested_ = true; }

  bool program_running() const { return fiber_ && !fiber_->finished(); }
  bool program_ended() const { return program_ended_; }
  int exit_code() const { return exit_code_; }
  Nanoseconds now() const override { return now_ns_; }
  uint64_t frame() const { return vga_.frames_scanned(); }
  const std::string& stdout_bytes() const { return stdout_bytes_; }

  // Audio produced so far, since the last take: interleaved stereo int16 at kAudioRateHz.
  void TakeAudio(std::vector<int16_t>* out);

  // Keyframes (pc/machine_state.h). Whether the state can be kept now: natively, between
  // frames (the program waits), with no file open.
  bool CanKeepState() const;
  // Keeps the state into `out`, sharing what is equal with `previous`; false when it cannot.
  bool KeepState(MachineState* out, const MachineState* previous = nullptr) const;
  // Puts back a state that this machine kept.
  void PutState(const MachineState& state);

  // Keys from the host: a press or release of one key, sent by the keyboard from now on.
  void PressKey(KeyCode key);
  void ReleaseKey(KeyCode key);

  // ---- Devices and memory ----------------------------------------------------------------
  uint8_t* memory() { return memory_.get(); }
  const uint8_t* memory() const { return memory_.get(); }
  // Read8, Read16, Write8 and Write16 come with the firmware's bus.

  Vga& vga() override { return vga_; }
  const Vga& vga() const { return vga_; }
  Pic& pic() override { return pic_; }
  const Pic& pic() const { return pic_; }
  Keyboard& keyboard() override { return keyboard_; }
  Speaker& speaker() override { return speaker_; }
  Bios& bios() override { return bios_; }
  Dos& dos() { return dos_; }
  DriveC& drive_c() override { return drive_c_; }
  Scheduler& scheduler() override { return scheduler_; }
  Trace& trace() { return trace_; }
  const MachineProfile& profile() const override { return profile_; }
  // The program that Boot loaded.
  const platform::ProgramImage& image() const { return *image_; }

  // Sound cards and the DMA controller.
  void AttachDevice(BusDevice* device, uint16_t first_port, uint16_t port_count);
  void AttachEvent(EventSlot slot, BusDevice* device);
  void AddAudioSource(AudioSource* source) { audio_sources_.push_back(source); }
  void AdoptDevice(std::unique_ptr<BusDevice> device) {
    owned_devices_.push_back(std::move(device));
  }
  // Renders the sound stream up to now; devices call this before they change what they play.
  void SyncAudio() override;
  void RaiseIrq(uint8_t line) override { pic_.Raise(line); }

  // ---- Program side (the platform binding) -------------------------------------------
  // Every platform operation starts here: pending interrupts are delivered first.
  void EnterPlatform();
  uint8_t In8(uint16_t port);
  void Out8(uint16_t port, uint8_t value);
  uint16_t In16(uint16_t port);
  void Out16(uint16_t port, uint16_t value);

  // Waits: virtual time runs to `until`, events fire and interrupts are taken on the way.
  void WaitUntil(Nanoseconds until) override;
  // Waits for the next event of any device.
  void WaitForNextEvent() override;

  void set_interrupts_enabled(bool on) { interrupts_enabled_ = on; }

  platform::FarPtr RegisterHandler(platform::InterruptHandler handler);
  // Runs the handler that vector `vector` points to, as an INT or a hardware interrupt does.
  void DispatchVector(uint8_t vector);

  // Standard output of the program (after redirection): bytes as written.
  void AppendStdout(std::string_view bytes) override;

  // Ends the program: the fiber is left for good. Called by DOS function 4Ch.
  [[noreturn]] void EndProgram(uint8_t return_code);

  // The trace helpers.
  TraceLine TraceEvent(std::string_view event) override {
    FlushStatusReads();
    return TraceLine(trace_, now_ns_, frame(), event);
  }
  void FlushStatusReads();

 private:
  static void ProgramBody(void* self);
  void ProcessEventsUntil(Nanoseconds limit);
  void HandleEvent(EventSlot slot, Nanoseconds at);
  void DeliverInterrupts();
  void ScheduleKeyboard();
  bool OnFiber() const { return fiber_ && fiber_->running(); }

  MachineProfile profile_;
  MachineObserver* observer_ = nullptr;
  std::unique_ptr<uint8_t[]> memory_;

  // Devices, by value.
  Scheduler scheduler_;
  Vga vga_;
  Pic pic_;
  Keyboard keyboard_;
  Speaker speaker_;
  DriveC drive_c_;
  bool drive_c_mounted_ = false;
  Bios bios_;
  Dos dos_;
  Trace trace_;

  struct PortRange {
    uint16_t first = 0;
    uint16_t count = 0;
    BusDevice* device = nullptr;
  };
  std::vector<PortRange> port_ranges_;
  std::array<BusDevice*, static_cast<size_t>(EventSlot::kCount)> event_devices_{};
  std::vector<std::unique_ptr<BusDevice>> owned_devices_;
  std::vector<AudioSource*> audio_sources_;

  // Time.
  Nanoseconds now_ns_ = 0;
  Nanoseconds run_limit_ns_ = 0;
  bool stop_requested_ = false;

  // Audio stream.
  uint64_t audio_frames_done_ = 0;
  std::vector<int16_t> audio_out_;
  std::vector<int32_t> audio_mix_;

  // The program.
  const platform::ProgramImage* image_ = nullptr;
  std::unique_ptr<Fiber> fiber_;
  bool program_ended_ = false;
  int exit_code_ = 0;
  bool interrupts_enabled_ = true;
  int interrupt_depth_ = 0;
  std::vector<platform::InterruptHandler> handlers_;
  std::string stdout_bytes_;
  std::string boot_error_;
  uint64_t status_reads_ = 0;
  // Poll detection: every platform operation and port access moves the serial on.
  uint64_t op_serial_ = 0;
  uint64_t status_serial_ = ~uint64_t{0} - 8;
  Nanoseconds status_time_ns_ = kForever;
};

}  // namespace pc
