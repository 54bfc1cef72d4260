// The web page's host: the intro on a virtual PC, paced by the page's animation frames against
// the machine's own frame clock, and followed by the sound queue once sound plays.
//
// The page calls Tick from each animation frame with the wall time; Tick runs the frames due by
// then, at most kMaxCatchUpFrames of them, and moves the schedule on after a longer stall (a
// hidden tab), so the intro resumes where it stopped instead of racing. Keys from the page wait
// for the next retrace, as scripted keys are played at a retrace: the log of the keys the
// machine received is then a key script that a headless run reproduces frame for frame.
//
// The session is its profile plus its key log: the scripted keys and the page's, each at the
// frame whose retrace it goes in at. Seek goes to any frame by booting a new machine from the
// profile and replaying the log silently and without pictures up to it; playing on from there
// plays the rest of the log, until a key from the page starts a new branch, which drops the
// log after it.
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
#include "pc/machine.h"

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

  // Goes to `frame` as described above and shows it; the sound made up to its retrace is
  // dropped, so what comes next is the sound from that moment on. False (and `error`) when the
  // machine does not boot.
  bool Seek(uint64_t frame, std::string* error);
  // The next Tick starts the schedule afresh (after a pause, or a seek).
  void Resync() { clock_started_ = false; }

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
  // What this machine received, autoplay's keys included; rebuilt by a seek, which moves
  // keys_generation().
  const std::vector<ReceivedKey>& received_keys() const { return received_; }
  uint64_t keys_generation() const { return keys_generation_; }
  // The session's key log, in frame order; log_played() of them have gone in.
  const std::vector<KeyEvent>& key_log() const { return log_; }
  size_t log_played() const { return log_next_; }
  // The log as a key script that gives the same key events; false (and `error`) when a key has
  // no script name or the script would not give the same events.
  bool LogAsKeyScript(std::string* script, std::string* error) const;
  // Moments of the session as far as it has been played, 0 until seen: the show's first
  // graphics frame, the key that ended the show, the program's end.
  uint64_t reveal_frame() const { return reveal_frame_; }
  uint64_t wipe_frame() const { return wipe_frame_; }
  uint64_t end_frame() const { return end_frame_; }
  // The furthest frame this branch of the session has reached.
  uint64_t furthest_frame() const { return furthest_frame_; }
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
  bool Boot(std::string* error);
  void Send(pc::Machine& m, uint64_t frame, pc::KeyCode key, bool release);
  void Received(uint64_t frame, pc::KeyCode key, bool release);
  // A key from the page goes in: into the log, after a branch point dropping the log's rest.
  void SendLive(pc::Machine& m, uint64_t frame, pc::KeyCode key, bool release);
  // The frame's picture and sound; while seeking, neither.
  void Capture(pc::Machine& m, uint64_t frame);
  void ConvertPicture();
  void WatchHandoffFile();

  pc::MachineProfile profile_;
  std::unique_ptr<pc::Machine> machine_;
  std::vector<KeyEvent> log_;  // in frame order
  size_t log_next_ = 0;        // the first event not yet played
  uint64_t keys_generation_ = 0;
  uint64_t seek_to_ = 0;  // while seeking, the frame sought; 0 otherwise
  bool seeking_ = false;
  std::vector<int16_t> dropped_audio_;
  uint64_t reveal_frame_ = 0, wipe_frame_ = 0, end_frame_ = 0, furthest_frame_ = 0;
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
