#include "host/headless/session.h"
#include "host/dos_session.h"
#include "host/outputs.h"
#include "host/run_end.h"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "host/image_files.h"
#include "host/snapshot.h"
#include "intro/intro.h"
#include "pc/pc.h"

namespace host {
namespace {

volatile std::sig_atomic_t g_stop_signal = 0;

void OnStopSignal(int number) {
  if (!g_stop_signal) g_stop_signal = number;
}

}  // namespace

void HandleStopSignals() {
  for (int number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    struct sigaction old {};
    if (sigaction(number, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // The run looks at the flag every frame; a write the signal meets goes on, so that the
    // outputs (stdio streams among them, which do not retry) are finished whole.
    action.sa_flags = SA_RESTART;
    sigaction(number, &action, nullptr);
  }
}

int StopSignal() {
  return g_stop_signal;
}

HeadlessSession::HeadlessSession(HostOptions options) : options_(std::move(options)) {}

HeadlessSession::~HeadlessSession() = default;

uint64_t HeadlessSession::LastRequestedFrame() const {
  uint64_t last = 0;
  for (const auto& s : options_.screenshots) last = std::max(last, s.frame);
  for (const auto& s : options_.snapshots) last = std::max(last, s.frame);
  return last;
}

void HeadlessSession::Capture(pc::Machine& m, uint64_t frame) {
  for (const auto& s : options_.screenshots) {
    if (s.frame != frame) continue;
    pc::Frame picture;
    m.vga().ScanOut(&picture);
    if (!WriteFramePng(s.path, picture)) Fail("--screenshot: cannot write " + s.path);
  }
  for (const auto& s : options_.snapshots) {
    if (s.frame != frame) continue;
    std::string why;
    if (!WriteSnapshot(s.path, m, &why)) Fail("--snapshot: " + why);
  }
}

// The first failure is the one reported; the run stops at the next retrace.
void HeadlessSession::Fail(const std::string& message) {
  if (error_.empty()) error_ = message;
}

bool HeadlessSession::OutputFailed() const {
  return !error_.empty() || wav_.failed() || (machine_ && machine_->trace().failed());
}

void HeadlessSession::OnRetrace(pc::Machine& m, uint64_t frame) {
  if (!outputs_open_) return;  // a run that did not start writes nothing
  // The timeline has played the script's keys due by now.
  Capture(m, frame);
  // The sound is taken every frame; what nobody asked for is dropped here. Before --from the
  // sound up to this retrace goes, so that the outputs start with the sound after it.
  audio_.clear();
  m.TakeAudio(&audio_);
  if (frame > options_.from_frame && !options_.wav_path.empty()) wav_.Append(audio_);
  if (on_audio) on_audio(audio_);
  if (on_frame) on_frame(m, frame);
  if (options_.max_frames && frame >= options_.max_frames) m.Stop();
  if (StopSignal() || OutputFailed() || stopped_) m.Stop();
}

void HeadlessSession::StartTrace(pc::Machine& m) {
  if (!trace_file_) return;
  m.trace().Open(trace_file_);
  trace_file_ = nullptr;
}

void HeadlessSession::OnStdout(pc::Machine&, std::string_view bytes) {
  if (!echo_stdout || options_.profile.stdout_redirected) return;
  const std::string text = pc::Cp437ToUtf8(bytes, true);
  std::string out;
  for (char c : text) {
    if (c != '\r') out += c;  // the terminal's own newline does the carriage return
  }
  // A closed pipe ends the run like SIGPIPE (which may be ignored); a full one is reported.
  std::FILE* echo = echo_to_stderr_ ? stderr : stdout;
  if (std::fwrite(out.data(), 1, out.size(), echo) != out.size() || std::fflush(echo) != 0) {
    if (errno == EPIPE) {
      OnStopSignal(SIGPIPE);
    } else {
      Fail(std::string("cannot write the standard output: ") + std::strerror(errno));
    }
  }
}

bool HeadlessSession::OpenOutputs() {
  if (open_outputs && !open_outputs(&error_)) return false;
  if (!options_.trace_path.empty()) {
    trace_file_ = std::fopen(options_.trace_path.c_str(), "w");
    if (!trace_file_) {
      error_ = "--trace: cannot write " + options_.trace_path + ": " + std::strerror(errno);
      return false;
    }
  }
  if (!options_.wav_path.empty() && !wav_.Open(options_.wav_path, pc::kAudioRateHz)) {
    error_ = "--wav: cannot write " + options_.wav_path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

int HeadlessSession::Run() {
  if (!ParseKeyScript(options_.keys, &keys_, &error_)) return kExitBadOptions;
  const bool drive_chosen = !options_.profile.drive_c.empty();
  // A file that is the host's own stdout (--wav /dev/stdout | ...) keeps it to itself.
  echo_to_stderr_ = IsHostStdout(options_.wav_path) || IsHostStdout(options_.trace_path) ||
                    IsHostStdout(options_.record_path);
  FillDosSession(options_.profile);
  // The drive first, in the machine the timeline makes, before its boot: a run that cannot
  // have it touches none of its files. Then the outputs.
  timeline_.before_boot = [this, drive_chosen](pc::Machine& m) {
    if (!drive_.Take(m, drive_chosen, &error_)) return;
    if (!drive_.note().empty()) std::fprintf(stderr, "qvx-intro: %s\n", drive_.note().c_str());
    outputs_open_ = OpenOutputs();
    if (outputs_open_ && options_.from_frame == 0) StartTrace(m);
  };
  // Without --from the trace starts before the boot, with the program's start.
  if (options_.from_frame != 0) {
    timeline_.at_retrace = [this](pc::Machine& m, uint64_t frame) {
      if (frame == options_.from_frame) StartTrace(m);
    };
  }
  timeline_.set_observer(this);
  timeline_.set_keyframes_enabled(false);  // a straight run never goes back
  std::string boot_error;
  const bool booted = timeline_.Start(options_.profile, keys_.events, &boot_error);
  if (!booted || !outputs_open_) {
    if (error_.empty()) error_ = boot_error;
    if (trace_file_) std::fclose(trace_file_);
    trace_file_ = nullptr;
    outputs_open_ = false;
    return kExitBadOptions;
  }
  machine_ = &timeline_.machine();

  // Run the program; then keep the prompt on screen for captures asked for later frames.
  const uint64_t last_capture = LastRequestedFrame();
  bool out_of_frames = false;
  // A limit given is a limit kept; the autoplay ends the show itself. The watch waits for the
  // script's last key and the last capture asked for.
  std::unique_ptr<RunEndWatch> watch;
  if (!options_.max_frames && !options_.autoplay) {
    const uint64_t last_key = keys_.events.empty() ? 0 : keys_.events.back().frame;
    watch = std::make_unique<RunEndWatch>(std::max(last_key, last_capture));
  }
  while (!machine_->program_ended() || machine_->frame() < last_capture ||
         (keep_running && keep_running(machine_->frame()))) {
    if (StopSignal() || OutputFailed() || stopped_) break;
    if (options_.max_frames && machine_->frame() >= options_.max_frames) {
      out_of_frames = !machine_->program_ended();
      break;
    }
    if (watch) {
      stop_reason_ = watch->Check(*machine_, machine_->frame());
      if (!stop_reason_.empty()) break;
    }
    timeline_.RunFrame();
  }
  // Stopped before its end, the program does not get to its shutdown: its hand-off file goes
  // as that shutdown would have removed it. A file left by a fatal error stays.
  if (!machine_->program_ended()) machine_->dos().RemoveFilesCreatedByProgram();

  audio_.clear();
  machine_->TakeAudio(&audio_);
  if (machine_->frame() > options_.from_frame && !options_.wav_path.empty()) wav_.Append(audio_);
  if (on_audio) on_audio(audio_);
  if (!wav_.Close()) Fail("--wav: cannot write " + options_.wav_path + ": " + std::strerror(errno));
  if (trace_file_) {
    std::fclose(trace_file_);  // the run ended before --from: an empty trace
    trace_file_ = nullptr;
  }
  if (!machine_->trace().Close())
    Fail("--trace: cannot write " + options_.trace_path + ": " + std::strerror(errno));

  if (!options_.key_log_path.empty()) {
    // The keys the machine got: the script's, as a script again.
    if (const int why = WriteWholeFile(options_.key_log_path, timeline_.LogScript() + "\n"))
      Fail("--key-log: cannot write " + options_.key_log_path + ": " + std::strerror(why));
  }
  if (!options_.stdout_path.empty()) {
    if (const int why = WriteWholeFile(options_.stdout_path, machine_->stdout_bytes()))
      Fail("--stdout: cannot write " + options_.stdout_path + ": " + std::strerror(why));
  }
  if (!error_.empty()) return kExitBadOptions;
  if (StopSignal()) return kExitSignalBase + StopSignal();
  if (out_of_frames) return kExitMaxFrames;
  if (!stop_reason_.empty()) return kExitNoEnd;
  return machine_->exit_code();
}

}  // namespace host
