#include "host/image_files.h"

#include <png.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "pc/machine.h"

namespace host {

bool WritePng(const std::string& path, int width, int height, const std::vector<uint32_t>& rgb) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<uint8_t> row(size_t(width) * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint32_t p = rgb[size_t(y) * width + x];
      row[x * 3] = static_cast<uint8_t>(p >> 16);
      row[x * 3 + 1] = static_cast<uint8_t>(p >> 8);
      row[x * 3 + 2] = static_cast<uint8_t>(p);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0;
}

bool WriteFramePng(const std::string& path, const pc::Frame& frame) {
  return WritePng(path, frame.width, frame.height, frame.rgb);
}

namespace {

void Put32(std::FILE* f, uint32_t v) {
  const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  std::fwrite(b, 1, 4, f);
}
void Put16(std::FILE* f, uint16_t v) {
  const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
  std::fwrite(b, 1, 2, f);
}

}  // namespace

bool WavWriter::Open(const std::string& path, uint32_t rate_hz) {
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_) return false;
  rate_hz_ = rate_hz;
  bytes_ = 0;
  // A pipe or a device cannot take the sizes afterwards: its header says "as long as the
  // stream", the largest sizes, which readers take as a stream to read to its end.
  struct stat st;
  seekable_ = fstat(fileno(file_), &st) == 0 && S_ISREG(st.st_mode);
  std::fwrite("RIFF", 1, 4, file_);
  Put32(file_, seekable_ ? 36 : kStreamedSize);
  std::fwrite("WAVEfmt ", 1, 8, file_);
  Put32(file_, 16);
  Put16(file_, 1);
  Put16(file_, 2);
  Put32(file_, rate_hz);
  Put32(file_, rate_hz * 4);
  Put16(file_, 4);
  Put16(file_, 16);
  std::fwrite("data", 1, 4, file_);
  Put32(file_, seekable_ ? 0 : kStreamedSize);
  header_bytes_ = 0;
  failed_ = false;
  if (std::fflush(file_) != 0 || std::ferror(file_)) {
    std::fclose(file_);
    file_ = nullptr;
    return false;
  }
  return true;
}

void WavWriter::Append(const std::vector<int16_t>& stereo) {
  if (!file_ || stereo.empty()) return;
  block_.resize(stereo.size() * 2);
  for (size_t i = 0; i < stereo.size(); ++i) {
    const auto s = static_cast<uint16_t>(stereo[i]);
    block_[2 * i] = static_cast<uint8_t>(s);
    block_[2 * i + 1] = static_cast<uint8_t>(s >> 8);
  }
  if (std::fwrite(block_.data(), 1, block_.size(), file_) != block_.size()) failed_ = true;
  bytes_ += block_.size();
  if (bytes_ - header_bytes_ >= uint64_t{rate_hz_} * 4) UpdateHeader();
}

// Writes the sizes of what is on the disk so far, then goes on at the end.
void WavWriter::UpdateHeader() {
  header_bytes_ = bytes_;
  if (!seekable_) return;
  const uint32_t data = static_cast<uint32_t>(std::min<uint64_t>(bytes_, 0xFFFFFFF0u));
  if (std::fflush(file_) != 0 || std::fseek(file_, 4, SEEK_SET) != 0) {
    failed_ = true;
    return;
  }
  Put32(file_, 36 + data);
  std::fseek(file_, 40, SEEK_SET);
  Put32(file_, data);
  if (std::fseek(file_, 0, SEEK_END) != 0 || std::fflush(file_) != 0) failed_ = true;
}

bool WavWriter::Close() {
  if (!file_) return !failed_;
  UpdateHeader();
  if (std::ferror(file_)) failed_ = true;
  if (std::fclose(file_) != 0) failed_ = true;
  file_ = nullptr;
  return !failed_;
}

bool WriteSnapshot(const std::string& directory, pc::Machine& m, std::string* error) {
  if (mkdir(directory.c_str(), 0755) != 0 && errno != EEXIST) {
    *error = "cannot create " + directory + ": " + std::strerror(errno);
    return false;
  }
  auto write = [&](const char* name, const uint8_t* data, size_t n) {
    std::ofstream out(directory + "/" + name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(n));
    return static_cast<bool>(out);
  };
  bool ok = write("text.bin", m.memory() + 0xB8000, 4000) &&
            write("vram.bin", m.memory() + 0xA0000, 65536) &&
            write("dac.bin", m.vga().dac().data(), 768);
  pc::Frame frame;
  m.vga().ScanOut(&frame);
  ok = ok && WriteFramePng(directory + "/screen.png", frame);

  const uint16_t bios_cursor = m.Read16(0x450);
  const uint16_t bios_shape = m.Read16(0x460);
  const pc::Vga& vga = m.vga();
  const uint16_t crtc_location = static_cast<uint16_t>((vga.crtc(0x0E) << 8) | vga.crtc(0x0F));
  char json[1024];
  std::snprintf(
      json, sizeof json,
      "{\n"
      "  \"frame\": %llu,\n  \"time_ns\": %llu,\n  \"video_mode\": %u,\n"
      "  \"vga_mode\": \"%s\",\n  \"misc_output\": %u,\n  \"monitor_lines\": %u,\n"
      "  \"bios_cursor\": {\"row\": %u, \"column\": %u, \"start_line\": %u, \"end_line\": %u},\n"
      "  \"crtc_cursor\": {\"location\": %u, \"row\": %u, \"column\": %u, \"start\": %u, \"end\": "
      "%u, \"disabled\": %s},\n"
      "  \"pic\": {\"master_mask\": %u, \"slave_mask\": %u, \"master_irr\": %u, \"master_isr\": "
      "%u},\n"
      "  \"keyboard_buffer\": {\"head\": %u, \"tail\": %u},\n"
      "  \"program\": {\"running\": %s, \"ended\": %s, \"exit_code\": %d}\n"
      "}\n",
      static_cast<unsigned long long>(m.frame()), static_cast<unsigned long long>(m.now()),
      m.Read8(0x449), vga.mode() == pc::Vga::Mode::kText80x25 ? "text" : "13h", vga.misc_output(),
      pc::Vga::MonitorLines(vga.misc_output()), bios_cursor >> 8, bios_cursor & 0xFF,
      bios_shape >> 8, bios_shape & 0xFF, crtc_location, crtc_location / 80, crtc_location % 80,
      vga.crtc(0x0A) & 0x1F, vga.crtc(0x0B) & 0x1F, (vga.crtc(0x0A) & 0x20) ? "true" : "false",
      m.pic().master().imr, m.pic().slave().imr, m.pic().master().irr, m.pic().master().isr,
      m.Read16(0x41A), m.Read16(0x41C), m.program_running() ? "true" : "false",
      m.program_ended() ? "true" : "false", m.exit_code());
  ok = ok && write("state.json", reinterpret_cast<const uint8_t*>(json), std::strlen(json));
  if (!ok) *error = "cannot write the snapshot into " + directory;
  return ok;
}

}  // namespace host
