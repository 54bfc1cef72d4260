#include "pc/services/shell.h"

#include <algorithm>
#include <cstdint>

#include "pc/services/bios.h"
#include "pc/services/firmware_bus.h"

namespace pc {

void Shell::ShowSession(const MachineProfile& profile) {
  Bios& bios = m_.bios();
  if (profile.dos_screen_raw) {
    const std::string& raw = profile.dos_screen;
    for (size_t i = 0; i < 4000 && i < raw.size(); ++i)
      m_.Write8(0xB8000 + static_cast<uint32_t>(i), static_cast<uint8_t>(raw[i]));
    const uint8_t row = raw.size() >= 4002 ? static_cast<uint8_t>(raw[4000]) : 24;
    const uint8_t col = raw.size() >= 4002 ? static_cast<uint8_t>(raw[4001]) : 0;
    m_.Write16(0x450, static_cast<uint16_t>((std::min<uint8_t>(row, 24) << 8) |
                                            std::min<uint8_t>(col, 79)));
    bios.SetCursorPosition(0, std::min<uint8_t>(row, 24), std::min<uint8_t>(col, 79));
    return;
  }
  const std::string& text = profile.dos_screen;
  for (size_t i = 0; i < text.size(); ++i) {
    const uint8_t c = static_cast<uint8_t>(text[i]);
    if (c == '\n' && (i == 0 || text[i - 1] != '\r')) bios.Teletype('\r');
    if (c != 0x07) bios.Teletype(c);
  }
}

std::string Shell::Environment(const std::string& extra) {
  std::string environment = std::string("COMSPEC=C:\\COMMAND.COM") + '\0' + "PATH=C:\\DOS" + '\0' +
                            "PROMPT=$P$G" + '\0' + extra;
  // Drop the final separator: the block's own terminator follows.
  if (!environment.empty() && environment.back() == '\0') environment.pop_back();
  return environment;
}

std::string Shell::ProgramDirectory(const MachineProfile& profile) {
  return profile.program_directory.empty() ? "C:\\" : profile.program_directory;
}

void Shell::ShowPrompt(const MachineProfile& profile) {
  Bios& bios = m_.bios();
  bios.Teletype('\r');
  bios.Teletype('\n');
  std::string prompt = profile.prompt;
  if (prompt.empty()) {
    prompt = ProgramDirectory(profile);
    if (prompt.size() > 3 && prompt.back() == '\\') prompt.pop_back();
    prompt += '>';
  }
  for (char c : prompt) bios.Teletype(static_cast<uint8_t>(c));
}

}  // namespace pc
