#include "player/cards/card_settings.h"

#include "player/cards/dos_environment.h"

namespace player {

bool ReadBlasterSetting(uint16_t environment_segment, BlasterSetting& setting) {
  setting = BlasterSetting{};
  uint16_t p = 0;
  if (!FindEnvironmentValue(environment_segment, "BLASTER=", &p)) return false;
  // Letter-number fields in any order: A port (hex), I line, D channel, T type. A field given
  // twice counts as last given.
  bool have_port = false, have_irq = false, have_dma = false;
  for (;;) {
    uint8_t c = EnvironmentByte(environment_segment, p);
    if (c == 0) break;
    ++p;
    if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 'a' + 'A');
    if (c != 'A' && c != 'I' && c != 'D' && c != 'T') continue;
    uint16_t value = 0;
    if (!ReadEnvironmentNumber(environment_segment, &p, c == 'A', &value)) continue;
    if (c == 'A') {
      setting.port = value;
      have_port = CardPortUsable(value);
    } else if (c == 'I') {
      setting.irq = static_cast<uint8_t>(value);
      have_irq = CardLineUsable(value);
    } else if (c == 'D') {
      setting.dma = static_cast<uint8_t>(value);
      have_dma = value <= 3;
    } else {
      setting.type = static_cast<uint8_t>(value);
    }
  }
  return have_port && have_irq && have_dma;
}

bool ReadUltraSoundSetting(uint16_t environment_segment, UltraSoundSetting& setting) {
  setting = UltraSoundSetting{};
  uint16_t p = 0;
  if (!FindEnvironmentValue(environment_segment, "ULTRASND=", &p)) return false;
  // port (hex), playback DMA, record DMA, GF1 line, MIDI line.
  uint16_t fields[5] = {};
  for (uint8_t f = 0; f < 5; ++f) {
    while (EnvironmentByte(environment_segment, p) == ' ') ++p;
    if (!ReadEnvironmentNumber(environment_segment, &p, f == 0, &fields[f])) return false;
    if (f < 4) {
      if (EnvironmentByte(environment_segment, p) != ',') return false;
      ++p;
    }
  }
  if (!CardPortUsable(fields[0]) || fields[1] > 7 || fields[2] > 7 || !CardLineUsable(fields[3]) ||
      fields[4] > 15)
    return false;
  setting.port = fields[0];
  setting.dma_playback = static_cast<uint8_t>(fields[1]);
  setting.dma_record = static_cast<uint8_t>(fields[2]);
  setting.irq = static_cast<uint8_t>(fields[3]);
  setting.midi_irq = static_cast<uint8_t>(fields[4]);
  return true;
}

}  // namespace player
