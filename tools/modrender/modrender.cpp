// modrender: renders a module through the intro's replayer and mixer to a WAV file.
//
//   modrender IN OUT.wav [--rate HZ] [--format s16|u8|u8stereo] [--seconds N] [--no-loop]
//             [--passes N] [--ticks FILE|-] [--partial-stereo] [--post-gain N]
//
// It stops after --seconds (default 60; with --passes and no --seconds, an hour a pass), when
// the song ends (--no-loop), or after --passes times through the song (each pass ends where
// the song runs past its last position).
// Modules from elsewhere carry the common four-channel tags; those are read as "0001".
// --ticks writes one line per tick: tick, order, row, speed, tempo, then period and volume of
// each channel. --partial-stereo pans 3/4 : 1/4 instead of hard; --post-gain (in 1/256) scales
// the 8-bit formats, as the Sound Blaster driver does with its tune's levels.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "player/mixer.h"
#include "player/module_format.h"
#include "player/replayer.h"

namespace {

void Usage() {
  std::fprintf(stderr,
               "usage: modrender IN OUT.wav [--rate HZ] [--format s16|u8|u8stereo] "
               "[--seconds N] [--no-loop] [--passes N] [--ticks FILE|-] [--partial-stereo] "
               "[--post-gain N]\n");
  std::exit(2);
}

void Put16(std::vector<uint8_t>& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}

std::vector<uint8_t> WavHeader(uint32_t rate, uint16_t channels, uint16_t bits, uint32_t bytes) {
  std::vector<uint8_t> h;
  auto tag = [&](const char* t) { h.insert(h.end(), t, t + 4); };
  tag("RIFF");
  Put32(h, 36 + bytes);
  tag("WAVE");
  tag("fmt ");
  Put32(h, 16);
  Put16(h, 1);
  Put16(h, channels);
  Put32(h, rate);
  Put32(h, rate * channels * bits / 8);
  Put16(h, static_cast<uint16_t>(channels * bits / 8));
  Put16(h, bits);
  tag("data");
  Put32(h, bytes);
  return h;
}

// The four-channel tags that other trackers write, read here as the intro's own "0001".
void MapForeignTag(std::vector<uint8_t>& file) {
  if (file.size() < player::kModuleHeaderBytes) return;
  static const char* const kForeign[] = {"M.K.", "M!K!", "4CHN", "FLT4"};
  for (const char* tag : kForeign) {
    if (std::memcmp(file.data() + 1080, tag, 4) == 0) {
      std::memcpy(file.data() + 1080, "0001", 4);
      return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) Usage();
  const std::string in_path = argv[1];
  const std::string out_path = argv[2];
  uint32_t rate = 44100;
  player::MixFormat format = player::MixFormat::kStereo16;
  uint32_t seconds = 60;
  bool seconds_given = false;
  uint32_t passes = 0;
  bool looping = true;
  std::string ticks_path;
  player::MixOutput mix_output;
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage();
      return argv[++i];
    };
    // Whole numbers only, up to a million: anything else is a usage error.
    auto number = [&]() -> uint32_t {
      const std::string text = value();
      if (text.empty() || text.size() > 7 ||
          text.find_first_not_of("0123456789") != std::string::npos)
        Usage();
      return static_cast<uint32_t>(std::stoul(text));
    };
    if (arg == "--rate") {
      rate = number();
    } else if (arg == "--format") {
      const std::string f = value();
      if (f == "s16")
        format = player::MixFormat::kStereo16;
      else if (f == "u8")
        format = player::MixFormat::kMono8;
      else if (f == "u8stereo")
        format = player::MixFormat::kStereo8;
      else
        Usage();
    } else if (arg == "--seconds") {
      seconds = number();
      seconds_given = true;
    } else if (arg == "--passes") {
      passes = number();
    } else if (arg == "--no-loop") {
      looping = false;
    } else if (arg == "--ticks") {
      ticks_path = value();
    } else if (arg == "--partial-stereo") {
      mix_output.partial_stereo = true;
    } else if (arg == "--post-gain") {
      mix_output.post_gain = static_cast<uint16_t>(std::stoul(value()));
    } else {
      Usage();
    }
  }
  if (rate < 4000 || rate > 48000) {
    std::fprintf(stderr, "modrender: rate must be 4000..48000\n");
    return 2;
  }

  std::ifstream in(in_path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "modrender: cannot open %s\n", in_path.c_str());
    return 1;
  }
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  MapForeignTag(file);

  player::ModuleLayout layout;
  const player::LoadError error =
      player::LoadModuleLayout(file.data(), static_cast<uint32_t>(file.size()), layout);
  if (error != player::LoadError::kNone) {
    std::fprintf(stderr, "modrender: %s does not load (error %d)\n", in_path.c_str(),
                 static_cast<int>(error));
    return 1;
  }
  const uint8_t* body = file.data() + layout.body_offset;
  static player::Replayer replayer;
  replayer.Load(layout, body, reinterpret_cast<const int8_t*>(body + layout.pattern_bytes));
  replayer.Start(looping);
  static player::Mixer mixer;
  mixer.Reset(rate, format, mix_output);
  player::TickClock clock;

  FILE* ticks = nullptr;
  if (!ticks_path.empty()) {
    ticks = ticks_path == "-" ? stdout : std::fopen(ticks_path.c_str(), "w");
    if (ticks == nullptr) {
      std::fprintf(stderr, "modrender: cannot write %s\n", ticks_path.c_str());
      return 1;
    }
  }

  const uint8_t frame_bytes = player::FrameBytes(format);
  const uint64_t limit_seconds =
      passes != 0 && !seconds_given ? uint64_t{passes} * 3600 : uint64_t{seconds};
  const uint64_t frame_limit = limit_seconds * rate;
  const uint16_t channels = format == player::MixFormat::kMono8 ? 1 : 2;
  const uint16_t bits = format == player::MixFormat::kStereo16 ? 16 : 8;

  // The sound goes to the file as it is made, a block of ticks at a time, behind a header
  // whose sizes are written at the end. A file that cannot seek (a pipe) gets it all at once.
  FILE* out = std::fopen(out_path.c_str(), "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "modrender: cannot write %s\n", out_path.c_str());
    return 1;
  }
  const std::vector<uint8_t> placeholder = WavHeader(rate, channels, bits, 0);
  const bool seekable = std::fseek(out, 0, SEEK_SET) == 0;
  bool write_failed = false;
  uint64_t pcm_bytes = 0;
  std::vector<uint8_t> pcm;
  auto write_out = [&](const std::vector<uint8_t>& bytes) {
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size())
      write_failed = true;
  };
  constexpr size_t kFlushBytes = 1 << 20;
  if (seekable) write_out(placeholder);
  std::vector<uint8_t> block;
  uint64_t frames_done = 0;
  uint32_t tick_index = 0;
  while (frames_done < frame_limit && replayer.playing) {
    replayer.Tick();
    if (!replayer.playing) break;
    // A pass ends when the song runs past its end and goes on from its restart position.
    if (passes != 0 && replayer.passes >= passes) break;
    if (ticks != nullptr) {
      std::fprintf(ticks, "%u,%u,%u,%u,%u", tick_index, replayer.order, replayer.row,
                   replayer.speed, replayer.tempo);
      for (uint8_t k = 0; k < layout.channels; ++k) {
        std::fprintf(ticks, ",%u,%u", replayer.voices[k].period, replayer.voices[k].volume);
      }
      std::fputc('\n', ticks);
    }
    const uint32_t frames = clock.NextTickFrames(rate, replayer.tempo);
    block.resize(static_cast<size_t>(frames) * frame_bytes);
    mixer.Render(replayer.voices, layout.channels, replayer.master_volume, block.data(), frames);
    pcm.insert(pcm.end(), block.begin(), block.end());
    pcm_bytes += block.size();
    if (seekable && pcm.size() >= kFlushBytes) {
      write_out(pcm);
      pcm.clear();
    }
    frames_done += frames;
    ++tick_index;
  }
  if (ticks != nullptr && ticks != stdout) std::fclose(ticks);

  const std::vector<uint8_t> header =
      WavHeader(rate, channels, bits, static_cast<uint32_t>(pcm_bytes));
  if (seekable) {
    write_out(pcm);
    if (std::fseek(out, 0, SEEK_SET) != 0) write_failed = true;
    write_out(header);
  } else {
    write_out(header);
    write_out(pcm);
  }
  if (std::fclose(out) != 0 || write_failed) {
    std::fprintf(stderr, "modrender: cannot write %s\n", out_path.c_str());
    return 1;
  }
  std::fprintf(stderr, "modrender: %u ticks, %llu frames at %u Hz\n", tick_index,
               static_cast<unsigned long long>(frames_done), rate);
  return 0;
}
