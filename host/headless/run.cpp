#include "host/headless/run.h"

#include <cstdio>

#include "host/autoplay.h"
#include "host/headless/session.h"
#include "host/recording/recorder.h"

namespace host {

void ApplyRecordDefaults(HostOptions* options) {
  if (!options->record_path.empty() && options->keys.empty()) options->autoplay = true;
}

bool CheckRecordOptions(const HostOptions& options, std::string* error) {
  // The size is checked even when nothing is recorded: an option given is an option used.
  return Recorder::Check(options.record_path, options.record_size, error);
}

int RunHeadless(HostOptions options) {
  ApplyRecordDefaults(&options);
  {
    std::string error;
    if (!CheckRecordOptions(options, &error)) {
      std::fprintf(stderr, "qvx-intro: %s\n", error.c_str());
      return kExitBadOptions;
    }
  }
  const bool recording = !options.record_path.empty();
  HeadlessSession session(options);
  session.echo_stdout = true;

  Recorder recorder;
  Autoplay autoplay;
  std::string error;
  bool recorder_opened = false;
  if (recording) {
    RecordSettings settings;
    settings.path = options.record_path;
    settings.size = options.record_size;
    settings.look = options.record_look;
    settings.skip_frames = options.from_frame;
    // ffmpeg starts once drive C: is this run's: a run that cannot have the drive makes no
    // video and says nothing of one.
    session.open_outputs = [&, settings](std::string* why) {
      recorder_opened = recorder.Open(settings, why);
      return recorder_opened;
    };
    recorder.set_expected_frames(options.max_frames ? options.max_frames + 1
                                 : options.autoplay ? autoplay.expected_frames()
                                                    : 0);
    session.on_audio = [&](const std::vector<int16_t>& stereo) { recorder.AddAudio(stereo); };
    // The video ends on the prompt with the sign-off, as the window shows it.
    if (options.autoplay)
      session.keep_running = [&](uint64_t frame) { return !autoplay.SignOffShown(frame); };
  }
  pc::Frame picture;
  if (recording || options.autoplay) {
    session.on_frame = [&](pc::Machine& m, uint64_t frame) {
      if (options.autoplay) autoplay.OnFrame(m, frame);
      if (!recording) return;
      // An unchanged picture is not scanned out again, nor one before --from.
      if (frame >= options.from_frame) m.vga().ScanOutIfChanged(&picture);
      recorder.AddFrame(picture, m.now());
      // A video that cannot be finished ends the run now, not after the whole intro.
      if (recorder.failed()) session.Stop();
    };
  }

  // Ctrl+C, SIGTERM, a hang-up or a closed pipe (HandleStopSignals) stop the session in
  // order: the program's files are cleaned up, and the recording keeps what there is.
  int code = session.Run();
  if (!session.error().empty()) std::fprintf(stderr, "qvx-intro: %s\n", session.error().c_str());
  if (recorder_opened) {
    if (!recorder.Close(&error)) {
      std::fprintf(stderr, "qvx-intro: recording failed: %s\n", error.c_str());
      if (code == 0 || !session.machine().program_ended()) code = kExitRecordingFailed;
    } else if (StopSignal()) {
      std::fprintf(stderr, "qvx-intro: interrupted; recorded %s: %llu frames\n",
                   options.record_path.c_str(), static_cast<unsigned long long>(recorder.frames()));
    } else {
      std::fprintf(stderr,
                   "qvx-intro: recorded %s: %llu frames at %llu/%llu Hz (%.3f s); sound and "
                   "picture within %.3f ms\n",
                   options.record_path.c_str(), static_cast<unsigned long long>(recorder.frames()),
                   static_cast<unsigned long long>(kRecordRateNum),
                   static_cast<unsigned long long>(kRecordRateDen),
                   double(recorder.frames()) * kRecordRateDen / kRecordRateNum,
                   recorder.max_av_offset_ns() / 1e6);
    }
  }
  return code;
}

}  // namespace host
