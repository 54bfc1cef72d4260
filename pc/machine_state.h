// A kept state of the whole machine, for the timeline's keyframes: taken between frames
// (the program's fiber waits), and put back into the same machine, which then goes on exactly
// as it went on from there the first time.
//
// It holds the RAM, the devices (by value, the sound cards as copies), the program's image
// data, its fiber's stack and context, the files that the program made on drive C: with
// their bytes, and the machine's own clock, serials and flags. RAM, the UltraSound's DRAM and
// the image data are kept in 4 KiB pages, and a page equal to the previous state's is shared
// with it, so that states along one run cost little more than what changed between them.
//
// Not kept: the trace (a host's file), the drive's lock, the wiring made at boot (ports, event
// slots, sound sources: a state goes back only into the machine that took it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace pc {

// Bytes in pages that states share while they are equal.
class PagedBytes {
 public:
  static constexpr size_t kPageBytes = 4096;
  // Keeps `size` bytes at `data`; pages equal to `previous`'s are shared with it.
  void Keep(const uint8_t* data, size_t size, const PagedBytes* previous);
  // Writes them back; `size` must be what was kept.
  void Put(uint8_t* data, size_t size) const;
  size_t size() const { return size_; }
  // Bytes in the pages this one made rather than shared.
  size_t own_bytes() const { return own_bytes_; }

 private:
  using Page = std::vector<uint8_t>;
  std::vector<std::shared_ptr<const Page>> pages_;
  size_t size_ = 0;
  size_t own_bytes_ = 0;
};

class MachineState {
 public:
  MachineState();
  ~MachineState();
  MachineState(MachineState&&) noexcept;
  MachineState& operator=(MachineState&&) noexcept;

  uint64_t frame() const { return frame_; }
  // The machine's time then: the retrace of frame().
  uint64_t time_ns() const { return time_ns_; }
  // About how much memory this state holds beyond what it shares with the previous one.
  size_t own_bytes() const;

 private:
  friend class Machine;
  struct Devices;  // the chips, the services' state and the machine's own fields

  uint64_t frame_ = 0;
  uint64_t time_ns_ = 0;
  PagedBytes ram_;
  PagedBytes image_data_;
  std::vector<PagedBytes> dram_;  // each UltraSound's
  std::unique_ptr<Devices> devices_;
  // The files the program made and had not removed: host path, bytes.
  std::vector<std::pair<std::string, std::shared_ptr<const std::string>>> files_;
};

}  // namespace pc
