// DOS services through their calls: files on drive C and the memory control blocks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "pc/machine.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

class DosFiles : public testing::Test {
 protected:
  void SetUp() override {
    pc::MachineProfile profile;
    profile.drive_c = dir_;
    profile.disk_free_bytes = 1000;
    m_ = std::make_unique<pc::Machine>(profile);
    m_->PowerOn();
    ASSERT_TRUE(m_->drive_c().Mount(dir_, 1000));
    std::string error;
    ASSERT_TRUE(m_->dos().LoadProgram("TEST", 0x9000, &error)) << error;
  }
  void TearDown() override { chmod(dir_.c_str(), 0700); }
  void Put(const std::string& name, const std::string& content, mode_t mode = 0644) {
    std::ofstream(dir_ + "/" + name) << content;
    chmod((dir_ + "/" + name).c_str(), mode);
  }
  pc::Dos& dos() { return m_->dos(); }

  test_support::TempDir temp_{"qvx-dos"};
  std::string dir_ = temp_.path();
  std::unique_ptr<pc::Machine> m_;
};

TEST_F(DosFiles, NamesAreCaseInsensitiveAndNewFilesAreStoredUpperCase) {
  const auto created = dos().CreateFile("c:\\tmp.$$$", 0);
  ASSERT_FALSE(created.error);
  const uint8_t data[] = {1, 2, 3};
  EXPECT_EQ(dos().WriteFile(created.value, data, 3).value, 3);
  dos().CloseFile(created.value);
  EXPECT_TRUE(fs::exists(dir_ + "/TMP.$$$"));

  Put("readme.nfo", "hello");
  const auto opened = dos().OpenFile("C:\\README.NFO", 0);
  ASSERT_FALSE(opened.error);
  const auto got = dos().ReadFile(opened.value, 0x20000, 100);
  EXPECT_EQ(got.value, 5);
  EXPECT_EQ(m_->Read8(0x20000), 'h');
}

// 3Fh into conventional memory or into the program's own: the same counts, the short read at
// the end of the file, the same bytes and the same errors.
TEST_F(DosFiles, ReadsIntoConventionalMemoryAndIntoTheProgramsOwnAlike) {
  Put("DATA.BIN", "0123456789");
  Put("OUT.TXT", "");
  const uint16_t far_handle = dos().OpenFile("C:\\DATA.BIN", 0).value;
  const uint16_t near_handle = dos().OpenFile("C:\\DATA.BIN", 0).value;
  uint8_t near[16];
  std::memset(near, 0xEE, sizeof near);
  std::memset(m_->memory() + 0x20000, 0xEE, sizeof near);
  uint32_t at = 0;
  const struct { uint16_t ask, got; } kReads[] = {{4, 4}, {12, 6}, {3, 0}};
  for (const auto& read : kReads) {
    const auto by_far = dos().ReadFile(far_handle, 0x20000 + at, read.ask);
    const auto by_near = dos().ReadFile(near_handle, near + at, read.ask);
    EXPECT_FALSE(by_far.error || by_near.error);
    EXPECT_EQ(by_far.value, read.got);
    EXPECT_EQ(by_near.value, read.got);
    at += read.got;
  }
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(near), 10), "0123456789");
  EXPECT_EQ(near[10], 0xEE) << "nothing past the end of the file";
  EXPECT_EQ(std::memcmp(m_->memory() + 0x20000, near, sizeof near), 0);

  const uint16_t write_only = dos().OpenFile("C:\\OUT.TXT", 1).value;
  for (const auto& [handle, code] : {std::pair<uint16_t, uint16_t>{write_only, 5}, {17, 6}}) {
    EXPECT_EQ(dos().ReadFile(handle, 0x20000, 4).value, code);
    EXPECT_EQ(dos().ReadFile(handle, near, 4).value, code);
    EXPECT_TRUE(dos().ReadFile(handle, near, 4).error);
  }
}

TEST_F(DosFiles, ErrorsCarryTheirDosCodes) {
  Put("LOCKED.DAT", "x", 0444);
  fs::create_directory(dir_ + "/SUB");
  symlink("/etc/passwd", (dir_ + "/LINK.TXT").c_str());
  struct Case {
    const char* what;
    platform::DosResult result;
    uint16_t code;
  };
  const Case cases[] = {
      {"open missing", dos().OpenFile("C:\\NONE.TXT", 0), 2},
      {"create in a missing directory", dos().CreateFile("C:\\NODIR\\A.TXT", 0), 3},
      {"parent directory", dos().CreateFile("C:\\..\\A.TXT", 0), 3},
      {"parent inside a path", dos().OpenFile("C:\\SUB\\..\\..\\A.TXT", 0), 3},
      {"another drive", dos().OpenFile("D:\\A.TXT", 0), 3},
      {"name longer than 8.3", dos().CreateFile("C:\\TOOLONGNAME.TXT", 0), 2},
      {"create over a read-only file", dos().CreateFile("C:\\LOCKED.DAT", 0), 5},
      {"open a read-only file for writing", dos().OpenFile("C:\\LOCKED.DAT", 1), 5},
      {"delete a read-only file", dos().DeleteFile("C:\\LOCKED.DAT"), 5},
      {"follow a symbolic link", dos().OpenFile("C:\\LINK.TXT", 0), 5},
      {"delete missing", dos().DeleteFile("C:\\NONE.TXT"), 2},
      {"bad access code", dos().OpenFile("C:\\LOCKED.DAT", 3), 12},
      {"close a handle never opened", dos().CloseFile(17), 6},
      {"write to a handle never opened", dos().WriteFile(15, nullptr, 0), 6},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(c.result.error) << c.what;
    EXPECT_EQ(c.result.value, c.code) << c.what;
  }
  EXPECT_TRUE(fs::exists(dir_ + "/LOCKED.DAT"));
}

// A file that another name outside the drive shares must not be written through: a hard link
// planted at the name, a symbolic link, or a FIFO. Each is refused with 5 and nothing outside
// changes.
TEST_F(DosFiles, PlantedLinksAreRefusedAndTheFileOutsideKeepsItsBytes) {
  const test_support::TempDir outside_dir("qvx-outside");
  const std::string& outside = outside_dir.path();
  const std::string sentinel = outside + "/sentinel";
  std::ofstream(sentinel) << "keep me";
  ASSERT_EQ(link(sentinel.c_str(), (dir_ + "/TMP.$$$").c_str()), 0);
  ASSERT_EQ(symlink(sentinel.c_str(), (dir_ + "/SOFT.TXT").c_str()), 0);
  ASSERT_EQ(mkfifo((dir_ + "/PIPE.TXT").c_str(), 0644), 0);
  const struct {
    const char* what;
    platform::DosResult result;
  } kCases[] = {
      {"create over a hard link", dos().CreateFile("C:\\TMP.$$$", 0)},
      {"open a hard link for writing", dos().OpenFile("C:\\TMP.$$$", 2)},
      {"open a hard link for reading", dos().OpenFile("C:\\TMP.$$$", 0)},
      {"delete a hard link", dos().DeleteFile("C:\\TMP.$$$")},
      {"create over a symbolic link", dos().CreateFile("C:\\SOFT.TXT", 0)},
      {"create over a FIFO", dos().CreateFile("C:\\PIPE.TXT", 0)},
  };
  for (const auto& c : kCases) {
    EXPECT_TRUE(c.result.error) << c.what;
    EXPECT_EQ(c.result.value, 5) << c.what;
  }
  std::ifstream in(sentinel);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
  EXPECT_EQ(fs::hard_link_count(sentinel), 2u);

  // What Resolve let through and Open finds changed is refused too: a hard link made after
  // the name was resolved as a new file.
  const pc::DosPath late = m_->drive_c().Resolve("C:\\LATE.TXT");
  ASSERT_FALSE(late.exists);
  ASSERT_EQ(link(sentinel.c_str(), late.host_path.c_str()), 0);
  EXPECT_LT(m_->drive_c().Open(late, O_RDWR | O_CREAT, 0644, true), 0);
  EXPECT_EQ(fs::file_size(sentinel), 7u);
}

// One machine at a time on a drive directory; the lock goes with the machine. Space given
// back beyond the largest drive saturates instead of wrapping.
TEST(DriveC, IsLockedForOneMachineAndCountsSpaceWithoutOverflow) {
  const test_support::TempDir temp("qvx-lock");
  const std::string& dir = temp.path();
  std::string error;
  {
    pc::DriveC first;
    ASSERT_TRUE(first.Mount(dir, 10, &error)) << error;
    pc::DriveC second;
    EXPECT_FALSE(second.Mount(dir, 10, &error));
    EXPECT_TRUE(second.in_use());
    EXPECT_NE(error.find(dir), std::string::npos) << error;

    first.Release(UINT64_MAX);
    EXPECT_EQ(first.free_bytes(), pc::kMaxDiskFreeBytes);
    EXPECT_EQ(first.Reserve(UINT64_MAX), pc::kMaxDiskFreeBytes);
    EXPECT_EQ(first.free_bytes(), 0u);
  }
  pc::DriveC later;
  EXPECT_TRUE(later.Mount(dir, 10, &error)) << error;
}

TEST_F(DosFiles, RunsOutOfHandlesAtTwenty) {
  Put("A.TXT", "a");
  int opened = 0;
  platform::DosResult r;
  while (!(r = dos().OpenFile("A.TXT", 0)).error) ++opened;
  EXPECT_EQ(opened, 15);  // 20 minus the five standard handles
  EXPECT_EQ(r.value, 4);
}

TEST_F(DosFiles, AFullDriveWritesShortWithoutAnErrorAndDeletingGivesTheSpaceBack) {
  const auto a = dos().CreateFile("A.BIN", 0);
  std::vector<uint8_t> data(1500, 0x55);
  const auto w = dos().WriteFile(a.value, data.data(), 1500);
  EXPECT_FALSE(w.error);
  EXPECT_EQ(w.value, 1000);
  dos().CloseFile(a.value);
  EXPECT_EQ(fs::file_size(dir_ + "/A.BIN"), 1000u);
  EXPECT_FALSE(dos().DeleteFile("A.BIN").error);
  const auto b = dos().CreateFile("B.BIN", 0);
  EXPECT_EQ(dos().WriteFile(b.value, data.data(), 800).value, 800);
}

TEST_F(DosFiles, MemoryBlocksAllocateResizeAndFree) {
  // The program's block holds everything: nothing is free until it shrinks.
  const uint16_t psp = dos().psp_segment();
  const auto none = dos().AllocateMemory(0x100);
  EXPECT_TRUE(none.error);
  EXPECT_EQ(none.value, 8);
  EXPECT_EQ(none.largest, 0);

  EXPECT_FALSE(dos().ResizeMemory(psp, 0x1000).error);
  const auto block = dos().AllocateMemory(0x2000);
  ASSERT_FALSE(block.error);
  EXPECT_EQ(block.value, psp + 0x1000 + 1);  // right behind the shrunk block and its MCB
  const auto too_big = dos().AllocateMemory(0xF000);
  EXPECT_TRUE(too_big.error);
  EXPECT_EQ(too_big.largest, 0x9000 - 0x1000 - 1 - 0x2000 - 1);
  EXPECT_EQ(dos().FreeMemory(0x1234).value, 9);
  EXPECT_FALSE(dos().FreeMemory(block.value).error);
  const auto again = dos().AllocateMemory(0x7000);
  EXPECT_FALSE(again.error);
  EXPECT_EQ(again.value, block.value);
  // Growing past what follows fails with the largest possible size.
  const auto grow = dos().ResizeMemory(psp, 0x9000);
  EXPECT_TRUE(grow.error);
  EXPECT_EQ(grow.value, 8);
  EXPECT_EQ(grow.largest, 0x1000);
}

}  // namespace
