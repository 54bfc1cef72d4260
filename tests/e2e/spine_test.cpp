// The intro's run sequence end to end through the headless host: machine checks, the
// fatal exit, Esc in the menu and a show ended with Space.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "host/headless/session.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kNoSound = "20:down 28:down 36:down 44:enter";

// The session the tests start from: ten lines of output, then the intro's name typed at the
// prompt; the cursor waits at the start of row 11.
constexpr const char* kDosScreen =
    "line 0\r\nline 1\r\nline 2\r\nline 3\r\nline 4\r\nline 5\r\nline 6\r\nline 7\r\n"
    "line 8\r\nline 9\r\nC:\\>qvx\r\n";
constexpr int kStartRow = 11;

std::string TextPage(pc::Machine& m) {
  return std::string(reinterpret_cast<const char*>(m.memory() + 0xB8000), 4000);
}

std::string Row(pc::Machine& m, int row) {
  std::string s;
  for (int c = 0; c < 80; ++c) s += static_cast<char>(m.Read8(0xB8000 + row * 160 + c * 2));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// One headless run with a private drive C:, a trace, and the text page at frame 0.
struct HostRun {
  explicit HostRun(host::HostOptions o = {}) : options(std::move(o)) {
    drive = temp.path() + "/c";
    fs::create_directory(drive);
    options.headless = true;
    options.profile.drive_c = drive;
    if (options.profile.dos_screen.empty()) options.profile.dos_screen = kDosScreen;
    options.profile.prompt = "C:\\>";
    options.trace_path = temp / "trace.jsonl";
    if (!options.max_frames) options.max_frames = 20000;
  }
  int Go() {
    session = std::make_unique<host::HeadlessSession>(options);
    session->on_frame = [this](pc::Machine& m, uint64_t frame) {
      if (frame == 0) start_page = TextPage(m);
      if (watch) watch(m, frame);
    };
    code = session->Run();
    std::ifstream in(options.trace_path);
    for (std::string line; std::getline(in, line);) trace.push_back(line);
    return code;
  }
  pc::Machine& m() { return session->machine(); }
  std::vector<std::string> Matching(const std::string& needle) const {
    std::vector<std::string> hits;
    for (const auto& l : trace) {
      if (l.find(needle) != std::string::npos) hits.push_back(l);
    }
    return hits;
  }

  host::HostOptions options;
  test_support::TempDir temp{"qvx-spine"};
  std::string drive;
  std::unique_ptr<host::HeadlessSession> session;
  std::function<void(pc::Machine&, uint64_t)> watch;
  std::string start_page;
  std::vector<std::string> trace;
  int code = -1;
};

struct FatalCase {
  const char* name;
  pc::CpuModel cpu;
  pc::DisplayType display;
  uint32_t free_kb;
  const char* message;
  uint32_t free_paragraphs = 0;  // when set, the block in paragraphs instead of free_kb
};

void PrintTo(const FatalCase& c, std::ostream* os) {
  *os << c.name;
}

class MachineChecks : public testing::TestWithParam<FatalCase> {};

TEST_P(MachineChecks, RefuseWithTheirMessageOnAnUntouchedScreen) {
  const FatalCase& c = GetParam();
  host::HostOptions o;
  o.profile.cpu = c.cpu;
  o.profile.display = c.display;
  o.profile.free_memory_kb = c.free_kb;
  o.profile.free_memory_paragraphs = c.free_paragraphs;
  HostRun run(o);
  EXPECT_EQ(run.Go(), 255);
  EXPECT_EQ(run.m().stdout_bytes(), std::string("\aFATAL ERROR: ") + c.message + "\r\n");
  // The line stands where the DOS cursor was; nothing else on the screen changed.
  const std::string after = TextPage(run.m());
  const int start_row = kStartRow;
  for (int row = 0; row < 25; ++row) {
    if (row == start_row || row == start_row + 1 || row == start_row + 2) continue;
    EXPECT_EQ(after.substr(row * 160, 160), run.start_page.substr(row * 160, 160)) << "row " << row;
  }
  EXPECT_EQ(Row(run.m(), start_row), std::string("FATAL ERROR: ") + c.message);
  EXPECT_TRUE(run.Matching("\"port\":\"3D4\"").empty()) << "the cursor was touched";
  EXPECT_TRUE(run.Matching("\"ah\":\"3C\"").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Fatal, MachineChecks,
    testing::Values(FatalCase{"cpu8086", pc::CpuModel::k8086, pc::DisplayType::kVga, 600,
                              "Sorry, 386 required for this realise..."},
                    FatalCase{"cpu286", pc::CpuModel::k286, pc::DisplayType::kVga, 600,
                              "Sorry, 386 required for this realise..."},
                    FatalCase{"vgaMono", pc::CpuModel::k486, pc::DisplayType::kVgaMono, 600,
                              "Sorry, VGA card & color monitor required for this realise..."},
                    FatalCase{"ega", pc::CpuModel::k386, pc::DisplayType::kEga, 600,
                              "Sorry, VGA card & color monitor required for this realise..."},
                    FatalCase{"memory569k", pc::CpuModel::k486, pc::DisplayType::kVga, 569,
                              "Not enough memory 570k required."},
                    FatalCase{"memoryOneParagraphShort", pc::CpuModel::k486, pc::DisplayType::kVga,
                              600, "Not enough memory 570k required.", 0x8E7F}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MachineChecksPass, ExactlyFiveHundredSeventyKilobytesReachesTheMenu) {
  for (const uint32_t paragraphs : {0u, 0x8E80u}) {  // 570 KB, then 0x8E80 paragraphs
    host::HostOptions o;
    o.profile.free_memory_kb = 570;
    o.profile.free_memory_paragraphs = paragraphs;
    o.keys = "20:esc";
    HostRun run(o);
    EXPECT_EQ(run.Go(), 0) << paragraphs;
    EXPECT_TRUE(run.m().stdout_bytes().empty()) << paragraphs;
  }
}

TEST(RedirectedStdout, TheWholeFatalLineGoesToTheFileAndTheScreenShowsNothing) {
  host::HostOptions o;
  o.profile.cpu = pc::CpuModel::k8086;
  HostRun run(o);
  const std::string file = run.drive + ".out";
  run.options.stdout_path = file;
  run.options.profile.stdout_redirected = true;
  EXPECT_EQ(run.Go(), 255);
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fs::remove(file);
  EXPECT_EQ(bytes, "\aFATAL ERROR: Sorry, 386 required for this realise...\r\n");
  // Only the shell's own new line and prompt reach the screen.
  const std::string after = TextPage(run.m());
  EXPECT_EQ(after.substr(0, kStartRow * 160), run.start_page.substr(0, kStartRow * 160));
  EXPECT_EQ(Row(run.m(), kStartRow), "");
  EXPECT_EQ(Row(run.m(), kStartRow + 1), "C:\\>");
}

TEST(EscInTheMenu, LeavesTheScreenAsFoundAndTheCursorOneRowUp) {
  host::HostOptions o;
  o.keys = "20:down 30:esc";
  HostRun run(o);
  std::string page_at_exit;
  run.watch = [&](pc::Machine& m, uint64_t) {
    if (!m.program_ended()) page_at_exit = TextPage(m);
  };
  ASSERT_EQ(run.Go(), 0);
  // The last frame before the end shows the restored screen; compare the page as the
  // program left it (the shell then adds its prompt).
  const auto exits = run.Matching("\"ah\":\"4C\"");
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_NE(exits[0].find("\"al\":\"00\""), std::string::npos);
  EXPECT_TRUE(run.Matching("\"port\":\"021\"").empty()) << "the mask was written";
  EXPECT_TRUE(run.Matching("\"ah\":\"3C\"").empty());
  EXPECT_TRUE(run.Matching("\"ah\":\"41\"").empty());
  EXPECT_TRUE(run.Matching("\"ev\":\"player\"").empty());
  EXPECT_TRUE(fs::is_empty(run.drive));
  // Cursor: position and shape as the program set them just before it ended.
  const auto pos = run.Matching("\"ah\":\"02\"");
  ASSERT_FALSE(pos.empty());
  EXPECT_NE(pos.back().find("\"dh\":\"0A\",\"dl\":\"00\""), std::string::npos)
      << pos.back();  // row 10
  const auto shape = run.Matching("\"ah\":\"01\"");
  ASSERT_FALSE(shape.empty());
  EXPECT_NE(shape.back().find("\"ch\":\"06\",\"cl\":\"07\""), std::string::npos);
  EXPECT_EQ(run.m().vga().crtc(0x0A), 0x0D);  // visible again, in its emulated shape
  // The program left the start screen; the shell then writes its prompt on the start row.
  EXPECT_EQ(page_at_exit, run.start_page);
  const std::string after = TextPage(run.m());
  EXPECT_EQ(after.substr(0, kStartRow * 160), run.start_page.substr(0, kStartRow * 160));
  EXPECT_EQ(Row(run.m(), kStartRow), "C:\\>");
}

TEST(EscInTheMenu, CursorOnTheTopRowStaysOnTheTopRow) {
  host::HostOptions o;
  std::string raw(4000, '\0');
  for (int i = 0; i < 2000; ++i) {
    raw[i * 2] = static_cast<char>('A' + i % 26);
    raw[i * 2 + 1] = 0x07;
  }
  raw += std::string{0, 5};  // cursor row 0, column 5
  o.profile.dos_screen = raw;
  o.profile.dos_screen_raw = true;
  o.keys = "20:esc";
  HostRun run(o);
  ASSERT_EQ(run.Go(), 0);
  const auto pos = run.Matching("\"ah\":\"02\"");
  ASSERT_FALSE(pos.empty());
  EXPECT_NE(pos.back().find("\"dh\":\"00\",\"dl\":\"05\""), std::string::npos) << pos.back();
}

TEST(ShowEndedWithSpace, EndsInTextModeWithTheSignOffAndAnEmptyKeyBuffer) {
  host::HostOptions o;
  // Keys typed during the show must not reach the prompt; Space is still held when the
  // keyboard interrupt comes back, so the BIOS files it then.
  o.keys = std::string(kNoSound) + " 400:a 420:b 700:space+400";
  HostRun run(o);
  ASSERT_EQ(run.Go(), 0);
  pc::Machine& m = run.m();
  EXPECT_EQ(m.vga().mode(), pc::Vga::Mode::kText80x25);
  EXPECT_EQ(Row(m, 0), "[1OO%_ASM_by_VaLDoR_of_qVx!]");
  // The program left the cursor at the start of row 1; the shell's CR LF and prompt follow.
  EXPECT_EQ(Row(m, 1), "");
  EXPECT_EQ(Row(m, 2), "C:\\>");
  EXPECT_EQ(m.stdout_bytes(), "[1OO%_ASM_by_VaLDoR_of_qVx!]\r\n");
  std::vector<std::string> mask_writes;
  for (const auto& l : run.Matching("\"port\":\"021\"")) {
    if (l.find("\"ev\":\"out\"") != std::string::npos)
      mask_writes.push_back(l.substr(l.find("\"value\"")));
  }
  ASSERT_EQ(mask_writes.size(), 2u);
  EXPECT_EQ(mask_writes[0], "\"value\":\"7A\"}");
  EXPECT_EQ(mask_writes[1], "\"value\":\"00\"}");
  EXPECT_EQ(m.Read16(0x41A), m.Read16(0x41C)) << "keys typed in the show reached the prompt";
  EXPECT_TRUE(m.bios().KeyBufferEmpty());
  // The keys did reach the controller while the show ran.
  EXPECT_FALSE(run.Matching("\"ev\":\"kbd\",\"byte\":\"1E\"").empty());
}

TEST(MaxFrames, EndsTheRunWith124) {
  host::HostOptions o;
  o.max_frames = 50;
  HostRun run(o);
  EXPECT_EQ(run.Go(), 124);
}

TEST(Determinism, SameProfileAndKeysGiveTheSameFramesAndTrace) {
  auto once = [](std::vector<uint64_t>* hashes) {
    host::HostOptions o;
    o.keys = std::string(kNoSound) + " 500:space";
    HostRun run(o);
    run.watch = [&](pc::Machine& m, uint64_t frame) {
      if (frame % 50) return;
      pc::Frame f;
      m.vga().ScanOut(&f);
      uint64_t h = 1469598103934665603ull;
      for (uint32_t p : f.rgb) h = (h ^ p) * 1099511628211ull;
      hashes->push_back(h);
    };
    EXPECT_EQ(run.Go(), 0);
    std::vector<std::string> t = run.trace;
    return t;
  };
  std::vector<uint64_t> a, b;
  const auto ta = once(&a);
  const auto tb = once(&b);
  EXPECT_EQ(a, b);
  EXPECT_EQ(ta.size(), tb.size());
  EXPECT_GT(a.size(), 10u);
}

}  // namespace

namespace {

// A fatal exit after the cursor was hidden gives it back: the user must not be left at the
// prompt without a cursor. The hand-off file cannot be created here (read-only), which ends
// the run after the panel has rolled out.
TEST(FatalExitAfterHiding, GivesTheCursorItsShapeBack) {
  host::HostOptions o;
  o.keys = "20:enter";
  HostRun run(o);
  { std::ofstream(run.drive + "/TMP.$$$") << "left by an earlier run"; }
  fs::permissions(run.drive + "/TMP.$$$", fs::perms::owner_read | fs::perms::group_read);
  EXPECT_EQ(run.Go(), 255);
  EXPECT_EQ(run.m().stdout_bytes(), "\aFATAL ERROR: Disk full/access denied.\r\n");
  const auto shape = run.Matching("\"ah\":\"01\"");
  ASSERT_EQ(shape.size(), 1u);
  EXPECT_NE(shape[0].find("\"ch\":\"06\",\"cl\":\"07\""), std::string::npos) << shape[0];
  EXPECT_EQ(run.m().vga().crtc(0x0A) & 0x20, 0) << "the cursor is still off";
}

}  // namespace
