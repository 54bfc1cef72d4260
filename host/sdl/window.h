// The window host's one class. Its rooms are the files beside it: the window and its
// picture (window_host.cpp), the window's keys and events (window_keys.cpp), captures and
// the command line's outputs (captures.cpp), sound (audio.cpp), real time and --stats
// (real_time.cpp), and the frame loop (frame_loop.cpp).
#pragma once

#include <SDL.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/autoplay.h"
#include "host/dos_session.h"
#include "host/key_script.h"
#include "host/monitor.h"
#include "host/options.h"
#include "host/pacing.h"
#include "host/recording/recorder.h"
#include "host/sdl/real_time.h"
#include "host/timeline.h"
#include "host/usb_keys.h"
#include "host/wav_writer.h"
#include "pc/pc.h"

namespace host::window {

// Where the captures go: --capture-dir, else $XDG_VIDEOS_DIR, else ~/Videos/qvx-intro; empty
// when none of them names a folder.
std::string CaptureFolder(const std::string& given);

class WindowHost : public pc::MachineObserver {
 public:
  explicit WindowHost(HostOptions options) : options_(std::move(options)) {}
  ~WindowHost() override;

  // 0 and a message when the display is there; otherwise kExitNoDisplay.
  int OpenWindow(std::string* why);
  void OpenAudio();
  int Run();

  void OnRetrace(pc::Machine& m, uint64_t frame) override;
  void OnStdout(pc::Machine& m, std::string_view bytes) override;

 private:
  struct Pending {
    // The picture: the frame made before's own when the VGA's picture did not change.
    std::shared_ptr<const pc::Frame> frame;
    uint64_t number = 0;  // the retrace it was made at
    uint64_t virtual_ns = 0;
    int64_t deadline_ns = 0;
    bool drawn = false;    // painted (or found like the picture before it)
    bool changed = false;  // painted, and unlike the picture before it
  };

  // The frame loop (frame_loop.cpp).
  // Opens the outputs, boots the machine and makes frame 0: 0, or the code of a run that
  // cannot start.
  int Start();
  // One turn of the loop: false when the run ends.
  bool Turn();
  // Waits for the next frame's deadline and shows it: false when a signal came meanwhile.
  bool ShowWhenDue(Pending& next);
  // A painted frame due soon is presented before the machine makes another.
  bool PresentFirst() const;
  // Closes the outputs and the captures, prints --stats; returns the run's exit code.
  int Finish(bool real_time);
  void Produce(pc::Machine& m, uint64_t frame);
  // A frame of the pool that nobody holds, or a new one.
  std::shared_ptr<pc::Frame> FreeFrame();
  int64_t NextProductionNs() const;
  // Sound (audio.cpp).
  // Fills the queue with its silence and starts the device.
  void StartAudio();
  void QueueAudio(const std::vector<int16_t>& stereo);
  // Where the sound is against the frame just shown, for --stats.
  void NoteAvOffset(const Pending& shown);
  void PollEvents();
  void OnKeyDown(const SDL_KeyboardEvent& key);
  // Paints the frame into the picture; false when it shows what the window already shows.
  bool Draw(const pc::Frame& frame);
  // Puts what Draw painted on the window.
  void Present();
  void AttachSurface();
  Rect PictureRect(const pc::Frame& frame) const;
  void Screenshot();
  void ToggleFullscreen();
  void TogglePause();
  // While paused: goes `delta` frames from the one shown (Home: to frame 0), shows that
  // frame, and the sound goes on from its retrace when play resumes.
  void Step(int64_t delta);
  void GoTo(uint64_t frame);
  void WriteKeyLog();
  void StepVolume(int delta);
  void ToggleSoundCapture();
  void ToggleVideoCapture();
  void StopCaptures();
  // A new file in the capture folder, made empty at once: STEM-NNN.EXT from 001 on when
  // `numbered`, else STEM.EXT, then STEM-2.EXT, ... Empty, with the reason in `error`, when there
  // is none.
  std::string CapturePath(const char* stem, const char* extension, bool numbered,
                          std::string* error);
  void CaptureFailed(const std::string& message);
  void StopFailedCaptures();
  void SetTitle(const std::string& status, int64_t for_ns);
  void UpdateTitle();
  // The command line's outputs, opened once drive C: is this run's: --trace, --wav, --record.
  bool OpenOutputs(pc::Machine& m, std::string* error);
  void WriteFrameOutputs(pc::Machine& m, uint64_t frame, const pc::Frame& picture);
  // Closes the command line's outputs and writes --stdout; a failure is kept as the run's.
  void CloseOutputs();
  // An output failed: the first failure is the one reported, and the run stops with 2, as the
  // headless host's does.
  void Fail(const std::string& message);
  bool OutputFailed() const;
  void PrintStats(bool real_time);
  // Runs `work`, and with --stats counts its wall time as `kind`.
  template <typename Work>
  void Timed(LoopTimes::Work kind, Work work) {
    const int64_t start = options_.stats ? WallNs() : 0;
    work();
    if (options_.stats) times_.OnWork(kind, WallNs() - start);
  }
  // Sleeps to `wall_ns`, and with --stats notes when the sleep ended.
  void Nap(int64_t wall_ns) {
    SleepTo(wall_ns);
    if (options_.stats) times_.OnSleep(WallNs());
  }

  HostOptions options_;

  // Display: the picture is painted in software, only where it changed, and copied onto the
  // window's surface.
  SDL_Window* window_ = nullptr;
  SDL_Surface* surface_ = nullptr;  // the window's; gone when the window changes size
  MonitorPainter painter_;
  bool painted_ = false;       // the painter holds a picture the window does not show yet
  bool whole_window_ = false;  // the next Present puts the whole picture on the window
  bool fullscreen_ = false;
  bool window_manager_ = true;
  SDL_Rect windowed_{};  // where the window stood before it took the screen by itself

  // Title: the run's state, and a message that stands for a moment.
  std::string title_;
  std::string message_;
  int64_t message_until_ns_ = 0;

  // Pause: the machine's time stands still; on resume every deadline moves by the pause.
  bool paused_ = false;
  int64_t paused_at_ns_ = 0;
  bool stepped_ = false;           // a step moved the machine: on resume, the clock starts again
  uint64_t shown_virtual_ns_ = 0;  // the shown frame's machine time
  int volume_ = 100;

  // Outputs asked for on the command line, and captures made with the keys.
  WavWriter wav_;
  bool wav_open_ = false;
  std::string error_;            // the first output that failed
  bool echo_to_stderr_ = false;  // an output is the host's stdout: the program's text keeps out
  WavWriter sound_capture_;
  std::string sound_capture_path_;
  uint64_t sound_capture_first_ = 0;
  std::unique_ptr<Recorder> video_capture_;
  uint64_t video_capture_first_ = 0;
  uint64_t samples_taken_ = 0;  // stereo frames taken from the machine since power-on

  // Sound.
  SDL_AudioDeviceID audio_ = 0;  // closed, and 0 again, when the run ends
  std::string audio_driver_;     // SDL's name of its driver, for --stats
  double audio_target_s_ = 0;    // the queue level the clock keeps, also the picture's delay
  bool muted_ = false;
  bool audio_started_ = false;
  uint64_t underruns_ = 0;
  uint64_t queued_bytes_ = 0;   // all bytes queued, the leading silence included
  uint64_t silence_bytes_ = 0;  // the leading silence
  uint64_t first_virtual_ns_ = 0;
  std::vector<double> av_offsets_s_;  // picture minus sound at each present
  uint64_t resyncs_ = 0;
  std::vector<int16_t> taken_, scaled_audio_;

  RunDrive drive_;  // outlives the timeline's machine, whose lock it holds
  // The machine and what drives it: the timeline's machine, asked for again after a seek.
  Timeline timeline_;
  pc::Machine* machine_ = nullptr;
  KeyScript keys_;
  Autoplay autoplay_;
  KeyFilter filter_;
  Recorder recorder_;
  bool recording_ = false;
  bool end_after_sign_off_ = false;  // --autoplay with --record

  // Pacing: frames are made `audio_target_s_` before they are due, and shown when due.
  PacingClock clock_;
  PacingStats stats_;
  LoopTimes times_;
  std::deque<Pending> ahead_;
  std::vector<std::shared_ptr<pc::Frame>> pool_;  // every frame made; reused once let go
  std::shared_ptr<pc::Frame> made_;               // the newest picture made
  std::shared_ptr<const pc::Frame> shown_;        // the picture on the window
  uint64_t shown_number_ = 0;
  uint64_t painted_generation_ = 0;  // the picture the painter holds (its VGA generation)
  int64_t newest_deadline_ns_ = 0;
  uint64_t newest_virtual_ns_ = 0;
  int64_t lead_ns_ = 0;
  uint64_t drawn_frames_ = 0;
  int quit_code_ = -1;
  bool ending_ = false;  // --max-frames reached: no more frames are made
};

}  // namespace host::window
