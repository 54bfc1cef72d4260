// xmprender: libxmp's side of modrender's whole-process comparison. It renders a module with
// libxmp (ProTracker mode, linear interpolation, looping) as modrender renders it by default,
// 16-bit stereo, to a WAV file, a tenth of a second at a time (the samples in the host's
// order: little-endian on the hosts it is built for), and writes the header's sizes at the end.
//
//   xmprender IN OUT.wav [--rate HZ] [--seconds N]
#include <xmp.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Usage() {
  std::fprintf(stderr, "usage: xmprender IN OUT.wav [--rate HZ] [--seconds N]\n");
  std::exit(2);
}

void Le32(uint8_t* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The 44-byte header of 16-bit stereo PCM at `rate` with `bytes` of samples.
std::vector<uint8_t> Header(uint32_t rate, uint32_t bytes) {
  std::vector<uint8_t> h(44);
  std::memcpy(&h[0], "RIFF", 4);
  Le32(&h[4], 36 + bytes);
  std::memcpy(&h[8], "WAVEfmt ", 8);
  Le32(&h[16], 16);
  h[20] = 1;  // PCM
  h[22] = 2;  // channels
  Le32(&h[24], rate);
  Le32(&h[28], rate * 4);
  h[32] = 4;   // bytes a frame
  h[34] = 16;  // bits
  std::memcpy(&h[36], "data", 4);
  Le32(&h[40], bytes);
  return h;
}

uint32_t Number(const char* text) {
  char* end = nullptr;
  const unsigned long v = std::strtoul(text, &end, 10);
  if (*text == '\0' || *end != '\0' || v == 0 || v > 1000000) Usage();
  return static_cast<uint32_t>(v);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) Usage();
  uint32_t rate = 44100;
  uint32_t seconds = 60;
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) Usage();
    if (arg == "--rate")
      rate = Number(argv[++i]);
    else if (arg == "--seconds")
      seconds = Number(argv[++i]);
    else
      Usage();
  }
  xmp_context context = xmp_create_context();
  if (xmp_load_module(context, argv[1]) != 0) {
    std::fprintf(stderr, "xmprender: %s does not load\n", argv[1]);
    return 1;
  }
  if (xmp_start_player(context, static_cast<int>(rate), 0) != 0) {
    std::fprintf(stderr, "xmprender: rate %u refused\n", rate);
    return 2;
  }
  xmp_set_player(context, XMP_PLAYER_MODE, XMP_MODE_PROTRACKER);
  xmp_set_player(context, XMP_PLAYER_INTERP, XMP_INTERP_LINEAR);

  FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "xmprender: cannot write %s\n", argv[2]);
    return 1;
  }
  // Written through a buffer of 1 MiB, as modrender writes: the two pay the same for the file.
  std::vector<char> buffer(1 << 20);
  std::setvbuf(out, buffer.data(), _IOFBF, buffer.size());
  bool ok = std::fwrite(Header(rate, 0).data(), 1, 44, out) == 44;
  const uint32_t block_frames = rate / 10;
  std::vector<int16_t> block(size_t{block_frames} * 2);
  const uint32_t blocks = seconds * 10;
  for (uint32_t i = 0; i < blocks && ok; ++i) {
    xmp_play_buffer(context, block.data(), static_cast<int>(block.size() * 2), 0);
    ok = std::fwrite(block.data(), 2, block.size(), out) == block.size();
  }
  const uint32_t bytes = blocks * block_frames * 4;
  ok = ok && std::fseek(out, 0, SEEK_SET) == 0 &&
       std::fwrite(Header(rate, bytes).data(), 1, 44, out) == 44;
  ok = std::fclose(out) == 0 && ok;
  xmp_end_player(context);
  xmp_release_module(context);
  xmp_free_context(context);
  if (!ok) {
    std::fprintf(stderr, "xmprender: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
