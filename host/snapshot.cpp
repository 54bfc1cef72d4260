/*
 * Dumps the machine's video memory, palette, rendered picture and a JSON summary of its registers
 * into one folder. The folder comes first, then the raw memory, the picture and the JSON, all
 * chained through one success flag. After the first failure the remaining files are skipped, those
 * already written stay, and the caller gets a single message.
 */
#include "host/snapshot.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "host/image_files.h"
#include "pc/pc.h"

namespace host {

bool WriteSnapshot(const std::string& directory, pc::Machine& m, std::string* error) {
  // An existing folder is reused and its files of the same names are overwritten. Only the last
  // level of the path is created.
  if (mkdir(directory.c_str(), 0755) != 0 && errno != EEXIST) {
    *error = "cannot create " + directory + ": " + std::strerror(errno);
    return false;
  }
  auto write = [&](const char* name, const uint8_t* data, size_t n) {
    std::ofstream out(directory + "/" + name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(n));
    return static_cast<bool>(out);
  };
  // Text memory is 80 x 25 cells of two bytes, a character and its attribute: 4000 bytes. The
  // palette is 256 colours of three bytes: 768.
  bool ok = write("text.bin", m.memory() + 0xB8000, 4000) &&
            write("vram.bin", m.memory() + 0xA0000, 65536) &&
            write("dac.bin", m.vga().dac().data(), 768);
  pc::Frame frame;
  m.vga().ScanOut(&frame);
  ok = ok && WriteFramePng(directory + "/screen.png", frame);

  // The BIOS keeps the row in the high byte and the column in the low one: 0x0503 is row 5, column
  // 3.
  const uint16_t bios_cursor = m.Read16(0x450);
  const uint16_t bios_shape = m.Read16(0x460);
  const pc::Vga& vga = m.vga();
  // The CRTC counts the cursor in cells, not bytes: 0x00 and 0xA2 give 162, which is row 2, column
  // 2 at 80 cells a row.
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
