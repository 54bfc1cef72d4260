// A headless run must end by itself. One without --max-frames ends when the program ends, and
// it is driven only by its key script (or the autoplay): once the script is spent, a program
// that waits for a key in the menu, or a show that types its text round and round, would run
// for ever, writing sound and trace all the while. RunEndWatch sees both and says why.
#pragma once

#include <cstdint>
#include <string>

#include "host/options.h"

namespace pc {
class Machine;
}

namespace host {

// Refuses a headless run that nothing would end: no --autoplay, no --max-frames, no --keys
// (a --record without keys plays by itself). False, with one line in `message`, when so.
bool CheckRunCanEnd(const HostOptions& options, std::string* message);

class RunEndWatch {
 public:
  // `last_key_frame`: the frame of the script's last event, its last release, or a later
  // frame the run must reach (a capture asked for); 0: none.
  explicit RunEndWatch(uint64_t last_key_frame);

  // Call at each retrace once the frame's keys are played. An empty result means the run may
  // go on; otherwise it says why the run can no longer end by itself.
  std::string Check(pc::Machine& machine, uint64_t frame);

  // Frames the show may type after its last key, or after the logo when later: two passes.
  uint64_t show_frames_allowed() const { return show_frames_allowed_; }

 private:
  uint64_t last_key_frame_ = 0;
  uint64_t show_frames_allowed_ = 0;
  uint64_t text_start_frame_ = 0;  // the typewriter's first frame; 0 until the show is seen
};

}  // namespace host
