#include "host/timeline.h"

#include <algorithm>
#include <iterator>
#include <map>

#include "intro/intro.h"

namespace host {

// The machine states kept along the session, by frame. A state is taken host-side, after a
// frame has run (the program's fiber waits), and goes back only into the machine that took
// it; the first one is the boot's own, so that no seek needs a fresh machine.
class Timeline::Keyframes {
 public:
  size_t count() const { return states_.size(); }
  bool enabled() const { return enabled_; }
  void set_enabled(bool on) {
    enabled_ = on;
    if (!on) states_.clear();
  }
  void Clear() { states_.clear(); }

  // Keeps the machine's state at its frame, if that is a keyframe's and none is kept there.
  void MaybeKeep(const pc::Machine& m, bool boot) {
    const uint64_t frame = m.frame();
    if (!enabled_ || (!boot && frame % kKeyframeFrames != 0) || states_.count(frame) ||
        !m.CanKeepState())
      return;
    const auto before = states_.lower_bound(frame);
    const pc::MachineState* previous =
        before == states_.begin() ? nullptr : &std::prev(before)->second;
    pc::MachineState state;
    if (m.KeepState(&state, previous)) states_.emplace(frame, std::move(state));
  }

  // The newest state before the target (a frame, or the first retrace at a time), whose
  // retrace is still to come; or null. The boot's state serves frame 0 itself.
  const pc::MachineState* Before(uint64_t frame, pc::Nanoseconds time_ns) const {
    if (frame == 0 || time_ns == 0) {
      const auto boot = states_.find(0);
      return boot == states_.end() ? nullptr : &boot->second;
    }
    const pc::MachineState* best = nullptr;
    for (const auto& [at, state] : states_) {
      if (at >= frame || state.time_ns() >= time_ns) break;
      best = &state;
    }
    return best;
  }

  // The log changed at `frame`: states from there on were made with the old keys.
  void DropFrom(uint64_t frame) {
    states_.erase(states_.lower_bound(std::max<uint64_t>(frame, 1)), states_.end());
  }

  size_t own_bytes() const {
    size_t n = 0;
    for (const auto& [frame, state] : states_) n += state.own_bytes();
    return n;
  }

 private:
  bool enabled_ = true;
  std::map<uint64_t, pc::MachineState> states_;
};

Timeline::Timeline() : keyframes_(std::make_unique<Keyframes>()) {}

Timeline::~Timeline() = default;

size_t Timeline::keyframe_count() const {
  return keyframes_->count();
}

bool Timeline::keyframes_enabled() const {
  return keyframes_->enabled();
}

void Timeline::set_keyframes_enabled(bool on) {
  keyframes_->set_enabled(on);
}

bool Timeline::Start(const pc::MachineProfile& profile, const std::vector<KeyEvent>& keys,
                     std::string* error) {
  DiscardMachine();
  profile_ = profile;
  log_ = keys;
  next_ = 0;
  pending_.clear();
  went_back_ = false;
  if (!Boot(error)) return false;
  in_retrace_ = true;
  if (observer_) observer_->OnRetrace(*machine_, 0);
  in_retrace_ = false;
  return true;
}

bool Timeline::Boot(std::string* error) {
  keyframes_->Clear();
  machine_ = std::make_unique<pc::Machine>(profile_, this);
  if (before_boot) before_boot(*machine_);
  next_ = 0;
  if (!machine_->Boot(intro::kIntroImage)) {
    if (error) *error = machine_->boot_error();
    return false;
  }
  keyframes_->MaybeKeep(*machine_, true);
  return true;
}

void Timeline::DiscardMachine() {
  if (!machine_) return;
  // The disk goes back to what the boot found: the files this run made are removed, as the
  // program's own shutdown would have.
  machine_->dos().RemoveFilesCreatedByProgram();
  machine_.reset();
}

void Timeline::RunFrame() {
  if (!machine_) return;
  machine_->RunFrame();
  keyframes_->MaybeKeep(*machine_, false);
}

size_t Timeline::keyframe_bytes() const {
  return keyframes_->own_bytes();
}

bool Timeline::Seek(uint64_t target, std::string* error) {
  return GoTo(target, pc::kForever, error);
}

bool Timeline::SeekTime(pc::Nanoseconds time_ns, std::string* error) {
  return GoTo(~uint64_t{0}, time_ns, error);
}

bool Timeline::GoTo(uint64_t target, pc::Nanoseconds time_ns, std::string* error) {
  if (!machine_) return false;
  last_from_keyframe_ = false;
  const uint64_t now = frame();
  const pc::Nanoseconds now_ns = machine_->now();
  // The target lies behind the present when its retrace has passed.
  const bool behind = target <= now || time_ns <= now_ns;
  if (behind && (target < now || time_ns < now_ns)) went_back_ = true;
  // A kept state before the target serves when the run must go back, or when it is ahead.
  const pc::MachineState* kept = keyframes_->Before(target, time_ns);
  if (kept && (behind || kept->frame() > now)) {
    machine_->PutState(*kept);
    next_ = static_cast<size_t>(
        std::upper_bound(log_.begin(), log_.end(), kept->frame(),
                         [](uint64_t f, const KeyEvent& e) { return f < e.frame; }) -
        log_.begin());
    last_from_keyframe_ = true;
  } else if (behind) {
    DiscardMachine();
    if (!Boot(error)) return false;
  }
  const uint64_t start = frame();
  if (target == 0 || time_ns == 0) {
    last_replayed_ = 0;
    in_retrace_ = true;
    if (observer_) observer_->OnRetrace(*machine_, 0);
    in_retrace_ = false;
    return true;
  }
  replaying_ = true;
  replay_to_ = target;
  replay_until_ns_ = time_ns;
  while (replaying_) {
    const uint64_t before = frame();
    machine_->RunFrame();
    if (frame() == before) break;  // the machine stopped: nothing more runs
    if (replaying_) keyframes_->MaybeKeep(*machine_, false);
  }
  replaying_ = false;
  keyframes_->MaybeKeep(*machine_, false);
  last_replayed_ = frame() - start;
  return true;
}

void Timeline::Send(pc::Machine& m, uint64_t frame, pc::KeyCode key, bool release) {
  if (release) {
    m.ReleaseKey(key);
  } else {
    m.PressKey(key);
  }
  log_.insert(log_.begin() + static_cast<ptrdiff_t>(next_), KeyEvent{frame, release, key});
  ++next_;
  keyframes_->DropFrom(frame);
}

void Timeline::SendNow(pc::KeyCode key, bool release) {
  if (!machine_ || !in_retrace_) return;
  if (went_back_) StartBranch(frame());
  Send(*machine_, frame(), key, release);
}

// A key given after going back: what the log held after this frame is another branch. Only
// the releases of keys that are down now stay, each key's first one.
void Timeline::StartBranch(uint64_t frame) {
  went_back_ = false;
  std::map<std::pair<uint8_t, bool>, bool> down;
  for (size_t i = 0; i < next_; ++i)
    down[{log_[i].key.code, log_[i].key.extended}] = !log_[i].release;
  std::vector<KeyEvent> kept;
  for (size_t i = next_; i < log_.size(); ++i) {
    auto it = down.find({log_[i].key.code, log_[i].key.extended});
    if (log_[i].release && it != down.end() && it->second) {
      kept.push_back(log_[i]);
      it->second = false;
    }
  }
  log_.resize(next_);
  log_.insert(log_.end(), kept.begin(), kept.end());
  keyframes_->DropFrom(frame);
}

void Timeline::OnRetrace(pc::Machine& m, uint64_t frame) {
  if (at_retrace) at_retrace(m, frame);
  for (; next_ < log_.size() && log_[next_].frame <= frame; ++next_) {
    const KeyEvent& e = log_[next_];
    if (e.release) {
      m.ReleaseKey(e.key);
    } else {
      m.PressKey(e.key);
    }
  }
  if (replaying_) {
    // Silent: the sound is taken as a host would take it, and dropped.
    dropped_audio_.clear();
    m.TakeAudio(&dropped_audio_);
    if (frame < replay_to_ && m.now() < replay_until_ns_) return;
    replaying_ = false;
  } else if (!pending_.empty()) {
    if (went_back_) StartBranch(frame);
    for (const PendingKey& p : pending_) Send(m, frame, p.key, p.release);
    pending_.clear();
  }
  in_retrace_ = true;
  if (observer_) observer_->OnRetrace(m, frame);
  in_retrace_ = false;
}

void Timeline::OnStdout(pc::Machine& m, std::string_view bytes) {
  if (observer_ && !replaying_) observer_->OnStdout(m, bytes);
}

void Timeline::OnProgramExit(pc::Machine& m, int return_code) {
  if (observer_ && !replaying_) observer_->OnProgramExit(m, return_code);
}

}  // namespace host
