// Synthetic modules that stress the mixer where real tunes seldom go: loops of a few bytes at
// the highest pitch, a tick every 2 ms, voices held at volume 0, eight busy channels. The
// benchmark plays them, and the sound pins keep their renders fixed. Each is made from a
// fixed seed, so the bytes never change.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct StressModule {
  std::string name;           // file name without ".mod"
  std::vector<uint8_t> file;  // the module in the player's own layout (tag "0001".."0006")
};

std::vector<StressModule> StressModules();

// The same file with the tag that other players know for its channel count: M.K., 6CHN or
// 8CHN in place of the player's own.
std::vector<uint8_t> WithForeignTag(std::vector<uint8_t> file);

// The reverse: a module with a common tag (M.K., M!K!, 4CHN, FLT4, 6CHN, 8CHN) gets the
// player's own tag for its channel count. Other files are returned as they are.
std::vector<uint8_t> WithOwnTag(std::vector<uint8_t> file);

}  // namespace bench
