#include "host/options.h"

#include <CLI/CLI.hpp>

#include <fstream>
#include <iterator>
#include <sstream>

#include "host/man_page.h"

#ifndef QVX_VERSION
#define QVX_VERSION "0"
#endif

namespace host {
namespace {

bool ParseFrameFile(const std::string& text, FrameFile* out) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) return false;
  for (size_t i = 0; i < colon; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  out->frame = std::stoull(text.substr(0, colon));
  out->path = text.substr(colon + 1);
  return true;
}

}  // namespace

ParseResult ParseOptions(int argc, char** argv, HostOptions* options, std::string* message) {
  CLI::App app{"qvx-intro: the qVx intro on a virtual 386 PC with VGA and sound"};
  app.set_version_flag("--version", std::string("qvx-intro ") + QVX_VERSION);

  std::string cpu = "486", display = "vga", card = "gus", dos_screen;
  int card_irq = 0;
  uint32_t free_kb = 600;
  uint64_t disk_free = 0;
  std::vector<std::string> screenshots, snapshots;

  app.add_option("--cpu", cpu, "Processor: 8086, 286, 386 or 486")
      ->check(CLI::IsMember({"8086", "286", "386", "486"}))
      ->capture_default_str();
  app.add_option("--display", display, "Display: vga, vga-mono, ega, cga or mda")
      ->check(CLI::IsMember({"vga", "vga-mono", "ega", "cga", "mda"}))
      ->capture_default_str();
  app.add_option("--free-memory", free_kb, "Free conventional memory in KB")
      ->check(CLI::Range(1u, pc::kMaxFreeMemoryKb))
      ->capture_default_str();
  app.add_option("--card", card, "Sound cards: none, sb, sbpro, gus, or a comma list")
      ->capture_default_str();
  app.add_option("--card-irq", card_irq, "IRQ line of the sound card")->check(CLI::Range(2, 15));
  app.add_option("--drive-c", options->profile.drive_c, "Host directory behind drive C:");
  app.add_option("--disk-free", disk_free, "Bytes free on drive C:");
  app.add_option("--dos-screen", dos_screen, "File with the DOS screen to start from");

  app.add_flag("--headless", options->headless, "Run without a window, as fast as possible");
  app.add_option("--keys", options->keys, "Key script, e.g. \"12:down 20:enter 700:space\"");
  app.add_option("--max-frames", options->max_frames,
                 "End the run after this many frames (exit 124)");
  app.add_option("--screenshot", screenshots, "FRAME:FILE.png, repeatable");
  app.add_option("--snapshot", snapshots, "FRAME:DIR, repeatable");
  app.add_option("--wav", options->wav_path, "Write the sound to a WAV file");
  app.add_option("--trace", options->trace_path, "Write a JSON Lines trace");
  app.add_option("--stdout", options->stdout_path,
                 "Redirect the program's standard output to FILE");

  app.add_option("--scale", options->scale, "Window scale of the 400-line picture")
      ->check(CLI::Range(1, 16));
  app.add_flag("--fullscreen", options->fullscreen, "Start in fullscreen");
  app.add_option("--aspect", options->aspect, "4:3 or square")
      ->check(CLI::IsMember({"4:3", "square"}));
  app.add_option("--volume", options->volume, "Volume 0..100")->check(CLI::Range(0, 100));
  app.add_flag("--stats", options->stats, "Print pacing statistics on exit");
  app.add_option("--capture-dir", options->capture_dir,
                 "Where Ctrl+F5, Ctrl+F6 and Ctrl+F7 put their files (made when needed)")
      ->capture_default_str();
  app.add_option("--capture-format", options->capture_format, "Ctrl+F7's video: mkv or mp4")
      ->check(CLI::IsMember({"mkv", "mp4"}))
      ->capture_default_str();
  app.add_option("--look", options->look, "The window's picture: sharp or crt")
      ->check(CLI::IsMember({"sharp", "crt"}))
      ->capture_default_str();
  app.add_option("--record", options->record_path, "Record a video (.mp4 or .mkv)");
  app.add_option("--record-size", options->record_size, "Video size: auto or WxH")
      ->capture_default_str();
  app.add_option("--record-look", options->record_look, "The recording's picture: sharp or crt")
      ->check(CLI::IsMember({"sharp", "crt"}))
      ->capture_default_str();
  app.add_flag("--autoplay", options->autoplay, "Play the whole intro by itself");
  // Hidden (no group): the build writes qvx-intro.1 with it.
  bool man_page = false;
  app.add_flag("--help-man", man_page, "Print the manual page")->group("");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    std::printf("%s", app.help().c_str());
    return ParseResult::kExitOk;
  } catch (const CLI::CallForVersion& e) {
    std::printf("%s\n", e.what());
    return ParseResult::kExitOk;
  } catch (const CLI::ParseError& e) {
    *message = e.what();
    return ParseResult::kBadOptions;
  }
  if (man_page) {
    std::printf("%s", ManPage(app, QVX_VERSION).c_str());
    return ParseResult::kExitOk;
  }

  pc::MachineProfile& p = options->profile;
  p.cpu = cpu == "8086"  ? pc::CpuModel::k8086
          : cpu == "286" ? pc::CpuModel::k286
          : cpu == "386" ? pc::CpuModel::k386
                         : pc::CpuModel::k486;
  p.display = display == "vga"        ? pc::DisplayType::kVga
              : display == "vga-mono" ? pc::DisplayType::kVgaMono
              : display == "ega"      ? pc::DisplayType::kEga
              : display == "cga"      ? pc::DisplayType::kCga
                                      : pc::DisplayType::kMda;
  p.free_memory_kb = free_kb;
  if (disk_free) p.disk_free_bytes = disk_free;

  p.sound_cards.clear();
  std::stringstream cards(card);
  std::string one;
  while (std::getline(cards, one, ',')) {
    pc::SoundCardConfig c;
    if (one == "none") continue;
    if (one == "sb")
      c.kind = pc::SoundCardKind::kSoundBlaster;
    else if (one == "sbpro")
      c.kind = pc::SoundCardKind::kSoundBlasterPro;
    else if (one == "gus")
      c.kind = pc::SoundCardKind::kUltraSound;
    else {
      *message = "--card: unknown card '" + one + "' (none, sb, sbpro, gus)";
      return ParseResult::kBadOptions;
    }
    c.irq = static_cast<uint8_t>(card_irq);
    p.sound_cards.push_back(c);
  }

  if (!dos_screen.empty()) {
    std::ifstream in(dos_screen, std::ios::binary);
    if (!in) {
      *message = "--dos-screen: cannot read " + dos_screen;
      return ParseResult::kBadOptions;
    }
    p.dos_screen.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Exactly one text page of cells (and optionally the cursor row and column) is raw.
    p.dos_screen_raw = p.dos_screen.size() == 4000 || p.dos_screen.size() == 4002;
    p.prompt = "C:\\>";
    if (p.dos_screen.empty()) p.dos_screen = " ";
  }
  p.stdout_redirected = !options->stdout_path.empty();

  for (const auto& s : screenshots) {
    FrameFile f;
    if (!ParseFrameFile(s, &f)) {
      *message = "--screenshot: expected FRAME:FILE.png, got '" + s + "'";
      return ParseResult::kBadOptions;
    }
    options->screenshots.push_back(f);
  }
  for (const auto& s : snapshots) {
    FrameFile f;
    if (!ParseFrameFile(s, &f)) {
      *message = "--snapshot: expected FRAME:DIR, got '" + s + "'";
      return ParseResult::kBadOptions;
    }
    options->snapshots.push_back(f);
  }
  return ParseResult::kRun;
}

}  // namespace host
