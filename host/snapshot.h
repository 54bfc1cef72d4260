// The machine's state at one frame, as files in a folder (docs/snapshot.md).
#pragma once

#include <string>

namespace pc {
class Machine;
}

namespace host {

// text.bin, vram.bin, dac.bin, screen.png and state.json of the machine as it is now.
bool WriteSnapshot(const std::string& directory, pc::Machine& machine, std::string* error);

}  // namespace host
