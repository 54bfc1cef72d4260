// Writes the seed corpora of the fuzz targets into DIR/NAME/: the stored tune and the crunched
// panel from the build (their paths given), and small synthetic inputs made here.
//
//   make_corpora DIR MODULE_IMAGE PANEL
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/player/module_builder.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string g_dir;

void Put(const std::string& target, const std::string& name, const Bytes& bytes) {
  const std::string dir = g_dir + "/" + target;
  mkdir(dir.c_str(), 0755);
  std::ofstream(dir + "/" + name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

void PutText(const std::string& target, const std::string& name, const std::string& text) {
  Put(target, name, Bytes(text.begin(), text.end()));
}

Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// NUL-separated arguments.
std::string Args(std::initializer_list<const char*> args) {
  std::string out;
  for (const char* a : args) {
    out += a;
    out += '\0';
  }
  return out;
}

void Modules(const std::string& module_image) {
  using replayer_test::ModuleBuilder;
  Put("module", "stored-tune.mod", ReadAll(module_image));
  ModuleBuilder a;
  a.Sample(1, {.length_words = 200, .volume = 40, .repeat_start = 20, .repeat_length = 180});
  a.Song(1, 127, {0});
  a.Put({{.row = 0, .period = 428, .sample = 1, .effect = 0x4, .param = 0x46},
         {.row = 1, .channel = 3, .period = 254, .sample = 1, .effect = 0xF, .param = 3}});
  Put("module", "vibrato-speed.mod", a.Bytes("0001"));
  // Each effect once, on a looping and a one-shot sample, over two patterns and a jump.
  ModuleBuilder b;
  b.Sample(1, {.length_words = 64, .volume = 64, .repeat_start = 0, .repeat_length = 64});
  b.Sample(2, {.length_words = 300, .finetune = 0x0F, .volume = 20});
  b.Song(3, 0, {0, 1, 0});
  std::vector<replayer_test::Cell> cells;
  for (uint8_t e = 0; e < 16; ++e) {
    cells.push_back({.pattern = static_cast<uint8_t>(e & 1),
                     .row = static_cast<uint8_t>(e * 4),
                     .channel = static_cast<uint8_t>(e & 3),
                     .period = static_cast<uint16_t>(113 + e * 50),
                     .sample = static_cast<uint8_t>(1 + (e & 1)),
                     .effect = e,
                     .param = static_cast<uint8_t>(e == 0xB   ? 1
                                                   : e == 0xD ? 0x10
                                                              : 0x37)});
  }
  for (const replayer_test::Cell& cell : cells) b.Put(cell);
  Put("module", "every-effect.mod", b.Bytes("0001"));
  for (const uint8_t channels : {6, 8}) {
    ModuleBuilder c(channels);
    c.Sample(1, {.length_words = 100, .volume = 50});
    c.Song(1, 127, {0});
    c.Put({{.row = 0, .channel = static_cast<uint8_t>(channels - 1), .period = 214, .sample = 1}});
    Put("module", std::to_string(channels) + "-channels.mod",
        c.Bytes(channels == 6 ? "0006" : "0008"));
  }
}

void Screens(const std::string& panel) {
  Put("uncrunch", "panel.bin", ReadAll(panel));
  // Every code once: colours, a line, both runs, blink, the unused codes, a cut-off run.
  Put("uncrunch", "codes.bin",
      {0x0E, 'A', 0x14, 'B', 0x18, 0x19, 0x05, 0x1A, 0x03, 0xDB, 0x1B, 'C', 0x1C, 0x1F, 0x1A,
       0x02});
  Put("uncrunch", "long-run.bin", {0x1A, 0xFF, 0xB1, 0x18, 0x19, 0xFF, 0x19});

  std::string text = "C:\\>dir\r\n Volume in drive C has no label\r\n\r\nC:\\>";
  PutText("dos_screen", "text.txt", text);
  std::string lines;
  for (int row = 0; row < 30; ++row) lines += "line " + std::to_string(row) + "\n";
  PutText("dos_screen", "scrolling.txt", lines);
  Bytes cells(4000);
  for (size_t i = 0; i < cells.size(); i += 2) {
    cells[i] = static_cast<uint8_t>('A' + (i / 2) % 26);
    cells[i + 1] = 0x07;
  }
  Put("dos_screen", "cells.bin", cells);
  Bytes with_cursor = cells;
  with_cursor.push_back(12);
  with_cursor.push_back(40);
  Put("dos_screen", "cells-cursor.bin", with_cursor);
  with_cursor[4000] = 200;
  with_cursor[4001] = 200;
  Put("dos_screen", "cells-cursor-off-page.bin", with_cursor);
}

void Scripts() {
  PutText("key_script", "menu.txt", "12:down 14:down 16:down 18:enter 1500:space 1600:a+500");
  PutText("key_script", "modifiers.txt", "30:shift+1 40:ctrl+lbracket 50:alt+x+10 60:alt+0");
  PutText("key_script", "names.txt", "1:f1 2:f10 3:f12 4:kpenter 5:rctrl 6:kpplus+3 7:Z 8:esc");

  PutText("page_query", "all.txt",
          "?card=SbPro&keys=20:enter+3%20900:space&autoplay&t=21.5s&v=1.0.0&embed&origin=https://"
          "a.example");
  PutText("page_query", "escapes.txt", "card=gus%00&keys=20%3Aenter%2&t=1500&&x=%zz");

  PutText("options", "headless.txt",
          Args({"--headless", "--keys", "20:enter 900:space", "--wav", "intro.wav", "--screenshot",
                "320:logo.png", "--snapshot", "600:snap", "--trace", "trace.jsonl"}));
  PutText("options", "machine.txt",
          Args({"--cpu", "386", "--display", "vga-mono", "--free-memory", "570", "--card",
                "sbpro,gus", "--card-irq", "5", "--disk-free", "0", "--max-frames", "100"}));
  PutText("options", "window.txt",
          Args({"--scale", "3", "--fullscreen", "--aspect", "square", "--volume", "40", "--stats",
                "--record", "x.mkv", "--record-size", "640x480", "--autoplay"}));
  PutText("options", "help.txt", Args({"--help"}));
}

// drive_c: op bytes as the target reads them (op % 6, then its operands; a path byte below
// 0xC0 picks a path from the target's table).
void DosCalls() {
  // Free space, then: create TMP.$$$, write 16 bytes, close, open, read, close, delete.
  Bytes run = {0x40, 4, 0, 0, 0, 2, 5, 16};
  for (int i = 0; i < 16; ++i) run.push_back(static_cast<uint8_t>(i));
  run.insert(run.end(), {4, 5, 1, 0, 2, 3, 6, 1, 4, 6, 5, 0});
  Put("drive_c", "tmp-file.bin", run);
  // Writing through the links and names that lead out of the drive.
  Put("drive_c", "links.bin",
      {0xFF, 8, 0, 2, 0, 1, 3, 2, 2, 5, 4, 'x', 'x', 'x', 'x', 5, 3, 5, 2, 0, 4, 0, 0, 8, 0});
  Bytes own = {0x10, 2, 0, 0xC0};
  for (char c : std::string("C:\\SUB\\..\\..\\OUTSIDE\\SENTINEL")) own.push_back(c);
  own.insert(own.end(), {0, 0, 2, 5, 3, 'a', 'b', 'c'});
  Put("drive_c", "own-path.bin", own);
}

// card_settings: environment blocks as the shell builds them, and as users write them.
void Environments() {
  const std::string end(1, '\0');
  PutText("card_settings", "board.env",
          "COMSPEC=C:\\COMMAND.COM" + end + "BLASTER=A220 I7 D1 T3" + end +
              "ULTRASND=240,1,1,11,7" + end + end);
  PutText("card_settings", "clock-line.env",
          "BLASTER=A220 I8 D1" + end + "ULTRASND=240,3,3,8,8" + end + end);
  PutText("card_settings", "users.env",
          "PATH=C:\\DOS;BLASTER=A220" + end + "blaster=a240 i10 d3 h5 p330 t6" + end +
              "BLASTER=A220 I5 I8 D1 D9" + end + "ULTRASND= 260, 5, 6, 15, 5" + end + end);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_corpora DIR MODULE_IMAGE PANEL\n");
    return 2;
  }
  g_dir = argv[1];
  mkdir(g_dir.c_str(), 0755);
  Modules(argv[2]);
  Screens(argv[3]);
  Scripts();
  DosCalls();
  Environments();
  return 0;
}
