#include "host/autoplay.h"

#include "host/key_names.h"
#include "intro/intro.h"
#include "pc/pc.h"

namespace host {

Autoplay::Autoplay() : show_frames_to_esc_(intro::ShowFramesToLastPause()) {}

uint64_t Autoplay::expected_frames() const {
  // The roll-out, the slide and the mode switch come before the show: about 110 frames.
  const uint64_t show = show_frame_ ? show_frame_ : kEnterFrame + 110;
  return show + show_frames_to_esc_ + intro::kWipeFrames + kSignOffFrames;
}

const char* Autoplay::KeyAt(uint64_t frame) const {
  for (const AutoplayKey& key : kMenuKeys) {
    if (key.frame == frame) return key.name;
  }
  if (esc_frame_ && frame == esc_frame_) return "esc";
  return nullptr;
}

void Autoplay::AppendMenuKeys(std::vector<KeyEvent>* log) {
  for (const AutoplayKey& key : kMenuKeys) {
    log->push_back({key.frame, false, *KeyByName(key.name)});
    log->push_back({key.frame + kHoldFrames, true, *KeyByName(key.name)});
  }
}

void Autoplay::Press(pc::Machine& machine, pc::KeyCode key, uint64_t frame) {
  if (send) {
    send(key, false);
  } else {
    machine.PressKey(key);
  }
  held_ = key;
  holding_ = true;
  release_frame_ = frame + kHoldFrames;
}

void Autoplay::OnFrame(pc::Machine& machine, uint64_t frame) {
  if (holding_ && frame >= release_frame_) {
    if (send) {
      send(held_, true);
    } else {
      machine.ReleaseKey(held_);
    }
    holding_ = false;
  }
  if (machine.program_ended()) {
    if (end_frame_ == 0) end_frame_ = frame;
    return;
  }
  if (const char* key = KeyAt(frame)) Press(machine, *KeyByName(key), frame);
  if (show_frame_ == 0 && frame > kEnterFrame &&
      machine.vga().mode() == pc::Vga::Mode::kGraphics320x200) {
    show_frame_ = frame;
    esc_frame_ = frame + show_frames_to_esc_;
  }
}

}  // namespace host
