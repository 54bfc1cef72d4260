// qvx-bench: what `make bench` runs. Side by side in one process, in alternating rounds, it
// measures
//   - the player (replayer and mixer) against libxmp (linear interpolation, ProTracker mode)
//     and libopenmpt (its default, and linear), in milliseconds of thread CPU time per 60 s
//     of sound at 48 kHz 16-bit stereo, and the player in the cards' formats, on the stored
//     tune, the synthetic stress modules and the modules that Debian packages put under
//     /usr/share (none there: that part is skipped, with a message);
//   - the whole intro, headless, per card, with and without --wav, in frames of virtual time
//     per second of CPU time (the executable's own user and system time);
//   - the recorder (--record to MP4 and to MKV), in multiples of real time.
// It prints a table with the medians, ranges and ratios, and writes the figures as JSON.
//
//   qvx-bench [--rounds N] [--seconds S] [--json FILE] [--no-player] [--no-intro] [--no-record]
//             [--modules DIR] [--engines NAME,...]
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <xmp.h>
#include <libopenmpt/libopenmpt.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "player/mixer.h"
#include "player/module_format.h"
#include "player/replayer.h"
#include "tools/bench/stress_modules.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kRate = 48000;
constexpr uint32_t kCardRate = 20000;  // the Sound Blaster driver's rate
constexpr double kFrameHz = 35043.0 / 500.0;

struct Options {
  int rounds = 7;
  uint32_t seconds = 60;
  std::string json = "bench.json";
  bool player = true;
  bool intro = true;
  bool record = true;
  std::string modules_dir = "/usr/share";
  std::string engines;  // comma-separated names; empty: all
};

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Stats {
  double median = 0, low = 0, high = 0;
};

Stats Summarise(std::vector<double> values) {
  Stats s;
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  s.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  s.low = values.front();
  s.high = values.back();
  return s;
}

// ---- Engines ------------------------------------------------------------------------------

// One way of turning a module into sound. Prepare loads (untimed); Render makes `frames`
// frames into memory (timed).
class Engine {
 public:
  virtual ~Engine() = default;
  virtual bool Prepare(const std::vector<uint8_t>& own, const std::vector<uint8_t>& foreign) = 0;
  virtual void Render(uint32_t seconds) = 0;
  virtual void Release() {}
};

class OurEngine : public Engine {
 public:
  OurEngine(player::MixFormat format, uint32_t rate) : format_(format), rate_(rate) {}
  bool Prepare(const std::vector<uint8_t>& own, const std::vector<uint8_t>&) override {
    file_ = own;
    return player::LoadModuleLayout(file_.data(), static_cast<uint32_t>(file_.size()), layout_) ==
           player::LoadError::kNone;
  }
  void Render(uint32_t seconds) override {
    const uint8_t* body = file_.data() + layout_.body_offset;
    replayer_->Load(layout_, body, reinterpret_cast<const int8_t*>(body + layout_.pattern_bytes));
    replayer_->Start(true);
    mixer_->Reset(rate_, format_);
    player::TickClock clock;
    const uint64_t limit = uint64_t{seconds} * rate_;
    uint64_t done = 0;
    while (done < limit) {
      replayer_->Tick();
      uint32_t frames = clock.NextTickFrames(rate_, replayer_->tempo);
      if (done + frames > limit) frames = static_cast<uint32_t>(limit - done);
      out_.resize(size_t{frames} * player::FrameBytes(format_));
      mixer_->Render(replayer_->voices, layout_.channels, replayer_->master_volume, out_.data(),
                     frames);
      done += frames;
    }
  }

 private:
  player::MixFormat format_;
  uint32_t rate_;
  std::vector<uint8_t> file_;
  player::ModuleLayout layout_;
  std::unique_ptr<player::Replayer> replayer_ = std::make_unique<player::Replayer>();
  std::unique_ptr<player::Mixer> mixer_ = std::make_unique<player::Mixer>();
  std::vector<uint8_t> out_;
};

class XmpEngine : public Engine {
 public:
  bool Prepare(const std::vector<uint8_t>&, const std::vector<uint8_t>& foreign) override {
    file_ = foreign;
    context_ = xmp_create_context();
    if (xmp_load_module_from_memory(context_, file_.data(), static_cast<long>(file_.size())) != 0) {
      xmp_free_context(context_);
      context_ = nullptr;
      return false;
    }
    return true;
  }
  void Render(uint32_t seconds) override {
    xmp_start_player(context_, kRate, 0);
    xmp_set_player(context_, XMP_PLAYER_MODE, XMP_MODE_PROTRACKER);
    xmp_set_player(context_, XMP_PLAYER_INTERP, XMP_INTERP_LINEAR);
    std::vector<int16_t> buffer(2 * 4800);
    for (uint32_t i = 0; i < seconds * 10; ++i) {
      xmp_play_buffer(context_, buffer.data(), static_cast<int>(buffer.size() * 2), 0);
    }
    xmp_end_player(context_);
  }
  void Release() override {
    if (context_ == nullptr) return;
    xmp_release_module(context_);
    xmp_free_context(context_);
    context_ = nullptr;
  }
  ~XmpEngine() override { Release(); }

 private:
  std::vector<uint8_t> file_;
  xmp_context context_ = nullptr;
};

class OpenMptEngine : public Engine {
 public:
  explicit OpenMptEngine(int filter_taps) : taps_(filter_taps) {}
  bool Prepare(const std::vector<uint8_t>&, const std::vector<uint8_t>& foreign) override {
    file_ = foreign;
    return true;
  }
  void Render(uint32_t seconds) override {
    // Made afresh each round, as libxmp starts its player afresh; loading is inside the timing
    // here, a small part of a minute's sound.
    openmpt::module module(file_.data(), file_.size());
    module.set_repeat_count(-1);
    if (taps_ != 0)
      module.set_render_param(openmpt::module::RENDER_INTERPOLATIONFILTER_LENGTH, taps_);
    std::vector<int16_t> buffer(2 * 4800);
    for (uint32_t i = 0; i < seconds * 10; ++i)
      module.read_interleaved_stereo(kRate, 4800, buffer.data());
  }

 private:
  int taps_;
  std::vector<uint8_t> file_;
};

struct EngineEntry {
  std::string name;
  std::function<std::unique_ptr<Engine>()> make;
};

std::vector<EngineEntry> Engines() {
  return {
      {"ours", [] { return std::make_unique<OurEngine>(player::MixFormat::kStereo16, kRate); }},
      {"ours-sb", [] { return std::make_unique<OurEngine>(player::MixFormat::kMono8, kCardRate); }},
      {"ours-sbpro",
       [] { return std::make_unique<OurEngine>(player::MixFormat::kStereo8, kCardRate); }},
      {"libxmp", [] { return std::make_unique<XmpEngine>(); }},
      {"openmpt", [] { return std::make_unique<OpenMptEngine>(0); }},
      {"openmpt-linear", [] { return std::make_unique<OpenMptEngine>(2); }},
  };
}

// ---- Modules ------------------------------------------------------------------------------

struct Module {
  std::string name;
  std::string kind;              // "stored", "stress" or "real"
  std::vector<uint8_t> own;      // tagged for our loader
  std::vector<uint8_t> foreign;  // tagged for the others
  uint8_t channels = 4;
};

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

bool Loads(const std::vector<uint8_t>& file, uint8_t* channels) {
  static player::ModuleLayout layout;
  if (player::LoadModuleLayout(file.data(), static_cast<uint32_t>(file.size()), layout) !=
      player::LoadError::kNone) {
    return false;
  }
  *channels = layout.channels;
  return true;
}

std::vector<Module> FindModules(const Options& options, std::string* note) {
  std::vector<Module> modules;
  auto add = [&](std::string name, std::string kind, std::vector<uint8_t> own) {
    Module m;
    m.name = std::move(name);
    m.kind = std::move(kind);
    m.foreign = bench::WithForeignTag(own);
    m.own = std::move(own);
    if (Loads(m.own, &m.channels)) modules.push_back(std::move(m));
  };
  add("stored tune", "stored", ReadFile(QVX_STORED_MODULE));
  for (bench::StressModule& s : bench::StressModules()) add(s.name, "stress", std::move(s.file));

  std::vector<fs::path> found;
  std::error_code error;
  const auto walk_options = fs::directory_options::skip_permission_denied;
  for (auto it = fs::recursive_directory_iterator(options.modules_dir, walk_options, error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (error) break;
    const fs::path& p = it->path();
    const std::string ext = p.extension().string();
    if ((ext == ".mod" || ext == ".MOD") && it->is_regular_file(error) &&
        it->file_size(error) < (4u << 20)) {
      found.push_back(p);
    }
  }
  std::sort(found.begin(), found.end());
  int refused = 0;
  for (const fs::path& p : found) {
    const size_t before = modules.size();
    // Real modules carry the other trackers' tags: M.K. for four channels and so on.
    std::vector<uint8_t> file = ReadFile(p.string());
    Module m;
    m.name = p.filename().string();
    m.kind = "real";
    m.foreign = file;
    m.own = bench::WithOwnTag(file);
    if (Loads(m.own, &m.channels)) modules.push_back(std::move(m));
    if (modules.size() == before) ++refused;
  }
  const size_t real = found.size() - refused;
  std::ostringstream text;
  if (found.empty()) {
    text << "no module files (*.mod) under " << options.modules_dir
         << ": the real modules are skipped (scripts/install-deps installs tecnoballz-data, "
            "whose music is 15 of them)";
  } else {
    text << real << " real modules under " << options.modules_dir;
    if (refused) text << " (" << refused << " more that the player does not load)";
  }
  *note = text.str();
  return modules;
}

// ---- The whole intro ----------------------------------------------------------------------

struct ChildRun {
  bool ok = false;
  double cpu_seconds = 0;  // user + system of the child
  double wall_seconds = 0;
};

ChildRun RunChild(const std::vector<std::string>& args) {
  ChildRun run;
  // The child must not write what this process still holds in its buffers.
  std::fflush(stdout);
  std::fflush(stderr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) return run;
  if (pid == 0) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(127);
    if (std::freopen("/dev/null", "w", stderr) == nullptr) _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return run;
  run.wall_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

// The intro's length in virtual seconds: the sound it wrote.
double WavSeconds(const std::string& path) {
  std::error_code error;
  const auto bytes = fs::file_size(path, error);
  if (error || bytes < 44) return 0;
  return static_cast<double>(bytes - 44) / (4.0 * 44100.0);
}

// A video's length in seconds as ffprobe reads it from the file; 0 when it cannot. The path is
// the benchmark's own scratch file, passed to ffprobe as one argument.
double VideoSeconds(const std::string& path) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return 0;
  const pid_t pid = fork();
  if (pid < 0) return 0;
  if (pid == 0) {
    dup2(pipe_fds[1], 1);
    close(pipe_fds[0]);
    if (std::freopen("/dev/null", "w", stderr) == nullptr) _exit(127);
    execlp("ffprobe", "ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
           "default=nw=1:nk=1", path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipe_fds[1]);
  char text[64] = {};
  const ssize_t got = read(pipe_fds[0], text, sizeof text - 1);
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (got <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 0;
  return std::atof(text);
}

// ---- Output -------------------------------------------------------------------------------

std::string Fixed(double value, int digits) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) < 0x20) continue;
    out += c;
  }
  return out + "\"";
}

std::string JsonStats(const Stats& s, int digits) {
  return "{\"median\": " + Fixed(s.median, digits) + ", \"min\": " + Fixed(s.low, digits) +
         ", \"max\": " + Fixed(s.high, digits) + "}";
}

void Usage() {
  std::fprintf(stderr,
               "usage: qvx-bench [--rounds N] [--seconds S] [--json FILE] [--no-player] "
               "[--no-intro] [--no-record] [--modules DIR] [--engines A,B]\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage();
      return argv[++i];
    };
    if (arg == "--rounds") {
      options.rounds = std::max(1, std::atoi(value().c_str()));
    } else if (arg == "--seconds") {
      options.seconds = static_cast<uint32_t>(std::max(1, std::atoi(value().c_str())));
    } else if (arg == "--json") {
      options.json = value();
    } else if (arg == "--no-player") {
      options.player = false;
    } else if (arg == "--no-intro") {
      options.intro = false;
    } else if (arg == "--no-record") {
      options.record = false;
    } else if (arg == "--modules") {
      options.modules_dir = value();
    } else if (arg == "--engines") {
      options.engines = "," + value() + ",";
    } else {
      Usage();
    }
  }

  std::string note;
  const std::vector<Module> modules = FindModules(options, &note);
  const std::vector<EngineEntry> engines = Engines();
  std::printf("qvx-bench: %d rounds; the player on %zu modules, %u s of sound each; %s\n",
              options.rounds, modules.size(), options.seconds, note.c_str());
  std::fflush(stdout);

  // times[module][engine]: ms of thread CPU time per 60 s of sound, one per round.
  std::vector<std::vector<std::vector<double>>> times(
      modules.size(), std::vector<std::vector<double>>(engines.size()));
  std::vector<std::vector<bool>> usable(modules.size(), std::vector<bool>(engines.size(), true));
  for (int round = 0; round < options.rounds && options.player; ++round) {
    for (size_t m = 0; m < modules.size(); ++m) {
      for (size_t k = 0; k < engines.size(); ++k) {
        // Each round starts with another engine, so no engine always runs first.
        const size_t e = (k + static_cast<size_t>(round) + m) % engines.size();
        if (!usable[m][e]) continue;
        if (!options.engines.empty() &&
            options.engines.find("," + engines[e].name + ",") == std::string::npos) {
          continue;
        }
        std::unique_ptr<Engine> engine = engines[e].make();
        if (!engine->Prepare(modules[m].own, modules[m].foreign)) {
          usable[m][e] = false;
          continue;
        }
        const double start = ThreadCpuSeconds();
        try {
          engine->Render(options.seconds);
        } catch (const std::exception&) {
          usable[m][e] = false;
          continue;
        }
        const double seconds = ThreadCpuSeconds() - start;
        engine->Release();
        times[m][e].push_back(seconds * 1000.0 * 60.0 / options.seconds);
      }
    }
  }

  std::ostringstream json;
  json << "{\n  \"rounds\": " << options.rounds << ",\n  \"seconds\": " << options.seconds
       << ",\n  \"modules_note\": " << JsonString(note) << ",\n  \"player\": [\n";
  std::printf(
      "\nms of CPU time per 60 s of sound (median, range over rounds); x = libxmp / ours\n");
  std::printf("%-34s %2s", "module", "ch");
  for (const EngineEntry& e : engines) std::printf(" %16s", e.name.c_str());
  std::printf(" %7s %7s\n", "x xmp", "x mpt");
  std::map<std::string, std::vector<double>> xmp_ratios, mpt_ratios;
  for (size_t m = 0; m < modules.size(); ++m) {
    std::printf("%-34s %2u", modules[m].name.substr(0, 34).c_str(), modules[m].channels);
    json << "    {\"module\": " << JsonString(modules[m].name) << ", \"kind\": \""
         << modules[m].kind << "\", \"channels\": " << int{modules[m].channels};
    std::vector<Stats> stats(engines.size());
    for (size_t e = 0; e < engines.size(); ++e) {
      if (times[m][e].empty()) {
        std::printf(" %16s", "-");
        continue;
      }
      stats[e] = Summarise(times[m][e]);
      std::printf(" %6s %4s-%-4s", Fixed(stats[e].median, 1).c_str(),
                  Fixed(stats[e].low, 0).c_str(), Fixed(stats[e].high, 0).c_str());
      json << ", " << JsonString(engines[e].name) << ": " << JsonStats(stats[e], 3);
    }
    const double ours = stats[0].median;
    const double xmp = ours > 0 && !times[m][3].empty() ? stats[3].median / ours : 0;
    const double mpt = ours > 0 && !times[m][4].empty() ? stats[4].median / ours : 0;
    std::printf(" %7s %7s\n", xmp > 0 ? Fixed(xmp, 2).c_str() : "-",
                mpt > 0 ? Fixed(mpt, 2).c_str() : "-");
    if (xmp > 0) xmp_ratios[modules[m].kind].push_back(xmp);
    if (mpt > 0) mpt_ratios[modules[m].kind].push_back(mpt);
    json << ", \"libxmp_over_ours\": " << Fixed(xmp, 3)
         << ", \"openmpt_over_ours\": " << Fixed(mpt, 3) << "}"
         << (m + 1 < modules.size() ? "," : "") << "\n";
  }
  json << "  ],\n  \"player_summary\": {";
  std::printf("\nlibxmp's time over ours (median, range over modules):\n");
  bool first = true;
  for (const char* kind : {"stored", "stress", "real"}) {
    if (xmp_ratios[kind].empty()) continue;
    const Stats x = Summarise(xmp_ratios[kind]);
    const Stats o = Summarise(mpt_ratios[kind]);
    std::printf("  %-7s libxmp %5s (%s..%s)   openmpt %5s (%s..%s)   over %zu module(s)\n", kind,
                Fixed(x.median, 2).c_str(), Fixed(x.low, 2).c_str(), Fixed(x.high, 2).c_str(),
                Fixed(o.median, 2).c_str(), Fixed(o.low, 2).c_str(), Fixed(o.high, 2).c_str(),
                xmp_ratios[kind].size());
    json << (first ? "" : ",") << "\n    \"" << kind
         << "\": {\"libxmp_over_ours\": " << JsonStats(x, 3)
         << ", \"openmpt_over_ours\": " << JsonStats(o, 3)
         << ", \"modules\": " << xmp_ratios[kind].size() << "}";
    first = false;
  }
  json << "\n  }";
  std::fflush(stdout);

  const std::string intro = QVX_INTRO_BINARY;
  const fs::path scratch = fs::temp_directory_path() / ("qvx-bench-" + std::to_string(getpid()));
  fs::create_directories(scratch / "drive");
  const std::string drive = (scratch / "drive").string();
  double intro_seconds = 0;
  if (options.intro) {
    const char* cards[] = {"sb", "sbpro", "gus"};
    std::map<std::string, std::vector<double>> fps;
    bool failed = false;
    // A run is short (a tenth of a second): three times the rounds, each starting with
    // another card.
    for (int round = 0; round < 3 * options.rounds && !failed; ++round) {
      for (int k = 0; k < 3 && !failed; ++k) {
        const int c = (k + round) % 3;
        for (int wav = 0; wav < 2; ++wav) {
          const bool with_wav = (wav + round) % 2 == 1;
          std::vector<std::string> args = {intro,    "--headless", "--autoplay", "--card",
                                           cards[c], "--drive-c",  drive};
          const std::string wav_path = (scratch / "intro.wav").string();
          if (with_wav) {
            args.push_back("--wav");
            args.push_back(wav_path);
          }
          const ChildRun run = RunChild(args);
          if (!run.ok) {
            std::printf("\nthe intro did not run: %s\n", intro.c_str());
            failed = true;
            break;
          }
          if (with_wav && intro_seconds == 0) intro_seconds = WavSeconds(wav_path);
          fps[std::string(cards[c]) + (with_wav ? " --wav" : "")].push_back(run.cpu_seconds);
        }
      }
    }
    if (!failed && intro_seconds > 0) {
      const double frames = intro_seconds * kFrameHz;
      std::printf(
          "\nthe whole intro, headless (%.1f s, %.0f frames of virtual time): frames a "
          "second of CPU time\n",
          intro_seconds, frames);
      json << ",\n  \"intro\": {\"virtual_seconds\": " << Fixed(intro_seconds, 3)
           << ", \"runs\": {";
      first = true;
      const double sbpro = Summarise(fps["sbpro"]).median;
      const double sbpro_wav = Summarise(fps["sbpro --wav"]).median;
      for (const char* card : cards) {
        for (const char* suffix : {"", " --wav"}) {
          const std::string name = std::string(card) + suffix;
          std::vector<double> rates;
          for (double cpu : fps[name]) rates.push_back(frames / cpu);
          const Stats s = Summarise(rates);
          const double cost = Summarise(fps[name]).median / (*suffix ? sbpro_wav : sbpro);
          // The quickest runs: those the machine's load added least to.
          const double best =
              Summarise(fps[name]).low / Summarise(fps[*suffix ? "sbpro --wav" : "sbpro"]).low;
          std::printf("  %-12s %8s (%s..%s)   cost x SB Pro %s (quickest runs %s)\n", name.c_str(),
                      Fixed(s.median, 0).c_str(), Fixed(s.low, 0).c_str(), Fixed(s.high, 0).c_str(),
                      Fixed(cost, 2).c_str(), Fixed(best, 2).c_str());
          json << (first ? "" : ",") << "\n    " << JsonString(name)
               << ": {\"frames_per_cpu_second\": " << JsonStats(s, 1)
               << ", \"cost_over_sbpro\": " << Fixed(cost, 3)
               << ", \"quickest_cost_over_sbpro\": " << Fixed(best, 3) << "}";
          first = false;
        }
      }
      json << "\n  }}";
    }
  }

  if (options.record) {
    std::printf(
        "\nthe recorder: the whole intro to a file, multiples of real time (one run each)\n");
    json << ",\n  \"recorder\": {";
    first = true;
    for (const char* ext : {"mp4", "mkv"}) {
      const std::string path = (scratch / (std::string("intro.") + ext)).string();
      const ChildRun run = RunChild({intro, "--record", path, "--drive-c", drive});
      if (!run.ok) {
        std::printf("  %s: the recorder did not finish (is ffmpeg there?)\n", ext);
        continue;
      }
      // The video's own length: it runs on to the sign-off, past the program's end.
      const double length = VideoSeconds(path);
      if (length <= 0) {
        std::printf("  %s: ffprobe cannot read the video's length\n", ext);
        continue;
      }
      const double speed = length / run.wall_seconds;
      std::printf("  %-4s %6.2f x real time (%.1f s for %.1f s)\n", ext, speed, run.wall_seconds,
                  length);
      json << (first ? "" : ",") << "\n    \"" << ext
           << "\": {\"times_real_time\": " << Fixed(speed, 3)
           << ", \"wall_seconds\": " << Fixed(run.wall_seconds, 3) << "}";
      first = false;
    }
    json << "\n  }";
  }
  json << "\n}\n";
  fs::remove_all(scratch);

  std::ofstream(options.json) << json.str();
  std::printf("\nwrote %s\n", options.json.c_str());
  return 0;
}
