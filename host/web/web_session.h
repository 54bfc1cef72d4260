// The web page's host: the intro on a virtual PC, paced by the page's animation frames against
// the machine's own frame clock, and followed by the sound queue once sound plays.
//
// The page calls Tick from each animation frame with the wall time; Tick runs the frames due by
// then, at most kMaxCatchUpFrames of them, and moves the schedule on after a longer stall (a
// hidden tab), so the intro resumes where it stopped instead of racing. Keys from the page wait
// for the next retrace, as scripted keys are played at a retrace: the log of the keys the
// machine received is then a key script that a headless run reproduces frame for frame.
//
// The session is a host::Timeline: its profile plus its key log (the scripted keys, the
// page's, autoplay's). Seek goes to any frame by replaying the log silently and without
// pictures; playing on from there plays the rest of the log, until a key from the page starts a
// new branch. The chapters of the timeline bar (the show's start, the key that ended it, the
// program's end) are seen as frames play; a seek that lands beyond what was seen finds them
// with a probe: a second timeline of the same session, on a drive of its own, run to the frame.
//
// It knows no browser: web_main.cpp binds it to the page, and the native tests run it as is.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/key_script.h"
#include "host/pacing.h"
#include "host/timeline.h"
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

  // Goes to `frame` and shows it; the sound made up to its retrace is dropped, so what comes
  // next is the sound from that moment on. False (and `error`) when the machine does not boot.
  bool Seek(uint64_t frame, std::string* error);
  // The next Tick starts the schedule afresh (after a pause, or a seek).
  void Resync() { clock_started_ = false; }

  // Runs the frames due by `wall_ns`. `audio_queued_s` is the sound queued in the page ahead of
  // the speakers, or negative while no sound plays. Returns how many frames ran.
  int Tick(int64_t wall_ns, double audio_queued_s);
  // One frame now, whatever the clock says (tests, and stepping).
  void RunFrame() { timeline_.RunFrame(); }

  // Keys from the page, by USB usage (host/web/key_codes.h); a repeat is a press again.
  void KeyDown(int usage);
  void KeyUp(int usage);
  void FocusGained();
  void FocusLost();
  // A tap on a touch screen: Enter the first time, Space after.
  void Tap();

  // The machine now; a seek may put another one in its place.
  pc::Machine& machine() { return timeline_.machine(); }
  // The picture of the newest frame: RGBA bytes, width x height, and its monitor geometry.
  const pc::Frame& frame() const { return frame_; }
  const std::vector<uint8_t>& rgba() const { return rgba_; }
  // Moves whenever rgba() holds a different picture.
  uint64_t picture_version() const { return picture_version_; }
  // The sound made since the last take: interleaved stereo int16 at pc::kAudioRateHz.
  std::vector<int16_t>& audio() { return audio_; }
  uint64_t audio_frames_made() const { return audio_frames_made_; }
  // The keys the machine received up to the frame shown: the log's played part. It changes
  // only by a seek (or a new start), which moves keys_generation().
  size_t received_count() const;
  std::vector<ReceivedKey> received_keys(size_t from = 0) const;
  uint64_t keys_generation() const { return keys_generation_; }
  // The session's key log, in frame order, played or ahead.
  const std::vector<KeyEvent>& key_log() const { return timeline_.log(); }
  // The log as a key script that gives the same key events.
  std::string LogAsKeyScript() const { return timeline_.LogScript(); }
  // The keys a link to this session carries: the log without autoplay's own keys.
  std::string LinkKeyScript() const;
  // Moments of the session, 0 until known: the show's first graphics frame, the key that ended
  // the show, the program's end; and the furthest frame this session has shown.
  uint64_t reveal_frame() const { return reveal_frame_; }
  uint64_t wipe_frame() const;
  uint64_t end_frame() const { return end_frame_; }
  uint64_t furthest_frame() const { return furthest_frame_; }
  // The largest size the hand-off file had so far, and whether it is there now.
  uint64_t handoff_max_bytes() const { return handoff_max_bytes_; }
  bool handoff_present() const { return handoff_present_; }

  // The timeline's keyframes (host/timeline.h): whether seeks use them, how many are kept, the
  // memory they hold, and whether the last seek started from one.
  bool keyframes_enabled() const { return timeline_.keyframes_enabled(); }
  void set_keyframes_enabled(bool on) { timeline_.set_keyframes_enabled(on); }
  size_t keyframe_count() const { return timeline_.keyframe_count(); }
  size_t keyframe_bytes() const { return timeline_.keyframe_bytes(); }
  bool last_seek_from_keyframe() const { return timeline_.last_seek_from_keyframe(); }

  // MachineObserver: the frames the timeline plays (and the one a seek lands on).
  void OnRetrace(pc::Machine& m, uint64_t frame) override;

 private:
  struct PendingKey {
    pc::KeyCode key;
    bool release = false;
    uint64_t at_frame = 0;
  };
  class Probe : public pc::MachineObserver {
   public:
    uint64_t reveal = 0, end = 0;
    void OnRetrace(pc::Machine& m, uint64_t frame) override;
  };
  // The frame's picture and sound.
  void Capture(pc::Machine& m, uint64_t frame);
  void ConvertPicture();
  void WatchHandoffFile();
  // The moments of the frame just played: the show's start, the program's end.
  void SeeMoments(pc::Machine& m, uint64_t frame);
  // After a seek that skipped frames never seen: the moments up to it, from a probe.
  void FindMoments(uint64_t up_to);
  // The show's first graphics frame of a session with `log`, 0 if it does not start soon.
  uint64_t ProbeReveal(const std::vector<KeyEvent>& log);
  Probe RunProbe(const std::vector<KeyEvent>& log, uint64_t up_to, bool reveal_only);

  Timeline timeline_;
  pc::MachineProfile profile_;
  std::string drive_c_;
  bool autoplay_on_ = false;
  KeyFilter filter_;
  std::vector<PendingKey> taps_pending_;
  int taps_ = 0;
  uint64_t keys_generation_ = 0;

  PacingClock clock_;
  bool clock_started_ = false;
  double audio_queued_s_ = -1;  // at the start of the tick, plus what the tick made

  uint64_t reveal_frame_ = 0, end_frame_ = 0, furthest_frame_ = 0;
  uint64_t seen_to_ = 0;  // every frame up to here was played or probed
  bool landing_ = false;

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
