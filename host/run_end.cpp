#include "host/run_end.h"

#include <algorithm>

#include "intro/intro.h"
#include "pc/pc.h"

namespace host {

bool CheckRunCanEnd(const HostOptions& options, std::string* message) {
  if (!options.headless || options.autoplay || options.max_frames || !options.keys.empty() ||
      !options.record_path.empty())
    return true;
  *message =
      "nothing would end this headless run: add --autoplay, --keys SCRIPT (for example --keys "
      "\"20:enter 900:esc\") or --max-frames N";
  return false;
}

RunEndWatch::RunEndWatch(uint64_t last_key_frame)
    : last_key_frame_(last_key_frame), show_frames_allowed_(2ull * intro::ShowTextPassFrames()) {}

std::string RunEndWatch::Check(pc::Machine& m, uint64_t frame) {
  if (m.program_ended()) return {};
  const bool show = m.vga().mode() == pc::Vga::Mode::kGraphics320x200;
  if (show && text_start_frame_ == 0) text_start_frame_ = frame + intro::kRevealFrames;
  if (frame <= last_key_frame_) return {};
  // The key is gone and nothing is on its way: a key wait in the menu cannot return. (A byte
  // that reached the controller's output buffer raised IRQ 1 a millisecond later at most,
  // long before the frame after the script's last event.)
  if (m.bios().waiting_for_key() && !m.keyboard().HasQueued()) {
    return "the key script ended while the program waits for a key in the menu (frame " +
           std::to_string(frame) + "); add the keys that end the run, or --max-frames N";
  }
  if (!show) return {};
  if (frame >= std::max(text_start_frame_, last_key_frame_) + show_frames_allowed_) {
    return "the show typed its text twice after the key script's last key and would loop for "
           "ever (frame " +
           std::to_string(frame) + "); end it with esc or space in --keys, or give --max-frames N";
  }
  return {};
}

}  // namespace host
