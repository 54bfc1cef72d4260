// Whole runs in the headless session where a fault showed only at the end of a long way: the
// card's line under the show's interrupt mask, and keys made during the wipe.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/headless/session.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr uint64_t kShowFrame = 400;    // the show is on from here
constexpr uint64_t kSpaceFrame = 1100;  // it ends here

struct ShowSound {
  int exit_code = -1;
  std::vector<int16_t> stereo;
  size_t show_start = 0, show_end = 0;  // samples, at kShowFrame and kSpaceFrame
  std::string error;
};

ShowSound RunShow(pc::SoundCardKind kind, uint8_t irq) {
  test_support::TempDir drive("qvx-lines");
  host::HostOptions options;
  options.headless = true;
  options.profile.drive_c = drive.path();
  options.profile.sound_cards = {pc::SoundCardConfig{.kind = kind, .irq = irq}};
  options.keys = "20:enter " + std::to_string(kSpaceFrame) + ":space";
  options.max_frames = 3000;
  host::HeadlessSession session(options);
  ShowSound out;
  session.on_audio = [&](const std::vector<int16_t>& s) {
    out.stereo.insert(out.stereo.end(), s.begin(), s.end());
  };
  session.on_frame = [&](pc::Machine&, uint64_t frame) {
    if (frame == kShowFrame) out.show_start = out.stereo.size();
    if (frame == kSpaceFrame) out.show_end = out.stereo.size();
  };
  out.exit_code = session.Run();
  out.error = session.error();
  return out;
}

// Every line a card can take, on every card: music all through the show, the same music as on
// the card's usual line, whatever the BIOS's mask held for the line before.
TEST(CardLines, EveryLineKeepsTheMusicThroughTheShow) {
  const struct {
    pc::SoundCardKind kind;
    const char* name;
    uint8_t usual;
    std::vector<uint8_t> lines;
  } kCards[] = {
      {pc::SoundCardKind::kSoundBlaster, "sb", 7, {2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 15}},
      {pc::SoundCardKind::kSoundBlasterPro, "sbpro", 7, {2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 15}},
      {pc::SoundCardKind::kUltraSound, "gus", 11, {2, 3, 5, 7, 9, 11, 12, 15}},
  };
  constexpr size_t kWindow = 44100 / 4 * 2;  // a quarter second of stereo
  for (const auto& card : kCards) {
    const ShowSound usual = RunShow(card.kind, card.usual);
    ASSERT_EQ(usual.exit_code, 0) << card.name << " " << usual.error;
    for (const uint8_t line : card.lines) {
      SCOPED_TRACE(testing::Message() << card.name << " on line " << int(line));
      const ShowSound run = RunShow(card.kind, line);
      ASSERT_EQ(run.exit_code, 0) << run.error;
      ASSERT_GT(run.show_end, run.show_start + 8 * kWindow);
      for (size_t at = run.show_start; at + kWindow <= run.show_end; at += kWindow) {
        int peak = 0;
        for (size_t i = at; i < at + kWindow; ++i) peak = std::max(peak, std::abs(run.stereo[i]));
        ASSERT_GT(peak, 1000) << "silence at sample " << at;
        ASSERT_LT(peak, 32000) << "a full-scale buzz at sample " << at;
      }
      EXPECT_TRUE(std::equal(run.stereo.begin() + run.show_start, run.stereo.begin() + run.show_end,
                             usual.stereo.begin() + usual.show_start))
          << "not the music of line " << int(card.usual);
    }
  }
}

// The board's own lines (8 the clock, 13 the coprocessor, 14 the disk) carry no card: the
// player finds none, and the program ends with its fatal message after the card entry.
TEST(CardLines, TheBoardsLinesEndWithTheProgramsFatalMessage) {
  const struct {
    pc::SoundCardKind kind;
    uint8_t line;
  } kCases[] = {
      {pc::SoundCardKind::kSoundBlaster, 8},     {pc::SoundCardKind::kSoundBlasterPro, 8},
      {pc::SoundCardKind::kUltraSound, 8},       {pc::SoundCardKind::kSoundBlaster, 13},
      {pc::SoundCardKind::kSoundBlasterPro, 14},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "card " << int(c.kind) << " on line " << int(c.line));
    test_support::TempDir drive("qvx-board-lines");
    host::HostOptions options;
    options.headless = true;
    options.profile.drive_c = drive.path();
    options.profile.sound_cards = {pc::SoundCardConfig{.kind = c.kind, .irq = c.line}};
    options.keys = "20:enter";
    options.max_frames = 3000;
    host::HeadlessSession session(options);
    EXPECT_EQ(session.Run(), 255) << session.error();
    EXPECT_EQ(session.machine().stdout_bytes(),
              "\aFATAL ERROR: Cannot initialize sound driver...\r\n");
  }
}

// A key pressed during the wipe waits in the keyboard controller behind the Space release;
// the run drains it before emptying the BIOS buffer, so the prompt gets nothing.
TEST(ShowKeys, AKeyPressedDuringTheWipeDoesNotReachThePrompt) {
  for (const char* keys : {"12:down 14:down 16:down 18:enter 1500:space 1600:a+500",
                           "20:enter 1500:space 1600:a 1602:b 1604:c",
                           "20:down 22:down 24:down 26:enter 1500:esc 1510:shift+1+300"}) {
    SCOPED_TRACE(keys);
    test_support::TempDir drive("qvx-wipe-keys");
    host::HostOptions options;
    options.headless = true;
    options.profile.drive_c = drive.path();
    options.profile.sound_cards = {pc::SoundCardConfig{.kind = pc::SoundCardKind::kUltraSound}};
    options.keys = keys;
    options.max_frames = 2400;
    options.snapshots.push_back({2300, drive / "snap"});  // keeps the prompt running
    host::HeadlessSession session(options);
    uint16_t head = 0, tail = 1;
    session.on_frame = [&](pc::Machine& m, uint64_t frame) {
      if (frame != 2300) return;
      ASSERT_TRUE(m.program_ended());
      head = m.Read16(0x41A);
      tail = m.Read16(0x41C);
    };
    EXPECT_EQ(session.Run(), 0) << session.error();
    EXPECT_EQ(head, tail) << "keys reached the prompt";
  }
}

}  // namespace
