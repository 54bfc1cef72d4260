#include "host/web/web_session.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <utility>

#include "host/dos_session.h"
#include "host/key_names.h"
#include "intro/intro.h"
#include "pc/chips/vga.h"

namespace host {
namespace {

constexpr pc::KeyCode kEnter{0x1C, false};
constexpr pc::KeyCode kSpace{0x39, false};
constexpr pc::KeyCode kEsc{0x01, false};

bool SameKey(pc::KeyCode a, pc::KeyCode b) {
  return a.code == b.code && a.extended == b.extended;
}

// The key script name of a key, if it has one.
std::string NameOf(pc::KeyCode key) {
  static const char* const kNames[] = {
      "esc",      "enter",     "space",     "up",         "down",      "left",       "right",
      "tab",      "backspace", "lshift",    "rshift",     "lctrl",     "rctrl",      "lalt",
      "ralt",     "capslock",  "numlock",   "scrolllock", "home",      "end",        "pageup",
      "pagedown", "insert",    "delete",    "kpenter",    "kpdivide",  "kpmultiply", "kpminus",
      "kpplus",   "kpdot",     "kp0",       "kp1",        "kp2",       "kp3",        "kp4",
      "kp5",      "kp6",       "kp7",       "kp8",        "kp9",       "minus",      "equals",
      "lbracket", "rbracket",  "semicolon", "quote",      "backquote", "backslash",  "comma",
      "period",   "slash",     "f1",        "f2",         "f3",        "f4",         "f5",
      "f6",       "f7",        "f8",        "f9",         "f10",       "f11",        "f12"};
  for (const char* name : kNames) {
    const auto k = KeyByName(name);
    if (k && SameKey(*k, key)) return name;
  }
  for (char c = 'a'; c <= 'z'; ++c) {
    const auto k = KeyByName(std::string_view(&c, 1));
    if (k && SameKey(*k, key)) return std::string(1, c);
  }
  for (char c = '0'; c <= '9'; ++c) {
    const auto k = KeyByName(std::string_view(&c, 1));
    if (k && SameKey(*k, key)) return std::string(1, c);
  }
  return "";
}

bool SameEvents(const std::vector<KeyEvent>& a, const std::vector<KeyEvent>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].frame != b[i].frame || a[i].release != b[i].release || !SameKey(a[i].key, b[i].key))
      return false;
  }
  return true;
}

}  // namespace

WebSession::WebSession() = default;

WebSession::~WebSession() = default;

bool WebSession::Start(const PageOptions& options, const std::string& drive_c, std::string* error) {
  KeyScript script;
  if (!ParseKeyScript(options.keys, &script, error)) {
    *error = "keys: " + *error;
    return false;
  }
  log_ = std::move(script.events);
  autoplay_on_ = options.autoplay;
  profile_ = options.profile;
  profile_.drive_c = drive_c;
  FillDosSession(profile_);
  return Boot(error);
}

bool WebSession::Boot(std::string* error) {
  // The machine that goes first, and its hand-off file: the new one starts on a drive as the
  // first one found it.
  machine_.reset();
  if (!handoff_path_.empty()) unlink(handoff_path_.c_str());
  machine_ = std::make_unique<pc::Machine>(profile_, this);
  if (!machine_->Boot(intro::kIntroImage)) {
    *error = machine_->boot_error();
    machine_.reset();
    return false;
  }
  handoff_path_ = machine_->drive_c().Resolve("c:\\tmp.$$$").host_path;
  log_next_ = 0;
  received_.clear();
  ++keys_generation_;
  pending_.clear();
  taps_ = 0;
  autoplay_ = Autoplay();
  autoplay_held_ = false;
  filter_ = KeyFilter();
  filter_.OnFocusGained({});
  clock_started_ = false;
  audio_.clear();
  // Frame 0, as the headless host sees it: the DOS screen before the program's first step.
  // Keys due at frame 0 go in at the first retrace, as they do there.
  if (autoplay_on_) autoplay_.OnFrame(*machine_, 0);
  Capture(*machine_, 0);
  return true;
}

bool WebSession::Seek(uint64_t frame, std::string* error) {
  if (!Boot(error)) return false;
  if (frame == 0) return true;
  seeking_ = true;
  seek_to_ = frame;
  while (machine_->frame() < frame) machine_->RunFrame();
  seeking_ = false;
  seek_to_ = 0;
  audio_.clear();  // the sound up to this frame's retrace is what came before it
  return true;
}

void WebSession::Send(pc::Machine& m, uint64_t frame, pc::KeyCode key, bool release) {
  if (release) {
    m.ReleaseKey(key);
  } else {
    m.PressKey(key);
  }
  Received(frame, key, release);
}

void WebSession::Received(uint64_t frame, pc::KeyCode key, bool release) {
  received_.push_back({frame, key, release});
  if (!release && reveal_frame_ && frame > reveal_frame_ && !wipe_frame_ &&
      (SameKey(key, kEsc) || SameKey(key, kSpace)))
    wipe_frame_ = frame;
}

void WebSession::SendLive(pc::Machine& m, uint64_t frame, pc::KeyCode key, bool release) {
  if (log_next_ < log_.size()) {
    // A new branch: the log's rest goes, and the keys it would have released are released
    // now.
    std::vector<KeyEvent> held;
    for (size_t i = 0; i < log_next_; ++i) {
      const KeyEvent& e = log_[i];
      auto it = std::find_if(held.begin(), held.end(),
                             [&](const KeyEvent& h) { return SameKey(h.key, e.key); });
      if (!e.release) {
        held.push_back(e);
      } else if (it != held.end()) {
        held.erase(it);
      }
    }
    log_.resize(log_next_);
    for (uint64_t* moment : {&reveal_frame_, &wipe_frame_, &end_frame_})
      if (*moment > frame) *moment = 0;
    furthest_frame_ = frame;
    for (const KeyEvent& h : held) {
      log_.push_back({frame, true, h.key});
      Send(m, frame, h.key, true);
    }
    log_next_ = log_.size();
  }
  log_.insert(log_.begin() + static_cast<std::ptrdiff_t>(log_next_), {frame, release, key});
  ++log_next_;
  Send(m, frame, key, release);
}

void WebSession::OnRetrace(pc::Machine& m, uint64_t frame) {
  if (!reveal_frame_ && m.vga().mode() == pc::Vga::Mode::kGraphics320x200) reveal_frame_ = frame;
  if (!end_frame_ && m.program_ended()) end_frame_ = frame;
  furthest_frame_ = std::max(furthest_frame_, frame);
  // The log's keys, then the page's, then autoplay's; the machine's record follows them.
  for (; log_next_ < log_.size() && log_[log_next_].frame <= frame; ++log_next_) {
    const KeyEvent& e = log_[log_next_];
    Send(m, frame, e.key, e.release);
  }
  std::vector<PendingKey> later;
  for (const PendingKey& p : pending_) {
    if (p.at_frame > frame) {
      later.push_back(p);
    } else {
      SendLive(m, frame, p.key, p.release);
    }
  }
  pending_.swap(later);
  if (autoplay_on_) {
    // Autoplay presses and releases by itself; the record follows what it does.
    const bool running = !m.program_ended();
    if (autoplay_held_ && frame >= autoplay_release_frame_) {
      Received(frame, autoplay_key_, true);
      autoplay_held_ = false;
    }
    autoplay_.OnFrame(m, frame);
    const bool pressed = running && (frame == Autoplay::kEnterFrame ||
                                     (autoplay_.esc_frame() && frame == autoplay_.esc_frame()));
    if (pressed) {
      autoplay_key_ = frame == Autoplay::kEnterFrame ? kEnter : kEsc;
      autoplay_held_ = true;
      autoplay_release_frame_ = frame + Autoplay::kHoldFrames;
      Received(frame, autoplay_key_, false);
    }
  }

  Capture(m, frame);
}

void WebSession::Capture(pc::Machine& m, uint64_t frame) {
  if (seeking_) {
    // Neither picture nor sound until the frame sought, whose picture is shown.
    dropped_audio_.clear();
    m.TakeAudio(&dropped_audio_);
    if (frame < seek_to_) return;
    if (m.vga().ScanOutIfChanged(&frame_)) ConvertPicture();
    frame_.number = frame;
    WatchHandoffFile();
    return;
  }
  // An unchanged picture keeps its pixels, and the page need not put them on the canvas again.
  if (m.vga().ScanOutIfChanged(&frame_)) ConvertPicture();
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

void WebSession::ConvertPicture() {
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

bool WebSession::LogAsKeyScript(std::string* script, std::string* error) const {
  // Each press with the first release of its key after it; a key still down is held to the
  // frame after the last event.
  struct Entry {
    uint64_t frame;
    pc::KeyCode key;
    uint64_t hold;
  };
  std::vector<Entry> entries;
  std::vector<size_t> open;  // entries without their release, oldest first
  const uint64_t last = log_.empty() ? 0 : log_.back().frame;
  for (const KeyEvent& e : log_) {
    if (!e.release) {
      open.push_back(entries.size());
      entries.push_back({e.frame, e.key, 0});
      continue;
    }
    auto it = std::find_if(open.begin(), open.end(),
                           [&](size_t i) { return SameKey(entries[i].key, e.key); });
    if (it == open.end()) {
      *error = "a release without its press at frame " + std::to_string(e.frame);
      return false;
    }
    entries[*it].hold = e.frame - entries[*it].frame;
    open.erase(it);
  }
  for (size_t i : open) entries[i].hold = last + 1 - entries[i].frame;
  std::string out;
  for (const Entry& e : entries) {
    const std::string name = NameOf(e.key);
    if (name.empty() || e.hold == 0) {
      *error = "the key at frame " + std::to_string(e.frame) + " has no key script form";
      return false;
    }
    if (!out.empty()) out += ' ';
    out += std::to_string(e.frame) + ':' + name;
    if (e.hold != kDefaultHoldFrames) out += '+' + std::to_string(e.hold);
  }
  // A script lists a frame's events entry by entry, which is not always the log's order.
  KeyScript check;
  std::string why;
  std::vector<KeyEvent> expected = log_;
  for (size_t i : open) expected.push_back({last + 1, true, entries[i].key});
  if (!ParseKeyScript(out, &check, &why) || !SameEvents(check.events, expected)) {
    *error = "the keys cannot be written as a key script in their order";
    return false;
  }
  *script = std::move(out);
  return true;
}

}  // namespace host
