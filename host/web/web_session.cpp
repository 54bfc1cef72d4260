#include "host/web/web_session.h"

#include <sys/stat.h>

#include "host/dos_session.h"
#include "host/key_names.h"
#include "intro/intro.h"

namespace host {
namespace {

constexpr pc::KeyCode kEnter{0x1C, false};
constexpr pc::KeyCode kSpace{0x39, false};

}  // namespace

WebSession::WebSession() = default;

WebSession::~WebSession() = default;

bool WebSession::Start(const PageOptions& options, const std::string& drive_c, std::string* error) {
  if (!ParseKeyScript(options.keys, &script_, error)) {
    *error = "keys: " + *error;
    return false;
  }
  autoplay_on_ = options.autoplay;
  pc::MachineProfile profile = options.profile;
  profile.drive_c = drive_c;
  FillDosSession(profile);
  machine_ = std::make_unique<pc::Machine>(profile, this);
  if (!machine_->Boot(intro::kIntroImage)) {
    *error = machine_->boot_error();
    return false;
  }
  handoff_path_ = machine_->drive_c().Resolve("c:\\tmp.$$$").host_path;
  filter_.OnFocusGained({});
  // Frame 0, as the headless host sees it: the DOS screen before the program's first step.
  // Keys due at frame 0 go in at the first retrace, as they do there.
  if (autoplay_on_) autoplay_.OnFrame(*machine_, 0);
  Capture(*machine_, 0);
  return true;
}

void WebSession::Send(pc::Machine& m, uint64_t frame, pc::KeyCode key, bool release) {
  if (release) {
    m.ReleaseKey(key);
  } else {
    m.PressKey(key);
  }
  received_.push_back({frame, key, release});
}

void WebSession::OnRetrace(pc::Machine& m, uint64_t frame) {
  // Scripted keys, then the page's, then autoplay's, each logged as the machine gets it.
  for (; script_.next < script_.events.size() && script_.events[script_.next].frame <= frame;
       ++script_.next) {
    const KeyEvent& e = script_.events[script_.next];
    Send(m, frame, e.key, e.release);
  }
  std::vector<PendingKey> later;
  for (const PendingKey& p : pending_) {
    if (p.at_frame > frame) {
      later.push_back(p);
    } else {
      Send(m, frame, p.key, p.release);
    }
  }
  pending_.swap(later);
  if (autoplay_on_) {
    // Autoplay presses and releases by itself; the log follows what it does.
    const bool running = !m.program_ended();
    if (autoplay_held_ && frame >= autoplay_release_frame_) {
      received_.push_back({frame, autoplay_key_, true});
      autoplay_held_ = false;
    }
    autoplay_.OnFrame(m, frame);
    const char* pressed = running ? autoplay_.KeyAt(frame) : nullptr;
    if (pressed) {
      autoplay_key_ = *KeyByName(pressed);
      autoplay_held_ = true;
      autoplay_release_frame_ = frame + Autoplay::kHoldFrames;
      received_.push_back({frame, autoplay_key_, false});
    }
  }

  Capture(m, frame);
}

void WebSession::Capture(pc::Machine& m, uint64_t frame) {
  // An unchanged picture keeps its pixels, and the page need not put them on the canvas again.
  if (m.vga().ScanOutIfChanged(&frame_)) {
    ++picture_version_;
    rgba_.resize(frame_.rgb.size() * 4);
    for (size_t i = 0; i < frame_.rgb.size(); ++i) {
      const uint32_t p = frame_.rgb[i];
      rgba_[i * 4 + 0] = static_cast<uint8_t>(p >> 16);
      rgba_[i * 4 + 1] = static_cast<uint8_t>(p >> 8);
      rgba_[i * 4 + 2] = static_cast<uint8_t>(p);
      rgba_[i * 4 + 3] = 0xFF;
    }
  }
  frame_.number = frame;

  const size_t before = audio_.size();
  m.TakeAudio(&audio_);
  const uint64_t made = (audio_.size() - before) / 2;
  audio_frames_made_ += made;
  if (audio_queued_s_ >= 0 && made > 0) {
    // The sound follows the speakers: the clock stretches to keep the page's queue level.
    const double frame_s = double(made) / pc::kAudioRateHz;
    audio_queued_s_ += frame_s;
    clock_.OnAudioQueue(audio_queued_s_, kAudioTargetS, frame_s);
  }
  WatchHandoffFile();
}

void WebSession::WatchHandoffFile() {
  struct stat st {};
  handoff_present_ = !handoff_path_.empty() && stat(handoff_path_.c_str(), &st) == 0;
  if (handoff_present_ && static_cast<uint64_t>(st.st_size) > handoff_max_bytes_)
    handoff_max_bytes_ = static_cast<uint64_t>(st.st_size);
}

int WebSession::Tick(int64_t wall_ns, double audio_queued_s) {
  if (!machine_) return 0;
  if (!clock_started_) {
    clock_.Start(wall_ns, machine_->vga().next_retrace_ns());
    clock_started_ = true;
  }
  audio_queued_s_ = audio_queued_s;
  int ran = 0;
  for (;;) {
    const int64_t due = clock_.DeadlineFor(machine_->vga().next_retrace_ns());
    if (due > wall_ns) break;
    if (ran == kMaxCatchUpFrames) {
      // A stall, or a hidden tab: go on from here rather than race to catch up.
      if (wall_ns - due > kMaxLagNs) clock_.Shift(wall_ns - due);
      break;
    }
    machine_->RunFrame();
    ++ran;
  }
  return ran;
}

void WebSession::KeyDown(int usage) {
  if (!machine_ || !filter_.OnKeyDown(usage) || machine_->program_ended()) return;
  if (const auto key = KeyForUsage(usage)) pending_.push_back({*key, false, 0});
}

void WebSession::KeyUp(int usage) {
  if (!machine_ || !filter_.OnKeyUp(usage)) return;
  if (const auto key = KeyForUsage(usage)) pending_.push_back({*key, true, 0});
}

void WebSession::FocusGained() {
  filter_.OnFocusGained({});
}

void WebSession::FocusLost() {
  for (int usage : filter_.OnFocusLost()) {
    if (const auto key = KeyForUsage(usage)) pending_.push_back({*key, true, 0});
  }
}

void WebSession::Tap() {
  if (!machine_ || machine_->program_ended()) return;
  const pc::KeyCode key = taps_++ == 0 ? kEnter : kSpace;
  const uint64_t next = machine_->frame() + 1;
  pending_.push_back({key, false, next});
  pending_.push_back({key, true, next + kDefaultHoldFrames});
}

}  // namespace host
