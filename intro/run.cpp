#include "intro/run.h"

#include "intro/check_machine.h"
#include "intro/fatal.h"
#include "intro/psp.h"
#include "intro/setup/setup.h"
#include "intro/show/show.h"
#include "intro/temp_module_file.h"
#include "platform/platform.h"
#include "player/player.h"

namespace intro {

namespace {

constexpr uint16_t kMasterPicMask = 0x21;
// During the show: the keyboard (IRQ 1) and lines 3..6 off; the timer, the cascade and
// line 7 on. The show reads the keyboard controller itself.
constexpr uint8_t kShowInterruptMask = 0x7A;
constexpr uint8_t kAllInterruptsEnabled = 0x00;

constexpr uint8_t kCrtcCursorStart = 0x0A;
constexpr uint8_t kCursorOff = 0x20;  // cursor start register, bit 5

constexpr uint16_t kKeyboardStatus = 0x64;
constexpr uint8_t kOutputBufferFull = 0x01;
constexpr uint32_t kDrainStepMicroseconds = 5000;
constexpr uint8_t kDrainSteps = 10;

constexpr platform::FarPtr kKeyboardHead{0x0040, 0x001A};
constexpr platform::FarPtr kKeyboardTail{0x0040, 0x001C};

const char kSignOff[] = "[1OO%_ASM_by_VaLDoR_of_qVx!]\r\n$";

struct RunState {
  platform::CursorInfo saved_cursor;  // the cursor's position and shape at start
  SoundChoice sound_choice = kNoSound;
  uint8_t show_mask = kShowInterruptMask;
};
IMAGE_DATA RunState run;

// Only the CRT controller is told; the BIOS keeps its record of the shape.
void HideCursor() {
  platform::Out8(platform::vga::kCrtcIndex, kCrtcCursorStart);
  platform::Out8(platform::vga::kCrtcData, kCursorOff);
}

bool WantsSound(SoundChoice choice) {
  return choice != kNoSound && choice != kCancelled;
}

// The card entries all lead here: the player finds its card by itself, whichever was picked.
void SetUpSound() {
  WriteTempModuleFile();

  // A card on line 3..6 would fall silent under the show's mask, so the lines that the
  // player opens stay open during the show, and so does the card's own line when it was open
  // before (line 6 is, as the BIOS leaves the mask).
  const uint8_t mask_before = platform::In8(kMasterPicMask);
  if (player::Player(player::kPlayerInit, player::PlayerInput{.value = 0}) == 0)
    FatalExitInTextMode(kMessageSoundDriver);
  const uint8_t opened_by_player =
      mask_before & static_cast<uint8_t>(~platform::In8(kMasterPicMask));
  const uint8_t card_irq = player::PlayerCardIrq();
  const uint8_t card_line =
      card_irq >= 2 && card_irq < 8 ? static_cast<uint8_t>(1u << card_irq) : uint8_t{0};
  run.show_mask = kShowInterruptMask & static_cast<uint8_t>(~(opened_by_player | card_line));

  // Give everything behind the player's installed code back to DOS; the module's memory
  // comes from there. The result is not looked at.
  platform::ResizeMemory(PspSegment(),
                         static_cast<uint16_t>(player::PlayerEndSegment() - PspSegment()));

  if (player::Player(player::kPlayerLoad, player::PlayerInput{.path = kTempModulePath}) == 0) {
    player::Player(player::kPlayerClose, player::PlayerInput{.value = 0});
    FatalExitInTextMode(kMessageModuleLoad);
  }
}

[[noreturn]] void EndCancelled() {
  // The cursor goes one row above where the run found it; on the top row it stays there.
  const platform::CursorInfo& saved = run.saved_cursor;
  const uint8_t row = saved.row == 0 ? 0 : static_cast<uint8_t>(saved.row - 1);
  platform::SetCursorPosition(0, row, saved.column);
  platform::SetCursorShape(saved.start_line, saved.end_line);
  platform::Terminate(0);
}

// Waits until the keyboard controller has been idle for one step: its output buffer empty and
// no key reached the BIOS buffer meanwhile. At most kDrainSteps steps.
void DrainKeyboardController() {
  uint16_t tail = platform::Peek16(kKeyboardTail);
  for (uint8_t step = 0; step < kDrainSteps; ++step) {
    platform::WaitMicroseconds(kDrainStepMicroseconds);
    const uint16_t now = platform::Peek16(kKeyboardTail);
    if (now == tail && (platform::In8(kKeyboardStatus) & kOutputBufferFull) == 0) return;
    tail = now;
  }
}

[[noreturn]] void ShutDown() {
  player::Player(player::kPlayerStop, player::PlayerInput{.value = 0});
  player::Player(player::kPlayerClose, player::PlayerInput{.value = 0});
  RemoveTempModuleFile();
  platform::Out8(kMasterPicMask, kAllInterruptsEnabled);
  platform::SetVideoMode(0x03);
  platform::PrintString(kSignOff);
  // Keys pressed during the show were latched while IRQ 1 was masked. The controller hands
  // them over one byte at a time, a millisecond or more apart, so let it deliver what it
  // holds (bounded) before the buffer is emptied: none of them may reach the prompt.
  DrainKeyboardController();
  platform::Poke16(kKeyboardTail, platform::Peek16(kKeyboardHead));
  platform::Terminate(0);
}

}  // namespace

void RunIntro() {
  RecordPspSegment();
  CheckMachine();

  platform::SelectDisplayPage(0);
  run.saved_cursor = platform::ReadCursor(0);
  HideCursor();
  RestoreCursorOnFatalExit(run.saved_cursor.start_line, run.saved_cursor.end_line);

  RollInPanel();
  run.sound_choice = RunSoundMenu();
  if (WantsSound(run.sound_choice)) SetUpSound();
  RollOutPanel();
  if (run.sound_choice == kCancelled) EndCancelled();

  SlideScreenAway();
  if (run.sound_choice != kNoSound)
    player::Player(player::kPlayerStart, player::PlayerInput{.value = 1});

  SetShowMode();
  platform::Out8(kMasterPicMask, run.show_mask);
  PrepareShowScreen();
  RevealLogo();
  RunTypewriter();
  WipeShowScreen();
  ShutDown();
}

}  // namespace intro
