// The web page's host: the intro on a virtual PC, paced by the page's animation frames against
// the machine's own frame clock, and followed by the sound queue once sound plays.
//
// The page calls Tick from each animation frame with the wall time; Tick runs the frames due by
// then, at most kMaxCatchUpFrames of them, and moves the schedule on after a longer stall (a
// hidden tab), so the intro resumes where it stopped instead of racing. Keys from the page wait
// for the next retrace, as scripted keys are played at a retrace: the log of the keys the
// machine received is then a key script that a headless run reproduces frame for frame.
//
// It knows no browser: web_main.cpp binds it to the page, and the native tests run it as is.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/autoplay.h"
#include "host/key_script.h"
#include "host/pacing.h"
#include "host/usb_keys.h"
#include "host/web/page_options.h"
#include "pc/pc.h"

namespace host {

// One key as the machine received it.
struct ReceivedKey {
  uint64_t frame = 0;
  pc::KeyCode key;
  bool release = false;
};

class WebSession : public pc::MachineObserver {
 public:
  static constexpr int kMaxCatchUpFrames = 4;
  // Behind by more than this after the catch-up, the schedule moves on.
  static constexpr int64_t kMaxLagNs = 150'000'000;
  // Sound the page keeps queued ahead of the speakers.
  static constexpr double kAudioTargetS = 0.12;

  WebSession();
  ~WebSession() override;

  // Boots the machine; the hand-off file lives in `drive_c`. False (and `error`) when the
  // options or the profile cannot be used.
  bool Start(const PageOptions& options, const std::string& drive_c, std::string* error);

  // Runs the frames due by `wall_ns`. `audio_queued_s` is the sound queued in the page ahead of
  // the speakers, or negative while no sound plays. Returns how many frames ran.
  int Tick(int64_t wall_ns, double audio_queued_s);

  // Keys from the page, by USB usage (host/web/key_codes.h); a repeat is a press again.
  void KeyDown(int usage);
  void KeyUp(int usage);
  void FocusGained();
  void FocusLost();
  // A tap on a touch screen: Enter the first time, Space after.
  void Tap();

  pc::Machine& machine() { return *machine_; }
  // The picture of the newest frame: RGBA bytes, width x height, and its monitor geometry.
  const pc::Frame& frame() const { return frame_; }
  const std::vector<uint8_t>& rgba() const { return rgba_; }
  // Moves whenever rgba() holds a different picture.
  uint64_t picture_version() const { return picture_version_; }
  // The sound made since the last take: interleaved stereo int16 at pc::kAudioRateHz.
  std::vector<int16_t>& audio() { return audio_; }
  uint64_t audio_frames_made() const { return audio_frames_made_; }
  const std::vector<ReceivedKey>& received_keys() const { return received_; }
  // The largest size the hand-off file had so far, and whether it is there now.
  uint64_t handoff_max_bytes() const { return handoff_max_bytes_; }
  bool handoff_present() const { return handoff_present_; }

  // MachineObserver.
  void OnRetrace(pc::Machine& m, uint64_t frame) override;

 private:
  struct PendingKey {
    pc::KeyCode key;
    bool release = false;
    uint64_t at_frame = 0;  // 0: the next retrace
  };
  void Send(pc::Machine& m, uint64_t frame, pc::KeyCode key, bool release);
  // The frame's picture and sound.
  void Capture(pc::Machine& m, uint64_t frame);
  void WatchHandoffFile();

  std::unique_ptr<pc::Machine> machine_;
  KeyScript script_;
  bool autoplay_on_ = false;
  Autoplay autoplay_;
  pc::KeyCode autoplay_key_;
  bool autoplay_held_ = false;
  uint64_t autoplay_release_frame_ = 0;
  KeyFilter filter_;
  std::vector<PendingKey> pending_;
  std::vector<ReceivedKey> received_;
  int taps_ = 0;

  PacingClock clock_;
  bool clock_started_ = false;
  double audio_queued_s_ = -1;  // at the start of the tick, plus what the tick made

  pc::Frame frame_;
  uint64_t picture_version_ = 0;
  std::vector<uint8_t> rgba_;
  std::vector<int16_t> audio_;
  uint64_t audio_frames_made_ = 0;

  std::string handoff_path_;
  uint64_t handoff_max_bytes_ = 0;
  bool handoff_present_ = false;
};

}  // namespace host
