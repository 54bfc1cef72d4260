#include "host/web/web_session.h"

#include <sys/stat.h>

#include <algorithm>

#include "host/autoplay.h"
#include "host/dos_session.h"
#include "intro/intro.h"

namespace host {
namespace {

constexpr pc::KeyCode kEnter{0x1C, false};
constexpr pc::KeyCode kSpace{0x39, false};
constexpr pc::KeyCode kEsc{0x01, false};

bool SameKey(pc::KeyCode a, pc::KeyCode b) {
  return a.code == b.code && a.extended == b.extended;
}

bool InGraphics(const pc::Machine& m) {
  return m.vga().mode() == pc::Vga::Mode::kGraphics320x200;
}

}  // namespace

// The probe: a second timeline of the session, run to a frame to see the moments a seek
// skipped. Its machine has a drive of its own, so that its hand-off file is not the page's.
void WebSession::Probe::OnRetrace(pc::Machine& m, uint64_t frame) {
  std::vector<int16_t> dropped;
  m.TakeAudio(&dropped);  // as every host does at each retrace
  if (!reveal && frame > 0 && InGraphics(m)) reveal = frame;
  if (!end && m.program_ended()) end = frame;
}

WebSession::WebSession() {
  timeline_.set_observer(this);
}

WebSession::~WebSession() = default;

bool WebSession::Start(const PageOptions& options, const std::string& drive_c, std::string* error) {
  KeyScript script;
  if (!ParseKeyScript(options.keys, &script, error)) {
    *error = "keys: " + *error;
    return false;
  }
  autoplay_on_ = options.autoplay;
  std::vector<KeyEvent> log = script.events;
  if (autoplay_on_) {
    // Autoplay's menu keys are known from the start; its Esc once the show's start is seen.
    Autoplay::AppendMenuKeys(&log);
    std::stable_sort(log.begin(), log.end(),
                     [](const KeyEvent& a, const KeyEvent& b) { return a.frame < b.frame; });
  }
  profile_ = options.profile;
  profile_.drive_c = drive_c;
  drive_c_ = drive_c;
  FillDosSession(profile_);
  reveal_frame_ = end_frame_ = furthest_frame_ = seen_to_ = 0;
  if (autoplay_on_) {
    // Its Esc too, in the pause after the last page, from the show's start that a probe finds:
    // the whole autoplay is in the log, and a seek anywhere replays it.
    const uint64_t reveal = ProbeReveal(log);
    if (reveal) {
      const uint64_t esc = reveal + intro::ShowFramesToLastPause();
      log.push_back({esc, false, kEsc});
      log.push_back({esc + Autoplay::kHoldFrames, true, kEsc});
      std::stable_sort(log.begin(), log.end(),
                       [](const KeyEvent& a, const KeyEvent& b) { return a.frame < b.frame; });
    }
  }
  filter_ = KeyFilter();
  filter_.OnFocusGained({});
  taps_pending_.clear();
  taps_ = 0;
  clock_started_ = false;
  ++keys_generation_;
  handoff_path_.clear();
  if (!timeline_.Start(profile_, log, error)) return false;
  handoff_path_ = machine().drive_c().Resolve("c:\\tmp.$$$").host_path;
  WatchHandoffFile();
  return true;
}

bool WebSession::Seek(uint64_t frame, std::string* error) {
  if (!timeline_.started()) return false;
  taps_pending_.clear();
  filter_ = KeyFilter();
  filter_.OnFocusGained({});
  ++keys_generation_;
  const uint64_t seen = seen_to_;
  landing_ = true;  // the frame a seek lands on is heard out of order
  const bool ok = timeline_.Seek(frame, error);
  landing_ = false;
  if (!ok) return false;
  furthest_frame_ = std::max(furthest_frame_, frame);
  audio_.clear();  // the sound up to this frame's retrace is what came before it
  if (frame > seen) {
    // A moment may lie in the frames skipped: the show's start once it is in graphics or over,
    // the end once it is over.
    const pc::Machine& m = machine();
    if ((!reveal_frame_ && (InGraphics(m) || m.program_ended())) ||
        (!end_frame_ && m.program_ended()))
      FindMoments(frame);
  }
  seen_to_ = std::max(seen_to_, frame);
  return true;
}

void WebSession::FindMoments(uint64_t up_to) {
  Probe probe = RunProbe(timeline_.log(), up_to, false);
  if (!reveal_frame_) reveal_frame_ = probe.reveal;
  if (!end_frame_) end_frame_ = probe.end;
}

uint64_t WebSession::ProbeReveal(const std::vector<KeyEvent>& log) {
  constexpr uint64_t kShowBy = 20'000;  // a menu left alone never starts it
  return RunProbe(log, kShowBy, true).reveal;
}

WebSession::Probe WebSession::RunProbe(const std::vector<KeyEvent>& log, uint64_t up_to,
                                       bool reveal_only) {
  Probe probe;
  Timeline probing;
  probing.set_observer(&probe);
  pc::MachineProfile profile = profile_;
  profile.drive_c = drive_c_ + "-probe";
  mkdir(profile.drive_c.c_str(), 0700);
  std::string error;
  if (!probing.Start(profile, log, &error)) return probe;
  while (probing.frame() < up_to && !(probe.reveal && (probe.end || reveal_only)) && !probe.end) {
    const uint64_t before = probing.frame();
    probing.RunFrame();
    if (probing.frame() == before) break;
  }
  return probe;
}

std::string WebSession::LinkKeyScript() const {
  if (!autoplay_on_) return timeline_.LogScript();
  // Autoplay's own keys stay out: the link's ?autoplay makes them again.
  const uint64_t esc = reveal_frame_ ? reveal_frame_ + intro::ShowFramesToLastPause() : 0;
  std::vector<KeyEvent> menu;
  Autoplay::AppendMenuKeys(&menu);
  std::vector<KeyEvent> keys;
  for (const KeyEvent& e : timeline_.log()) {
    const bool in_menu = std::any_of(menu.begin(), menu.end(), [&](const KeyEvent& m) {
      return SameKey(e.key, m.key) && e.frame == m.frame && e.release == m.release;
    });
    const bool escape =
        esc && SameKey(e.key, kEsc) && e.frame == esc + (e.release ? Autoplay::kHoldFrames : 0);
    if (!in_menu && !escape) keys.push_back(e);
  }
  return KeyScriptText(keys);
}

uint64_t WebSession::wipe_frame() const {
  if (!reveal_frame_) return 0;
  for (const KeyEvent& e : timeline_.log()) {
    if (e.frame > reveal_frame_ && !e.release && (SameKey(e.key, kEsc) || SameKey(e.key, kSpace)))
      return e.frame;
  }
  return 0;
}

size_t WebSession::received_count() const {
  const auto& log = timeline_.log();
  const uint64_t now = frame_.number;
  return static_cast<size_t>(
      std::upper_bound(log.begin(), log.end(), now,
                       [](uint64_t f, const KeyEvent& e) { return f < e.frame; }) -
      log.begin());
}

std::vector<ReceivedKey> WebSession::received_keys(size_t from) const {
  std::vector<ReceivedKey> out;
  const auto& log = timeline_.log();
  for (size_t i = from, n = received_count(); i < n; ++i)
    out.push_back({log[i].frame, log[i].key, log[i].release});
  return out;
}

void WebSession::SeeMoments(pc::Machine& m, uint64_t frame) {
  if (!landing_ && frame <= seen_to_ + 1) {
    // Played in order from what was seen: a moment here is the first of its kind.
    if (!reveal_frame_ && frame > 0 && InGraphics(m)) reveal_frame_ = frame;
    if (!end_frame_ && m.program_ended()) end_frame_ = frame;
    seen_to_ = std::max(seen_to_, frame);
  }
  furthest_frame_ = std::max(furthest_frame_, frame);
}

void WebSession::OnRetrace(pc::Machine& m, uint64_t frame) {
  SeeMoments(m, frame);
  std::vector<PendingKey> later;
  for (const PendingKey& p : taps_pending_) {
    if (p.at_frame > frame) {
      later.push_back(p);
    } else {
      timeline_.SendNow(p.key, p.release);
    }
  }
  taps_pending_.swap(later);
  Capture(m, frame);
}

void WebSession::Capture(pc::Machine& m, uint64_t frame) {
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
  if (!timeline_.started()) return 0;
  pc::Machine& m = machine();
  if (!clock_started_) {
    clock_.Start(wall_ns, m.vga().next_retrace_ns());
    clock_started_ = true;
  }
  audio_queued_s_ = audio_queued_s;
  int ran = 0;
  for (;;) {
    const int64_t due = clock_.DeadlineFor(machine().vga().next_retrace_ns());
    if (due > wall_ns) break;
    if (ran == kMaxCatchUpFrames) {
      // A stall, or a hidden tab: go on from here rather than race to catch up.
      if (wall_ns - due > kMaxLagNs) clock_.Shift(wall_ns - due);
      break;
    }
    timeline_.RunFrame();
    ++ran;
  }
  return ran;
}

void WebSession::KeyDown(int usage) {
  if (!timeline_.started() || !filter_.OnKeyDown(usage) || machine().program_ended()) return;
  if (const auto key = KeyForUsage(usage)) timeline_.Press(*key);
}

void WebSession::KeyUp(int usage) {
  if (!timeline_.started() || !filter_.OnKeyUp(usage)) return;
  if (const auto key = KeyForUsage(usage)) timeline_.Release(*key);
}

void WebSession::FocusGained() {
  filter_.OnFocusGained({});
}

void WebSession::FocusLost() {
  for (int usage : filter_.OnFocusLost()) {
    if (const auto key = KeyForUsage(usage)) timeline_.Release(*key);
  }
}

void WebSession::Tap() {
  if (!timeline_.started() || machine().program_ended()) return;
  const pc::KeyCode key = taps_++ == 0 ? kEnter : kSpace;
  const uint64_t next = machine().frame() + 1;
  taps_pending_.push_back({key, false, next});
  taps_pending_.push_back({key, true, next + kDefaultHoldFrames});
}

}  // namespace host
