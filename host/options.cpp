/*
 * Turns the command line into HostOptions and the machine profile inside it. Values that need no
 * conversion are bound straight to their fields; the others land in local variables and are
 * converted and checked after CLI11 has parsed everything. The checks run in a fixed order, as
 * some rely on earlier results, and the first failure leaves its reason in `message` and ends the
 * parse, with the options possibly half filled. Help, the version and the manual page are printed
 * here, and the caller is then told to exit.
 */
#include "host/options.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstring>

#include "host/parse_number.h"

#include "host/man_page.h"

#ifndef QVX_VERSION
// Used when the build defines no version; --version and the manual page both print it.
#define QVX_VERSION "0"
#endif

namespace host {
namespace {

// Splits at the first colon, so the path may hold others: "320:a:b.png" gives frame 320 and the
// path "a:b.png". "320:" is refused for its empty path. `out` is written only on success.
bool ParseFrameFile(const std::string& text, FrameFile* out) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos || colon + 1 >= text.size()) return false;
  const auto frame = ParseDecimal(std::string_view(text).substr(0, colon), kMaxFrameNumber);
  if (!frame) return false;
  out->frame = *frame;
  out->path = text.substr(colon + 1);
  return true;
}

// Reads at most a screen's worth of `path` (cells and cursor). False, with the reason in
// `message`, when the file cannot be read or holds more than that.
bool ReadDosScreen(const std::string& path, std::string* bytes, std::string* message) {
  // O_NONBLOCK keeps the open itself from hanging on a named pipe that has no writer yet.
  // O_CLOEXEC keeps the descriptor out of programs that the host starts.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    const int why = fd < 0 ? errno : EISDIR;
    if (fd >= 0) close(fd);
    *message = "--dos-screen: cannot read " + path + ": " + std::strerror(why);
    return false;
  }
  // One byte more than is allowed, so that a file that is too long shows itself without being read
  // to its end.
  char buffer[kMaxDosScreenBytes + 1];
  size_t got = 0;
  while (got < sizeof buffer) {
    const ssize_t n = read(fd, buffer + got, sizeof buffer - got);
    // A signal arrived before any data did; nothing is lost by reading again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      // A pipe or terminal with nothing yet: wait for it like a plain read would.
      const int flags = fcntl(fd, F_GETFL);
      // Clears only this flag and leaves the others as they were. The next read blocks until data
      // or the end of the file arrives, so the loop does not spin.
      fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
      continue;
    }
    if (n < 0) {
      // Saved first, because close may overwrite errno.
      const int why = errno;
      close(fd);
      *message = "--dos-screen: cannot read " + path + ": " + std::strerror(why);
      return false;
    }
    // Only a read of zero bytes means the end. A pipe may hand over its data in small pieces, so a
    // short read just goes round again.
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  // True only when the extra byte of the buffer was filled.
  if (got > kMaxDosScreenBytes) {
    *message = "--dos-screen: " + path + " holds more than a screen (at most " +
               std::to_string(kMaxDosScreenBytes) + " bytes)";
    return false;
  }
  // The length is given because the cells may contain zero bytes, which would otherwise end the
  // string early.
  bytes->assign(buffer, got);
  return true;
}

// The card list: each kind once, at most one of the two Sound Blasters (they share port
// 220h), "none" only alone.
bool ParseCards(const std::string& list, uint8_t irq, std::vector<pc::SoundCardConfig>* out,
                std::string* message) {
  // Cleared first, so that "none" leaves an empty list whatever was there before.
  out->clear();
  if (list == "none") return true;
  std::vector<std::string> names;
  size_t start = 0;
  while (true) {
    const size_t comma = list.find(',', start);
    // Without a further comma the count is npos, which takes the rest of the text. "sbpro,gus"
    // gives "sbpro", moves start to 6 and then gives "gus". A trailing or doubled comma gives an
    // empty name, which the loop below refuses.
    names.push_back(list.substr(start, comma == std::string::npos ? comma : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  bool blaster = false, ultrasound = false;
  for (const std::string& one : names) {
    pc::SoundCardConfig c;
    // Every card in the list gets the same line; 0 means that --card-irq was not given.
    c.irq = irq;
    if (one == "sb" || one == "sbpro") {
      if (blaster) {
        *message = "--card: '" + list + "' names two Sound Blasters; they would share port 220h";
        return false;
      }
      // One flag serves both kinds, so "sb,sb" is refused just as "sb,sbpro" is.
      blaster = true;
      c.kind = one == "sb" ? pc::SoundCardKind::kSoundBlaster : pc::SoundCardKind::kSoundBlasterPro;
    } else if (one == "gus") {
      if (ultrasound) {
        *message = "--card: '" + list + "' names the UltraSound twice";
        return false;
      }
      ultrasound = true;
      c.kind = pc::SoundCardKind::kUltraSound;
    } else if (one.empty()) {
      *message = "--card: an empty card name in '" + list + "'";
      return false;
    } else if (one == "none") {
      *message = "--card: 'none' stands alone, not in a list ('" + list + "')";
      return false;
    } else {
      *message = "--card: unknown card '" + one + "' in '" + list +
                 "' (none, sb, sbpro, gus, or a list such as sbpro,gus)";
      return false;
    }
    // Cards are added as they are checked, in the order of the list, so a bad name later on leaves
    // the earlier ones in `out`. The caller then gives up on the options as a whole.
    out->push_back(c);
  }
  return true;
}

}  // namespace

// Expects freshly made options: a field whose option is absent keeps the value it came with, and
// screenshots and snapshots are appended to what their lists already hold.
ParseResult ParseOptions(int argc, char** argv, HostOptions* options, std::string* message) {
  CLI::App app{"qvx-intro: the qVx intro on a virtual 386 PC with VGA and sound"};
  app.set_version_flag("--version", std::string("qvx-intro ") + QVX_VERSION);

  // These starting values are the defaults: CLI11 leaves a variable alone when its option is
  // absent, and capture_default_str shows the value in the help and so in the manual page.
  std::string cpu = "486", display = "vga", card = "gus", dos_screen;
  // 0 lies outside the 2 to 15 that the option accepts, so it can stand for "not given".
  int card_irq = 0;
  uint32_t free_kb = 600;
  // Kept as text so that ParseDecimal can apply its own limits later and so that an absent option
  // differs from a 0: "--disk-free 0" means a full disk, while no option leaves the profile's own
  // value.
  std::string disk_free, max_frames, from_frame;
  std::vector<std::string> screenshots, snapshots;
  std::string aspect = "4:3", capture_format = "mkv", look = "sharp", record_look = "sharp";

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
  // The variable is a string, which CLI11 would label as text; the type name makes the help ask
  // for a number of bytes.
  app.add_option("--disk-free", disk_free, "Bytes free on drive C: (0: a full disk)")
      ->type_name("BYTES");
  app.add_option("--dos-screen", dos_screen, "File with the DOS screen to start from");

  app.add_flag("--headless", options->headless, "Run without a window, as fast as possible");
  app.add_option("--keys", options->keys, "Key script, e.g. \"12:down 20:enter 700:space\"");
  app.add_option("--max-frames", max_frames, "End the run after this many frames (exit 124)")
      ->type_name("N");
  app.add_option("--from", from_frame,
                 "Start --wav, --trace and --record at this frame; the run gets there silently")
      ->type_name("FRAME");
  // Bound to a vector, so repeated uses add up instead of replacing one another.
  app.add_option("--screenshot", screenshots, "FRAME:FILE.png, repeatable");
  app.add_option("--snapshot", snapshots, "FRAME:DIR, repeatable");
  app.add_option("--wav", options->wav_path, "Write the sound to a WAV file");
  app.add_option("--trace", options->trace_path, "Write a JSON Lines trace");
  app.add_option("--stdout", options->stdout_path,
                 "Redirect the program's standard output to FILE");

  app.add_option("--scale", options->scale, "Window scale of the 400-line picture")
      ->check(CLI::Range(1, 16));
  app.add_flag("--fullscreen", options->fullscreen, "Start in fullscreen");
  app.add_option("--aspect", aspect, "4:3 or square")->check(CLI::IsMember({"4:3", "square"}));
  app.add_option("--volume", options->volume, "Volume 0..100")->check(CLI::Range(0, 100));
  app.add_flag("--stats", options->stats, "Print pacing statistics on exit");
  app.add_option("--key-log", options->key_log_path,
                 "Write the keys the machine got as a key script when the run ends");
  app.add_option("--capture-dir", options->capture_dir,
                 "Where Ctrl+F5, Ctrl+F6 and Ctrl+F7 put their files (made when needed; "
                 "default $XDG_VIDEOS_DIR, or ~/Videos/qvx-intro)");
  app.add_option("--capture-format", capture_format, "Ctrl+F7's video: mkv or mp4")
      ->check(CLI::IsMember({"mkv", "mp4"}))
      ->capture_default_str();
  app.add_option("--look", look, "The window's picture: sharp or crt")
      ->check(CLI::IsMember({"sharp", "crt"}))
      ->capture_default_str();
  app.add_option("--record", options->record_path, "Record a video (.mp4 or .mkv)");
  app.add_option("--record-size", options->record_size, "Video size: auto or WxH")
      ->capture_default_str();
  app.add_option("--record-look", record_look, "The recording's picture: sharp or crt")
      ->check(CLI::IsMember({"sharp", "crt"}))
      ->capture_default_str();
  app.add_flag("--autoplay", options->autoplay, "Play the whole intro by itself");
  // Hidden (no group): the build writes qvx-intro.1 with it.
  bool man_page = false;
  app.add_flag("--help-man", man_page, "Print the manual page")->group("");

  // Help and version requests arrive as exceptions derived from ParseError, so their handlers must
  // stand before the general one or both would be reported as bad options.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    std::printf("%s", app.help().c_str());
    return ParseResult::kExitOk;
  } catch (const CLI::CallForVersion& e) {
    // The exception's text is the version string set above.
    std::printf("%s\n", e.what());
    return ParseResult::kExitOk;
  } catch (const CLI::ParseError& e) {
    *message = e.what();
    return ParseResult::kBadOptions;
  }
  // Checked once parsing has set the flag but before the conversions below, so values that only
  // those would refuse do not stop the page.
  if (man_page) {
    std::printf("%s", ManPage(app, QVX_VERSION).c_str());
    return ParseResult::kExitOk;
  }

  pc::MachineProfile& p = options->profile;
  // The last arm needs no test of its own: IsMember has let through only the listed names, so what
  // remains is "486". The display, aspect, format and look choices below rest on the same rule.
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
  options->aspect = aspect == "square" ? Aspect::kSquare : Aspect::k4x3;
  options->capture_format = capture_format == "mp4" ? VideoFormat::kMp4 : VideoFormat::kMkv;
  options->look = look == "crt" ? Look::kCrt : Look::kSharp;
  options->record_look = record_look == "crt" ? Look::kCrt : Look::kSharp;
  if (!disk_free.empty()) {
    const auto bytes = ParseDecimal(disk_free, pc::kMaxDiskFreeBytes);
    if (!bytes) {
      *message = "--disk-free: '" + disk_free + "' is not a byte count from 0 to " +
                 std::to_string(pc::kMaxDiskFreeBytes);
      return ParseResult::kBadOptions;
    }
    p.disk_free_bytes = *bytes;
  }
  if (!max_frames.empty()) {
    const auto frames = ParseDecimal(max_frames, kMaxFrameNumber);
    // Zero is refused here, unlike for --disk-free, as a run of no frames would have nothing to
    // do.
    if (!frames || *frames == 0) {
      *message = "--max-frames: '" + max_frames + "' is not a frame count from 1 to " +
                 std::to_string(kMaxFrameNumber);
      return ParseResult::kBadOptions;
    }
    options->max_frames = *frames;
  }

  if (!from_frame.empty()) {
    const auto frame = ParseDecimal(from_frame, kMaxFrameNumber);
    if (!frame) {
      *message = "--from: '" + from_frame + "' is not a frame from 0 to " +
                 std::to_string(kMaxFrameNumber);
      return ParseResult::kBadOptions;
    }
    // Needs max_frames converted above. Equal numbers pass: with --max-frames 500, --from 500 is
    // accepted and 501 is refused.
    if (options->max_frames && *frame > options->max_frames) {
      *message = "--from: frame " + from_frame + " comes after --max-frames " + max_frames +
                 "; nothing would be written";
      return ParseResult::kBadOptions;
    }
    options->from_frame = *frame;
  }

  // Lines of the board, not of the bus: a card there would take the interrupt that the BIOS
  // or DOS lives on for the whole run.
  if (card_irq == 8 || card_irq == 13 || card_irq == 14) {
    *message = "--card-irq: line " + std::to_string(card_irq) + " is the board's " +
               (card_irq == 8    ? "real-time clock, which ends the BIOS wait"
                : card_irq == 13 ? "coprocessor's"
                                 : "disk controller's") +
               "; a card takes 2 to 7, 9 to 12 or 15";
    return ParseResult::kBadOptions;
  }
  // The line is 0 or 2 to 15 by now, so the narrowing cast loses nothing.
  if (!ParseCards(card, static_cast<uint8_t>(card_irq), &p.sound_cards, message))
    return ParseResult::kBadOptions;
  // The UltraSound's IRQ latch reaches only some lines.
  constexpr uint16_t kUltraSoundLines =
      1u << 2 | 1u << 3 | 1u << 5 | 1u << 7 | 1u << 9 | 1u << 11 | 1u << 12 | 1u << 15;
  for (const pc::SoundCardConfig& c : p.sound_cards) {
    if (c.kind == pc::SoundCardKind::kUltraSound && c.irq && !(kUltraSoundLines >> c.irq & 1)) {
      *message =
          "--card-irq: the UltraSound's IRQ latch offers lines 2, 3, 5, 7, 9, 11, 12 and "
          "15, not " +
          std::to_string(c.irq);
      return ParseResult::kBadOptions;
    }
  }

  if (!dos_screen.empty()) {
    if (!ReadDosScreen(dos_screen, &p.dos_screen, message)) return ParseResult::kBadOptions;
    // Exactly one text page of cells (and optionally the cursor row and column) is raw.
    p.dos_screen_raw = p.dos_screen.size() == 4000 || p.dos_screen.size() == 4002;
    p.prompt = "C:\\>";
    // Comes after the raw flag is worked out from the file's real size. The single space keeps the
    // screen text from being empty when a file was given but held nothing.
    if (p.dos_screen.empty()) p.dos_screen = " ";
  }
  // Derived from the path, so the machine's view of its standard output agrees with where the host
  // sends it.
  p.stdout_redirected = !options->stdout_path.empty();

  for (const auto& s : screenshots) {
    FrameFile f;
    if (!ParseFrameFile(s, &f)) {
      *message = "--screenshot: expected FRAME:FILE.png with FRAME from 0 to " +
                 std::to_string(kMaxFrameNumber) + ", got '" + s + "'";
      return ParseResult::kBadOptions;
    }
    // Entries stay in command-line order, neither sorted by frame nor rid of duplicates, so code
    // that uses them must not count on rising frames.
    options->screenshots.push_back(f);
  }
  for (const auto& s : snapshots) {
    FrameFile f;
    // Shares the screenshot syntax, with the part after the colon naming a directory. Whether it
    // exists is not looked at here.
    if (!ParseFrameFile(s, &f)) {
      *message = "--snapshot: expected FRAME:DIR with FRAME from 0 to " +
                 std::to_string(kMaxFrameNumber) + ", got '" + s + "'";
      return ParseResult::kBadOptions;
    }
    options->snapshots.push_back(f);
  }
  return ParseResult::kRun;
}

// Gives the extension without its dot, in the same words that --capture-format accepts.
const char* VideoFormatExtension(VideoFormat format) {
  return format == VideoFormat::kMp4 ? "mp4" : "mkv";
}

}  // namespace host
