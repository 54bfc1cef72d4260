// The timeline: one session of the intro that a host can play, step and seek, shared by the
// window, the page and the headless host. It knows no window, browser or file format.
//
// A session is its machine profile plus its key log: at which frame's retrace which key was
// pressed or released. Both together give the run, frame for frame and sample for sample,
// because the machine is deterministic. So going to frame N means: take a fresh machine (or a
// kept one, see keyframes below), replay the log up to N silently and without pictures, and
// show frame N; the sound goes on from the sample at N's retrace.
//
//   frame 0      the machine as booted: the DOS screen before the program's first step
//   frame N      the picture at the N-th vertical retrace; keys logged at N reach the
//                machine at that retrace, before the program sees it
//
// Keys. Press and Release queue a key for the next retrace, where it reaches the machine and
// goes into the log (a paused host's key thus lands on the frame after the one shown, as a
// key script's does). SendNow, from inside the observer's OnRetrace, sends at this very
// retrace (the autoplay's keys). Keys given after going back start a new branch: the log's
// events after that frame are dropped, except the releases of keys that are down then, so
// that no key stays held. Until then going back and forth replays the log as it stands.
//
// The observer. The host hears the frames that are played, as a machine observer does:
// OnRetrace(N) at every retrace (the host scans out and takes the machine's sound there, as
// it always did), OnStdout, OnProgramExit. It hears nothing of a replay except the frame the
// replay stops at; frame 0 is told right after a boot. The sound made before that frame is
// dropped, so the host's first take after a seek is the sound from its retrace on. Hosts must
// take the machine's sound at every retrace they hear (a straight run does, and the replay
// does the same): the sound cards raise some interrupts when their sound is rendered.
//
// Keyframes. The timeline keeps the machine's state at the boot and every kKeyframeFrames
// frames as it goes (RAM, the devices, the program's data and its fiber's stack;
// pc::MachineState), natively and in WebAssembly, and a seek restores the newest one before N
// into the same machine, so that a seek replays at most that many frames. Where the machine
// cannot keep its state (a moment with a file open) there is no keyframe; without one before
// N a seek boots a fresh machine, which is exact too, only slower.
//
// After Seek or Start, machine() may be another machine than before: hosts ask for it again.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/key_script.h"
#include "pc/pc.h"

namespace host {

class Timeline : public pc::MachineObserver {
 public:
  // Frames between keyframes: a seek replays at most this many.
  static constexpr uint64_t kKeyframeFrames = 2000;

  Timeline();
  ~Timeline() override;
  Timeline(const Timeline&) = delete;
  Timeline& operator=(const Timeline&) = delete;

  // The host that hears the frames as they are played; may be null.
  void set_observer(pc::MachineObserver* observer) { observer_ = observer; }
  // Called with each new machine before it boots (the headless host opens its trace there).
  std::function<void(pc::Machine&)> before_boot;
  // Called at every retrace before its keys, replays included (the trace of --from starts
  // there, so that it holds the frame's keys).
  std::function<void(pc::Machine&, uint64_t frame)> at_retrace;

  // Starts the session: `profile` must be complete (drive C: set; the host fills the DOS
  // session first), `keys` is the log to begin with (a key script, or an empty one). Boots
  // and tells the observer frame 0. False, with the reason in `error`, when the machine does
  // not boot.
  bool Start(const pc::MachineProfile& profile, const std::vector<KeyEvent>& keys,
             std::string* error);
  bool started() const { return machine_ != nullptr; }

  pc::Machine& machine() { return *machine_; }
  const pc::Machine& machine() const { return *machine_; }
  // The frame shown: the retrace the machine reached last (0 right after a boot).
  uint64_t frame() const { return machine_ ? machine_->frame() : 0; }

  // Plays on to the next retrace; the observer hears it.
  void RunFrame();
  // Goes to frame `target` (any frame, before or after the present): the observer hears that
  // frame's retrace and nothing before it. False only when a fresh machine does not boot.
  bool Seek(uint64_t target, std::string* error = nullptr);

  // Goes to the first frame whose retrace comes at or after `time_ns` of the session's own
  // clock (a link's "t=21.5s"); as Seek otherwise. It runs until then: a host bounds a time
  // that comes from outside.
  bool SeekTime(pc::Nanoseconds time_ns, std::string* error = nullptr);

  // Keys, by their set-1 codes (host/key_names.h, host/sdl/keymap.h).
  void Press(pc::KeyCode key) { pending_.push_back({key, false}); }
  void Release(pc::KeyCode key) { pending_.push_back({key, true}); }
  // Inside the observer's OnRetrace only: the key reaches the machine at this retrace.
  void SendNow(pc::KeyCode key, bool release);

  // The log: every key of the session in frame order, played or still ahead.
  const std::vector<KeyEvent>& log() const { return log_; }
  // The log as a key script; replayed headless, it gives the same frames and sound.
  std::string LogScript() const { return KeyScriptText(log_); }

  // Keyframes: how many are kept, and whether the next seeks may use them (turned off, the
  // kept ones go; turned on again, they are kept anew from the next keyframe frame on).
  size_t keyframe_count() const;
  // The memory they hold, in bytes (shared pages once).
  size_t keyframe_bytes() const;
  bool keyframes_enabled() const;
  void set_keyframes_enabled(bool on);
  // What the last seek replayed, in frames, and whether it started from a keyframe.
  uint64_t last_replayed_frames() const { return last_replayed_; }
  bool last_seek_from_keyframe() const { return last_from_keyframe_; }

  // MachineObserver: the machine tells the timeline, which tells the host.
  void OnRetrace(pc::Machine& m, uint64_t frame) override;
  void OnStdout(pc::Machine& m, std::string_view bytes) override;
  void OnProgramExit(pc::Machine& m, int return_code) override;

 private:
  struct PendingKey {
    pc::KeyCode key;
    bool release = false;
  };
  class Keyframes;

  bool Boot(std::string* error);
  // Seek and SeekTime: to frame `target` or to the first retrace at `time_ns`, whichever the
  // caller gave (the other is the largest there is).
  bool GoTo(uint64_t target, pc::Nanoseconds time_ns, std::string* error);
  void Send(pc::Machine& m, uint64_t frame, pc::KeyCode key, bool release);
  void StartBranch(uint64_t frame);
  void DiscardMachine();

  pc::MachineObserver* observer_ = nullptr;
  pc::MachineProfile profile_;
  std::unique_ptr<pc::Machine> machine_;
  std::vector<KeyEvent> log_;
  size_t next_ = 0;  // the first log event not yet played
  std::vector<PendingKey> pending_;
  bool went_back_ = false;  // a seek went back: the next key starts a branch

  // The replay: frames up to replay_to_ are run silently.
  bool replaying_ = false;
  uint64_t replay_to_ = 0;
  pc::Nanoseconds replay_until_ns_ = pc::kForever;  // or to the first retrace at this time
  std::vector<int16_t> dropped_audio_;
  bool in_retrace_ = false;

  std::unique_ptr<Keyframes> keyframes_;
  uint64_t last_replayed_ = 0;
  bool last_from_keyframe_ = false;
};

}  // namespace host
