// The module player's command entry: one far entry for commands 0..8, plus PlayerEndSegment.
// The card side lives in sb_driver; this file keeps the player's state and loads modules.
#include "player/player.h"

#include <cstring>

#include "platform/image.h"
#include "platform/platform.h"
#include "player/cards/card_line.h"
#include "player/cards/gus_driver.h"
#include "player/cards/sb_driver.h"
#include "player/dma_area.h"
#include "player/module_format.h"
#include "player/replayer.h"

namespace player {

namespace {

constexpr uint8_t kOpenForReading = 0x00;
constexpr uint16_t kLastCommand = kPlayerLevels;
constexpr uint16_t kReadChunkBytes = 0xFFF0;  // whole paragraphs, within one segment's reach

struct PlayerState {
  // Lifetime: PlayerInit .. PlayerClose
  bool ready = false;
  bool ultrasound = false;  // the card is an UltraSound: its GF1 plays the voices
  // Lifetime: PlayerLoad .. the next load or PlayerClose
  bool loaded = false;
  uint16_t module_segment = 0;  // the DOS block with patterns, then samples; 0 = none
  ModuleLayout layout;
  player::Replayer song;
  uint8_t header[player::kModuleHeaderBytes] = {};  // the file's first bytes, as read
};
IMAGE_DATA PlayerState player;

void FreeModule() {
  if (player.module_segment != 0) platform::FreeMemory(player.module_segment);
  player.module_segment = 0;
  player.loaded = false;
}

// Reads up to `bytes` bytes from the file into conventional memory from `to` on, in reads that
// each stay within one segment. Returns the bytes read; `error` when DOS reported one.
uint32_t ReadInto(uint16_t handle, platform::FarPtr to, uint32_t bytes, bool* error) {
  uint32_t done = 0;
  while (done < bytes) {
    const uint32_t left = bytes - done;
    const uint16_t ask = static_cast<uint16_t>(left < kReadChunkBytes ? left : kReadChunkBytes);
    const uint32_t linear = (uint32_t{to.segment} << 4) + to.offset + done;
    const platform::FarPtr at =
        platform::MakeFar(static_cast<uint16_t>(linear >> 4), static_cast<uint16_t>(linear & 15));
    const platform::DosResult got = platform::ReadFile(handle, at, ask);
    if (got.error) {
      *error = true;
      return done;
    }
    done += got.value;
    if (got.value < ask) break;  // the end of the file
  }
  return done;
}

// The layout's load: header, one block for patterns and samples, both read in one sequence,
// the sample bytes cut to the file, and the file closed again.
uint16_t Load(const char* path) {
  FreeModule();
  const platform::DosResult opened = platform::OpenFile(path, kOpenForReading);
  if (opened.error) return 0;
  const uint16_t handle = opened.value;
  bool error = false;

  // 1. The header, straight into the player's own copy of it.
  const platform::DosResult header =
      platform::ReadFile(handle, player.header, player::kModuleHeaderBytes);
  const uint32_t header_bytes = header.error ? 0 : header.value;
  // 2..5. Layout, sample headers, song, sizes.
  if (header.error || player::ReadModuleLayout(player.header, header_bytes, player.layout) !=
                          player::LoadError::kNone) {
    platform::CloseFile(handle);
    return 0;
  }

  // 6. One block for the patterns and samples. The 15-sample layout's header read took the
  // first pattern bytes with it; they go to the block's start.
  const uint32_t body_bytes = player.layout.body_bytes();
  const uint32_t paragraphs = (body_bytes + 15) / 16;
  const platform::DosAllocation block =
      paragraphs == 0 || paragraphs > 0xFFFF
          ? platform::DosAllocation{true, 0, 0}
          : platform::AllocateMemory(static_cast<uint16_t>(paragraphs));
  if (block.error) {
    platform::CloseFile(handle);
    return 0;
  }
  player.module_segment = block.value;
  const platform::FarPtr body = platform::MakeFar(block.value, 0);
  uint32_t held = header_bytes - player.layout.body_offset;
  if (held > body_bytes) held = body_bytes;
  platform::CopyToFar(body, player.header + player.layout.body_offset, static_cast<uint16_t>(held));
  held += ReadInto(handle, platform::MakeFar(block.value, static_cast<uint16_t>(held)),
                   body_bytes - held, &error);
  platform::CloseFile(handle);
  if (error || player::FitModuleToFile(player.layout, held) != player::LoadError::kNone) {
    FreeModule();
    return 0;
  }

  const uint8_t* data = platform::FarData(body, body_bytes);
  player.song.Load(player.layout, data,
                   reinterpret_cast<const int8_t*>(data + player.layout.pattern_bytes));
  if (player.ultrasound && !player::gus::Upload(player.layout, player.song.samples)) {
    FreeModule();
    return 0;
  }
  player.loaded = true;
  return player.layout.channels;
}

uint16_t Init() {
  if (player.ready) return 0;
  // The UltraSound comes first: in a machine with both cards it plays the music.
  if (player::gus::Init()) {
    player = PlayerState{};
    player.ready = true;
    player.ultrasound = true;
    return player::gus::kCardUltraSound;
  }
  const player::SbCardKind kind = player::sb::Init();
  if (kind == player::kNoCard) return 0;
  player = PlayerState{};
  player.ready = true;
  return kind;
}

uint16_t Close() {
  player::gus::Close();
  player::sb::Close();
  FreeModule();
  player = PlayerState{};
  return 1;
}

uint16_t Run(uint16_t command, PlayerInput input) {
  if (command > kLastCommand) return 0;
  if (command == kPlayerInit) return Init();
  if (!player.ready) return 0;
  switch (command) {
    case kPlayerClose:
      return Close();
    case kPlayerLoad:
      // A song that plays stops first: the card plays silence while the new one loads.
      player.song.Stop();
      return Load(input.path);
    case kPlayerStart:
      if (!player.loaded) return 0;
      player.song.Start(input.value != 0);
      if (player.ultrasound) {
        player::gus::Start(player.song);
      } else {
        player::sb::Start(player.song);
      }
      return 1;
    case kPlayerStop:
      player::HaltSong(player::gus::Song());
      player::HaltSong(player::sb::Song());
      return 1;
    case kPlayerVolume:
      player.song.SetMasterVolume(input.value);
      return 1;
    case kPlayerIsPlaying:
      return player::Running(player.ultrasound ? player::gus::Song() : player::sb::Song()) ? 1 : 0;
    case kPlayerPosition:
      if (!player.loaded) return 0;
      if (input.value == 0) return player.song.Position();
      return player.song.StepOrder(static_cast<int16_t>(input.value)) ? 1 : 0;
    case kPlayerLevels:
      if (!player.ultrasound) player::sb::NoteRetrace();
      std::memcpy(input.levels, player.song.levels, player::kMaxChannels);
      return 1;
    default:
      return 0;
  }
}

}  // namespace

uint16_t Player(uint16_t command, PlayerInput input) {
  const uint16_t result = Run(command, input);
  platform::NotePlayerCommand(command, result);
  return result;
}

uint8_t PlayerCardIrq() {
  return player.ready ? HookedCardIrq() : 0;
}

// The image, then the DMA area (dma_area.h).
uint16_t PlayerEndSegment() {
  return static_cast<uint16_t>(platform::ImageEndSegment() + player::kDmaAreaParagraphs);
}

}  // namespace player
