// What the virtual PC is made of: the machine a user would have on the desk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pc {

enum class CpuModel : uint8_t { k8086, k286, k386, k486 };

// Display combination codes as INT 10h, 1Ah reports them.
enum class DisplayType : uint8_t {
  kVga = 0x08,      // VGA, analogue colour
  kVgaMono = 0x07,  // VGA, analogue monochrome
  kEga = 0x04,      // EGA, colour
  kCga = 0x02,      // CGA, colour
  kMda = 0x01,      // MDA, monochrome
};

enum class SoundCardKind : uint8_t { kSoundBlaster, kSoundBlasterPro, kUltraSound };

struct SoundCardConfig {
  SoundCardKind kind = SoundCardKind::kSoundBlasterPro;
  uint16_t port = 0;  // 0: the card's usual port (220h, or 240h for the UltraSound)
  uint8_t irq = 0;    // 0: the card's usual line (7, or 11 for the UltraSound)
  uint8_t dma = 0;    // 0: the card's usual channel (1)
};

struct MachineProfile {
  CpuModel cpu = CpuModel::k486;
  DisplayType display = DisplayType::kVga;
  uint32_t free_memory_kb = 600;             // the largest free block at program start
  uint32_t free_memory_paragraphs = 0;       // when nonzero: that block in paragraphs instead
  std::vector<SoundCardConfig> sound_cards;  // none, one, or several
  std::string drive_c;                       // host directory behind C: (required)
  uint64_t disk_free_bytes = 64ull << 20;    // the drive is full after this many bytes
  std::string dos_screen;          // CP437 text teletyped at boot; empty: a cleared screen
  bool dos_screen_raw = false;     // dos_screen holds 4000 bytes of cells (+ row, col)
  std::string program_directory;   // the shell's directory, the program's too; empty: C:\\.
  std::string prompt;              // the shell's prompt; empty: the directory and ">"
  bool stdout_redirected = false;  // the program was started with > FILE
};

// The largest free_memory_kb that the memory layout allows.
constexpr uint32_t kMaxFreeMemoryKb = 634;
// The largest disk_free_bytes: a 2 GB drive, the most that DOS can address.
constexpr uint64_t kMaxDiskFreeBytes = 2ull << 30;

}  // namespace pc
