#include "host/headless/session.h"
#include "host/dos_session.h"

#include <cstdio>
#include <fstream>

#include "intro/intro.h"
#include "pc/services/cp437.h"

namespace host {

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
    if (!WriteFramePng(s.path, picture))
      std::fprintf(stderr, "qvx-intro: cannot write %s\n", s.path.c_str());
  }
  for (const auto& s : options_.snapshots) {
    if (s.frame != frame) continue;
    std::string why;
    if (!WriteSnapshot(s.path, m, &why)) std::fprintf(stderr, "qvx-intro: %s\n", why.c_str());
  }
}

void HeadlessSession::OnRetrace(pc::Machine& m, uint64_t frame) {
  keys_.PlayUntil(m, frame);
  Capture(m, frame);
  if (wav_.frames() || !options_.wav_path.empty() || on_audio) {
    audio_.clear();
    m.TakeAudio(&audio_);
    wav_.Append(audio_);
    if (on_audio) on_audio(audio_);
  }
  if (on_frame) on_frame(m, frame);
  if (options_.max_frames && frame >= options_.max_frames) m.Stop();
}

void HeadlessSession::OnStdout(pc::Machine&, std::string_view bytes) {
  if (!echo_stdout || options_.profile.stdout_redirected) return;
  const std::string text = pc::Cp437ToUtf8(bytes, true);
  std::string out;
  for (char c : text) {
    if (c != '\r') out += c;  // the terminal's own newline does the carriage return
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

int HeadlessSession::Run() {
  if (!ParseKeyScript(options_.keys, &keys_, &error_)) return kExitBadOptions;
  FillDosSession(options_.profile);
  machine_ = std::make_unique<pc::Machine>(options_.profile, this);
  if (!options_.trace_path.empty()) {
    std::FILE* f = std::fopen(options_.trace_path.c_str(), "w");
    if (!f) {
      error_ = "cannot write the trace " + options_.trace_path;
      return kExitBadOptions;
    }
    machine_->trace().Open(f);
  }
  if (!options_.wav_path.empty() && !wav_.Open(options_.wav_path, pc::kAudioRateHz)) {
    error_ = "cannot write " + options_.wav_path;
    return kExitBadOptions;
  }
  if (!machine_->Boot(intro::kIntroImage)) {
    error_ = machine_->boot_error();
    return kExitBadOptions;
  }
  Capture(*machine_, 0);
  if (on_frame) on_frame(*machine_, 0);

  // Run the program; then keep the prompt on screen for captures asked for later frames.
  const uint64_t last_capture = LastRequestedFrame();
  bool out_of_frames = false;
  while (!machine_->program_ended() || machine_->frame() < last_capture ||
         (keep_running && keep_running(machine_->frame()))) {
    if (options_.max_frames && machine_->frame() >= options_.max_frames) {
      out_of_frames = !machine_->program_ended();
      break;
    }
    machine_->RunFrame();
  }
  audio_.clear();
  machine_->TakeAudio(&audio_);
  wav_.Append(audio_);
  if (on_audio) on_audio(audio_);
  wav_.Close();
  machine_->trace().Close();

  if (!options_.stdout_path.empty()) {
    std::ofstream out(options_.stdout_path, std::ios::binary);
    out << machine_->stdout_bytes();
  }
  if (out_of_frames) return kExitMaxFrames;
  return machine_->exit_code();
}

}  // namespace host
