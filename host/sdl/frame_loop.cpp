// The window's frame loop: the machine makes each frame ahead of its deadline, the window
// paints it and presents it when it is due.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/dos_session.h"
#include "host/exit_codes.h"
#include "host/sdl/window.h"
#include "intro/intro.h"

namespace host::window {
namespace {

constexpr size_t kMaxAhead = 32;
constexpr int64_t kStallNs = 100'000'000;
constexpr int64_t kNearNs = 3'000'000;

}  // namespace

int WindowHost::Run() {
  if (const int code = Start()) return code;
  RealTimePacing pacing;
  while (quit_code_ < 0 && Turn()) {
  }
  return Finish(pacing.real_time());
}

int WindowHost::Start() {
  std::string error;
  if (!ParseKeyScript(options_.keys, &keys_, &error)) {
    std::fprintf(stderr, "qvx-intro: %s\n", error.c_str());
    return kExitBadOptions;
  }
  volume_ = options_.volume;
  const bool drive_chosen = !options_.profile.drive_c.empty();
  FillDosSession(options_.profile);
  // The timeline keeps the log of the keys as the machine gets them, at retraces, and goes
  // back and forth while paused. Its first machine takes the drive before anything else (a
  // run that cannot have it touches none of its files), then the outputs open; a machine
  // made again after a seek takes the same drive. Frame 0 is made below, once the clock runs.
  bool first = true, ready = false;
  timeline_.before_boot = [&, drive_chosen](pc::Machine& m) {
    if (!first) {
      if (!drive_.directory().empty()) m.MountDriveC(drive_.directory());
      return;
    }
    first = false;
    if (!drive_.Take(m, drive_chosen, &error)) return;
    if (!drive_.note().empty()) std::fprintf(stderr, "qvx-intro: %s\n", drive_.note().c_str());
    ready = OpenOutputs(m, &error);
  };
  std::string boot_error;
  const bool booted = timeline_.Start(options_.profile, keys_.events, &boot_error);
  if (!booted || !ready) {
    std::fprintf(stderr, "qvx-intro: %s\n", (error.empty() ? boot_error : error).c_str());
    return kExitBadOptions;
  }
  machine_ = &timeline_.machine();
  timeline_.set_observer(this);
  // The autoplay's keys go into the log; after a step back the log plays them already, and
  // the autoplay passing the same frame again does not press them twice.
  autoplay_.send = [this](pc::KeyCode key, bool release) {
    const uint64_t frame = machine_->frame();
    for (const KeyEvent& e : timeline_.log()) {
      if (e.frame == frame && e.release == release && e.key.code == key.code &&
          e.key.extended == key.extended)
        return;
    }
    timeline_.SendNow(key, release);
  };

  // The picture trails the machine by the sound queue's length, so that what is seen is
  // what is heard. The queue starts full of silence.
  lead_ns_ = static_cast<int64_t>(audio_target_s_ * 1e9);
  StartAudio();
  clock_.Start(WallNs() + lead_ns_, machine_->now());
  Produce(*machine_, 0);
  return 0;
}

// A painted frame due within kNearNs is presented before the machine makes another: a step
// takes up to a few milliseconds, and a frame made that much late costs nothing.
bool WindowHost::PresentFirst() const {
  if (ahead_.empty()) return false;
  const Pending& next = ahead_.front();
  return next.drawn && (next.changed || whole_window_) && next.deadline_ns - WallNs() < kNearNs;
}

bool WindowHost::Turn() {
  if (g_signal) return false;
  if (OutputFailed()) {
    quit_code_ = kExitBadOptions;
    return false;
  }
  Timed(LoopTimes::kEvents, [&] { PollEvents(); });
  if (quit_code_ >= 0) return false;
  if (!message_.empty()) UpdateTitle();
  if (paused_) {
    // Nothing moves: wait for a key, a tenth of a second at most.
    if (whole_window_) Present();
    SDL_WaitEventTimeout(nullptr, 100);
    return true;
  }
  if (ending_ && ahead_.empty()) {
    quit_code_ = options_.max_frames && machine_->frame() >= options_.max_frames &&
                         !machine_->program_ended()
                     ? kExitMaxFrames
                     : machine_->exit_code();
    return false;
  }
  // Make every frame whose time has come.
  while (!ending_ && ahead_.size() < kMaxAhead && NextProductionNs() <= WallNs() && !PresentFirst())
    Timed(LoopTimes::kStep, [&] { machine_->RunFrame(); });
  if (ahead_.empty()) {
    Nap(NextProductionNs());
    return true;
  }
  Pending& next = ahead_.front();
  if (!next.drawn) {
    Timed(LoopTimes::kPaint, [&] { next.changed = Draw(*next.frame); });
    next.drawn = true;
  }
  // Far from the deadline: sleep until the next frame is to be made or the deadline is
  // near. Near it, the next frame waits.
  if (next.deadline_ns - WallNs() > kNearNs && ahead_.size() < kMaxAhead) {
    Nap(ending_ ? next.deadline_ns - kNearNs
                : std::min(NextProductionNs(), next.deadline_ns - kNearNs));
    return true;
  }
  return ShowWhenDue(next);
}

bool WindowHost::ShowWhenDue(Pending& next) {
  const int64_t late = WallNs() - next.deadline_ns;
  if (!audio_ && late > kStallNs) {
    // Without sound there is no queue to refill: start the schedule again from now.
    ++resyncs_;
    clock_.Shift(late);
    for (Pending& p : ahead_) p.deadline_ns += late;
    newest_deadline_ns_ += late;
  }
  // A frame like the one on screen needs no present, and so no exact moment.
  next.changed = next.changed || whole_window_;
  const int64_t entered_ns = WallNs();
  int64_t woke_ns = 0;
  if (next.changed) {
    woke_ns = WaitUntil(next.deadline_ns);
  } else {
    Nap(next.deadline_ns);
  }
  if (g_signal) return false;
  const int64_t shown_ns = WallNs();
  if (next.changed) {
    if (options_.stats) times_.OnPresented(next.deadline_ns, entered_ns, woke_ns, shown_ns);
    Timed(LoopTimes::kPresent, [&] { Present(); });
    ++drawn_frames_;
  } else if (options_.stats) {
    times_.slept.push_back(shown_ns - next.deadline_ns);
  }
  stats_.OnShown(shown_ns, next.virtual_ns);
  NoteAvOffset(next);
  shown_ = std::move(next.frame);
  shown_number_ = next.number;
  shown_virtual_ns_ = next.virtual_ns;
  ahead_.pop_front();
  return true;
}

int WindowHost::Finish(bool real_time) {
  int code = quit_code_;
  if (g_signal) code = kExitSignalBase + g_signal;
  // The sound ends with the last frame shown: a device left open would go on playing its
  // silence (a disk driver writes it) while the files are finished.
  if (audio_) SDL_CloseAudioDevice(audio_);
  audio_ = 0;
  // Stopped before its end (the window closed, the frame limit, a signal, an output that
  // failed), the program does not get to its shutdown: its hand-off file goes as that shutdown
  // would have removed it, as in the headless host. A file left by a fatal error stays.
  if (!machine_->program_ended()) machine_->dos().RemoveFilesCreatedByProgram();
  // What the machine made and nobody saw yet still belongs to the files.
  taken_.clear();
  machine_->TakeAudio(&taken_);
  if (wav_open_) wav_.Append(taken_);
  CloseOutputs();
  WriteKeyLog();
  StopCaptures();
  if (options_.stats) PrintStats(real_time);
  std::string error;
  if (recording_ && recorder_.Close(&error)) {
    std::fprintf(stderr, "qvx-intro: recorded %s: %llu frames (%.3f s)\n",
                 options_.record_path.c_str(), static_cast<unsigned long long>(recorder_.frames()),
                 double(recorder_.frames()) * kRecordRateDen / kRecordRateNum);
  } else if (recording_) {
    std::fprintf(stderr, "qvx-intro: recording failed: %s\n", error.c_str());
    if (code == 0) code = kExitRecordingFailed;
  }
  if (!error_.empty()) {
    std::fprintf(stderr, "qvx-intro: %s\n", error_.c_str());
    if (!g_signal) code = kExitBadOptions;
  }
  return code;
}

void WindowHost::Produce(pc::Machine& m, uint64_t frame) {
  // The timeline has played the log's keys, and the window's, at this retrace.
  if (options_.autoplay) autoplay_.OnFrame(m, frame);

  // The VGA says whether its picture moved since the frame made before; a picture that did
  // not is neither scanned out again nor painted, and the frame shares it.
  if (!made_ || made_->generation != m.vga().PictureGeneration()) {
    std::shared_ptr<pc::Frame> picture = FreeFrame();
    m.vga().ScanOutIfChanged(picture.get());
    made_ = std::move(picture);
  }
  made_->number = m.vga().frames_scanned();
  Pending p;
  p.frame = made_;
  p.number = made_->number;
  p.virtual_ns = m.now();
  p.deadline_ns = clock_.DeadlineFor(m.now());
  newest_deadline_ns_ = p.deadline_ns;
  newest_virtual_ns_ = p.virtual_ns;
  WriteFrameOutputs(m, frame, *made_);
  if (recording_) recorder_.AddFrame(*made_, m.now());
  if (video_capture_) video_capture_->AddFrame(*made_, m.now());

  taken_.clear();
  m.TakeAudio(&taken_);
  samples_taken_ += taken_.size() / 2;
  if (recording_) recorder_.AddAudio(taken_);
  if (video_capture_) video_capture_->AddAudio(taken_);
  if (wav_open_) wav_.Append(taken_);
  if (!sound_capture_path_.empty()) sound_capture_.Append(taken_);
  StopFailedCaptures();
  // A recording that cannot be finished ends the run now, not after the whole intro: its
  // close says why, and the run's code is 1.
  if (recording_ && recorder_.failed() && quit_code_ < 0) quit_code_ = kExitRecordingFailed;
  QueueAudio(taken_);
  ahead_.push_back(std::move(p));
  // The last frame is made; the ones still waiting are shown, then the run ends.
  // The machine stops at this retrace, as the headless host's does.
  if (options_.max_frames && frame >= options_.max_frames) {
    ending_ = true;
    m.Stop();
  }
  if (end_after_sign_off_ && autoplay_.SignOffShown(frame)) ending_ = true;
}

std::shared_ptr<pc::Frame> WindowHost::FreeFrame() {
  for (const std::shared_ptr<pc::Frame>& f : pool_) {
    if (f.use_count() == 1) return f;
  }
  pool_.push_back(std::make_shared<pc::Frame>());
  return pool_.back();
}

int64_t WindowHost::NextProductionNs() const {
  const uint64_t next = machine_->vga().next_retrace_ns();
  const uint64_t step = next > newest_virtual_ns_ ? next - newest_virtual_ns_ : 0;
  return newest_deadline_ns_ + static_cast<int64_t>(double(step) * clock_.speed()) - lead_ns_;
}

}  // namespace host::window
