#include "pc/sound_cards.h"

#include <cstdio>
#include <memory>

#include "pc/chips/dma8237.h"
#include "pc/chips/gus.h"
#include "pc/chips/sound_blaster.h"
#include "pc/machine.h"

namespace pc {

// The DMA controller sits on the board whether or not a card uses it: ports 00h-0Fh and the
// page registers 81h-83h and 87h. Each card gets its ports, its event slot, a place in the
// sound stream and an environment string in the form its installer would have put into
// AUTOEXEC.BAT.
std::string AttachSoundCards(Machine& machine) {
  auto dma = std::make_unique<Dma8237>(machine);
  Dma8237* dma_controller = dma.get();
  machine.AttachDevice(dma_controller, 0x00, 0x10);
  machine.AttachDevice(dma_controller, 0x81, 3);
  machine.AttachDevice(dma_controller, 0x87, 1);
  machine.AdoptDevice(std::move(dma));

  std::string environment;
  uint8_t slot = static_cast<uint8_t>(EventSlot::kSoundCard0);
  for (const SoundCardConfig& config : machine.profile().sound_cards) {
    if (slot > static_cast<uint8_t>(EventSlot::kSoundCard3)) break;
    if (config.kind == SoundCardKind::kUltraSound) {
      // The UltraSound: 2x0h-2xFh and 3x0h-3x7h; its string names port, playback and record
      // DMA, the GF1 line and the MIDI line.
      Gus::Wiring gus;
      gus.port = config.port ? config.port : 0x240;
      gus.irq = config.irq ? config.irq : 11;
      gus.dma = config.dma ? static_cast<uint8_t>(config.dma & 7) : 1;
      gus.slot = static_cast<EventSlot>(slot++);
      auto card = std::make_unique<Gus>(machine, gus);
      machine.AttachDevice(card.get(), gus.port, 0x10);
      machine.AttachDevice(card.get(), static_cast<uint16_t>(gus.port + 0x100), 0x08);
      machine.AttachEvent(gus.slot, card.get());
      machine.AddAudioSource(card.get());
      char text[48];
      std::snprintf(text, sizeof text, "ULTRASND=%X,%u,%u,%u,7", gus.port, gus.dma, gus.dma,
                    gus.irq);
      environment += text;
      environment += '\0';
      machine.AdoptDevice(std::move(card));
      continue;
    }
    SoundBlaster::Wiring wiring;
    wiring.pro = config.kind == SoundCardKind::kSoundBlasterPro;
    wiring.port = config.port ? config.port : 0x220;
    wiring.irq = config.irq ? config.irq : 7;
    wiring.dma = config.dma ? static_cast<uint8_t>(config.dma & 3) : 1;
    wiring.slot = static_cast<EventSlot>(slot++);

    auto card = std::make_unique<SoundBlaster>(machine, *dma_controller, wiring);
    machine.AttachDevice(card.get(), wiring.port, 0x10);
    machine.AttachEvent(wiring.slot, card.get());
    machine.AddAudioSource(card.get());

    char text[48];
    std::snprintf(text, sizeof text, "BLASTER=A%X I%u D%u T%u", wiring.port, wiring.irq, wiring.dma,
                  wiring.pro ? 4u : 3u);
    environment += text;
    environment += '\0';
    machine.AdoptDevice(std::move(card));
  }
  return environment;
}

}  // namespace pc
