// --autoplay: the intro plays itself. It stays in the menu for about three seconds and moves
// the highlight as a user reading the entries would (down, down, back up, up), takes the first
// card entry, lets the typewriter go through all its pages once and presses Esc in the pause
// after the last page, so the show ends on a full page and the wipe follows.
//
// The show's start is seen, not guessed: the frame at which the VGA first runs in graphics.
// From there the logo takes its 156 frames and the text as many frames as ShowText asks for
// (a frame a character, 400 for a pause).
//
// A recording goes on after the program's end until the DOS prompt with the sign-off has
// stood for two seconds, so that the video ends on the screen the window shows.
#pragma once

#include <cstdint>
#include <functional>

#include <vector>

#include "host/key_script.h"
#include "pc/pc.h"

namespace pc {
class Machine;
}

namespace host {

struct AutoplayKey {
  uint64_t frame = 0;
  const char* name = "";  // a key name of host/key_names.h
};

class Autoplay {
 public:
  // The menu keys, a press each; the panel has rolled in by frame 10 and the Enter comes
  // 3.1 s (217 frames at 70.087 Hz) after that, on the first entry.
  static constexpr AutoplayKey kMenuKeys[] = {
      {70, "down"}, {110, "down"}, {155, "up"}, {190, "up"}, {227, "enter"}};
  static constexpr uint64_t kEnterFrame = 227;
  static constexpr uint64_t kHoldFrames = 6;
  // Two seconds of text mode (70.087 Hz), rounded up: the prompt's frames at the end.
  static constexpr uint64_t kSignOffFrames = 141;

  Autoplay();

  // Call at every retrace (frame 0 included), before the frame is looked at.
  void OnFrame(pc::Machine& machine, uint64_t frame);
  // The key that OnFrame presses at `frame` while the program runs, or nullptr.
  const char* KeyAt(uint64_t frame) const;
  // The menu's keys as the events OnFrame makes of them, each press and its release
  // kHoldFrames later, for a host that keeps a log of keys ahead of time.
  static void AppendMenuKeys(std::vector<KeyEvent>* log);
  // Where the keys go when set (a timeline, which logs them); the machine otherwise.
  std::function<void(pc::KeyCode key, bool release)> send;

  // About how long the whole run takes, for progress lines.
  uint64_t expected_frames() const;
  uint64_t esc_frame() const { return esc_frame_; }
  // The program has ended and the prompt has stood for kSignOffFrames frames, the one at
  // `frame` included.
  bool SignOffShown(uint64_t frame) const {
    return end_frame_ && frame + 1 >= end_frame_ + kSignOffFrames;
  }

 private:
  void Press(pc::Machine& machine, pc::KeyCode key, uint64_t frame);

  uint64_t show_frames_to_esc_ = 0;
  uint64_t show_frame_ = 0;  // first graphics frame; 0 until seen
  uint64_t esc_frame_ = 0;
  uint64_t release_frame_ = 0;
  uint64_t end_frame_ = 0;  // the first frame after the program's end; 0 until then
  pc::KeyCode held_{};
  bool holding_ = false;
};

}  // namespace host
