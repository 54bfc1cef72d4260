// The headless host: runs the intro on a virtual PC as fast as it can, feeds scripted keys
// and writes what was asked for (screenshots, snapshots, WAV, trace, redirected stdout).
// The same profile and key script give the same frames and sound, byte for byte.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/dos_session.h"
#include "host/exit_codes.h"
#include "host/key_script.h"
#include "host/options.h"
#include "host/timeline.h"
#include "host/wav_writer.h"
#include "pc/pc.h"

namespace host {

// SIGINT, SIGTERM, SIGHUP and SIGPIPE (a closed stdout pipe) end a headless run in order:
// the outputs are finished and the hand-off file removed. Installs handlers for those whose
// disposition is still the default; the CLI calls it once before a headless run.
void HandleStopSignals();
// The signal that asked the run to stop, or 0.
int StopSignal();

class HeadlessSession : public pc::MachineObserver {
 public:
  explicit HeadlessSession(HostOptions options);
  ~HeadlessSession() override;

  // Boots the machine and runs the program to its end (or to --max-frames, or a stop
  // signal). Returns the host's exit code: the program's return code, 124 when the frame
  // limit came first, 128 + N after signal N, 2 for a profile, key script or output that
  // cannot be used (error() names it). A run stopped before the program's end removes the
  // files the program created and would have removed at its shutdown.
  int Run();

  // Called at every retrace, after scripted keys and captures (also before --from: the
  // autoplay and the recorder follow every frame); for tests.
  std::function<void(pc::Machine&, uint64_t frame)> on_frame;
  // Each piece of the sound stream as it is taken from the machine (before on_frame, and once
  // more at the end); for the recorder.
  std::function<void(const std::vector<int16_t>& stereo)> on_audio;
  // After the program's end the run goes on while this says so (the recorder's sign-off tail).
  std::function<bool(uint64_t frame)> keep_running;
  // Echo the program's output to the host's stdout (the CLI does; tests do not).
  bool echo_stdout = false;
  // Opens the caller's own outputs (the recorder) once drive C: is this run's, before the
  // session's own; false, with the reason, ends the run with 2.
  std::function<bool(std::string* error)> open_outputs;

  // Ends the run at the next retrace, in order, as a stop signal would (the recorder's, when
  // its video cannot be finished).
  void Stop() { stopped_ = true; }

  pc::Machine& machine() { return timeline_.machine(); }
  Timeline& timeline() { return timeline_; }
  const std::string& error() const { return error_; }
  const HostOptions& options() const { return options_; }

  // MachineObserver.
  void OnRetrace(pc::Machine& m, uint64_t frame) override;
  void OnStdout(pc::Machine& m, std::string_view bytes) override;

 private:
  void Capture(pc::Machine& m, uint64_t frame);
  void StartTrace(pc::Machine& m);
  uint64_t LastRequestedFrame() const;
  bool OutputFailed() const;
  void Fail(const std::string& message);
  // Opens the outputs once the drive is this run's; false, with error_, when one cannot.
  bool OpenOutputs();

  HostOptions options_;
  KeyScript keys_;
  RunDrive drive_;  // outlives the timeline's machine, whose lock it holds
  Timeline timeline_;
  pc::Machine* machine_ = nullptr;   // the timeline's
  std::FILE* trace_file_ = nullptr;  // until the trace starts at --from
  bool outputs_open_ = false;        // the drive was taken and every output opened
  WavWriter wav_;
  std::vector<int16_t> audio_;
  std::string error_;
  bool echo_to_stderr_ = false;  // an output is the host's stdout
  bool stopped_ = false;
};

}  // namespace host
