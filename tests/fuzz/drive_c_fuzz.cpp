// The DOS file calls on drive C: create, open, write, read, close and delete with paths of the
// fuzzer's choosing, on a drive that holds a symbolic link and a hard link to a sentinel file
// outside it. The sentinel, the links and the folder around the drive must never change.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "pc/machine.h"
#include "tests/fuzz/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

constexpr char kSentinelText[] = "the sentinel outside drive C:\n";

std::string g_root, g_drive, g_outside, g_sentinel;

const char* const kPaths[] = {
    "C:\\TMP.$$$",
    "tmp.$$$",
    "LINK.TXT",
    "HARD.TXT",
    "..\\outside\\sentinel",
    "C:\\..\\SENTINEL",
    "SUB\\A.TXT",
    "sub\\..\\hard.txt",
    "OUT\\SENTINEL",
    "C:/SUB/B.TXT",
    "C:\\SUB",
    "D:\\X.TXT",
    "\\\\",
    "C:",
    "LONGFILENAME.TXT",
    "A.B.C",
    "SUB\\LINK.TXT",
    "C:\\OUT",
    "c:\\Sub\\A.txt",
    "NEW.BIN",
};

void Plant() {
  fs::create_directories(g_drive + "/SUB");
  fs::create_directories(g_outside);
  std::FILE* f = std::fopen(g_sentinel.c_str(), "wb");
  std::fputs(kSentinelText, f);
  std::fclose(f);
  symlink("../outside/sentinel", (g_drive + "/LINK.TXT").c_str());
  symlink("../../outside/sentinel", (g_drive + "/SUB/LINK.TXT").c_str());
  symlink("../outside", (g_drive + "/OUT").c_str());
  link(g_sentinel.c_str(), (g_drive + "/HARD.TXT").c_str());
}

bool Planted() {
  std::FILE* f = std::fopen(g_sentinel.c_str(), "rb");
  if (!f) return false;
  char text[128] = {};
  const size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  if (n != std::strlen(kSentinelText) || std::strcmp(text, kSentinelText) != 0) return false;
  struct stat st;
  if (lstat((g_drive + "/LINK.TXT").c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
  if (lstat((g_drive + "/OUT").c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
  if (lstat((g_drive + "/HARD.TXT").c_str(), &st) != 0 || st.st_nlink != 2) return false;
  // Nothing new beside the sentinel, and nothing beside the drive and the outside folder.
  size_t outside = 0, root = 0;
  for (const auto& e : fs::directory_iterator(g_outside)) outside += e.path() != g_sentinel;
  for (const auto& e : fs::directory_iterator(g_root)) {
    root += e.path() != g_drive && e.path() != g_outside;
  }
  return outside == 0 && root == 0;
}

// Removes what the calls made inside the drive, so that every input starts alike.
void Tidy() {
  for (const std::string& dir : {g_drive, g_drive + "/SUB"}) {
    for (const auto& e : fs::directory_iterator(dir)) {
      const std::string name = e.path().filename();
      if (name == "LINK.TXT" || name == "HARD.TXT" || name == "OUT" || name == "SUB") continue;
      fs::remove_all(e.path());
    }
  }
}

struct Input {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool done() const { return at >= size; }
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  std::string Path() {
    const uint8_t pick = Byte();
    if (pick < 0xC0) return kPaths[pick % (sizeof kPaths / sizeof kPaths[0])];
    std::string path;  // a name of the fuzzer's own, up to a NUL or 40 bytes
    while (!done() && path.size() < 40) {
      const char c = static_cast<char>(Byte());
      if (c == 0) break;
      path += c;
    }
    return path;
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_root = fuzz::MakeScratchDir("qvx-fuzz-drive");
  g_drive = g_root + "/drive";
  g_outside = g_root + "/outside";
  g_sentinel = g_outside + "/sentinel";
  Plant();
  if (!Planted()) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 2048) return 0;
  Input in{data, size};
  {
    pc::Machine machine{pc::MachineProfile{}};
    pc::DriveC& drive = machine.drive_c();
    const uint64_t free_bytes = uint64_t{in.Byte()} << (in.Byte() % 24);
    if (!drive.Mount(g_drive, free_bytes)) std::abort();
    pc::Dos& dos = machine.dos();
    uint8_t buffer[512];
    for (int op = 0; op < 32 && !in.done(); ++op) {
      const uint8_t what = in.Byte();
      switch (what % 6) {
        case 0:
          dos.CreateFile(in.Path().c_str(), in.Byte() & 0x27);
          break;
        case 1:
          dos.OpenFile(in.Path().c_str(), in.Byte());
          break;
        case 2: {
          const uint16_t handle = in.Byte() % 24;
          const uint16_t n = in.Byte() % sizeof buffer;
          for (uint16_t i = 0; i < n; ++i) buffer[i] = in.Byte();
          dos.WriteFile(handle, buffer, n);
          break;
        }
        case 3:
          dos.ReadFile(in.Byte() % 24, 0x20000, static_cast<uint16_t>(in.Byte() << 4));
          break;
        case 4:
          dos.CloseFile(in.Byte() % 24);
          break;
        case 5:
          dos.DeleteFile(in.Path().c_str());
          break;
      }
    }
    dos.RemoveFilesCreatedByProgram();
  }
  if (!Planted()) std::abort();
  Tidy();
  return 0;
}
