// Files a host writes: PNG pictures, WAV sound, machine snapshots.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "pc/chips/vga.h"

namespace pc {
class Machine;
}

namespace host {

// Writes 0x00RRGGBB pixels as an RGB PNG. Returns false on failure.
bool WritePng(const std::string& path, int width, int height, const std::vector<uint32_t>& rgb);
bool WriteFramePng(const std::string& path, const pc::Frame& frame);

// A WAV file written as the sound comes: 16-bit stereo PCM.
class WavWriter {
 public:
  bool Open(const std::string& path, uint32_t rate_hz);
  void Append(const std::vector<int16_t>& stereo);
  void Close();
  ~WavWriter() { Close(); }
  uint64_t frames() const { return bytes_ / 4; }

 private:
  std::FILE* file_ = nullptr;
  uint32_t rate_hz_ = 0;
  uint64_t bytes_ = 0;
  std::vector<uint8_t> block_;  // the block being written, as file bytes
};

// text.bin, vram.bin, dac.bin, screen.png and state.json of the machine as it is now.
bool WriteSnapshot(const std::string& directory, pc::Machine& machine, std::string* error);

}  // namespace host
