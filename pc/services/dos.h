// DOS at the service level: INT 21h, the program segment prefix, the memory control block
// chain, the environment block and the file handles on drive C.
//
// Memory layout at program start (segments):
//   0000-003F vectors, 0040-004F BIOS data, 0050-00FF DOS, 0100 first MCB (DOS),
//   then the environment's MCB and block, then the program's MCB and block, which takes all
//   free memory (the maximum allocation case) and ends at A000.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace pc {

class FirmwareBus;
class Machine;

class Dos {
 public:
  static constexpr uint16_t kFirstMcb = 0x0100;
  static constexpr uint16_t kMemoryTop = 0xA000;
  static constexpr uint16_t kEnvironmentParagraphs = 0x20;
  static constexpr int kMaxHandles = 20;

  explicit Dos(FirmwareBus& board) : m_(board) {}
  ~Dos();

  // Builds the MCB chain, environment and PSP for a program that gets `free_paragraphs`.
  // `directory` is where the program lies: the environment block ends with its path.
  bool LoadProgram(const char* name, uint32_t free_paragraphs, std::string* error,
                   const std::string& directory = "C:\\");
  uint16_t psp_segment() const { return psp_; }
  // The environment variables, in order, as NAME=VALUE strings.
  void SetEnvironment(const std::string& block) { environment_text_ = block; }

  // INT 21h.
  void PrintString(const char* text);
  platform::DosResult CreateFile(const char* path, uint16_t attributes);
  platform::DosResult OpenFile(const char* path, uint8_t mode);
  platform::DosResult CloseFile(uint16_t handle);
  // 3Fh into the machine's memory from `linear` on, or into memory of the program's own.
  platform::DosResult ReadFile(uint16_t handle, uint32_t linear, uint16_t bytes);
  platform::DosResult ReadFile(uint16_t handle, uint8_t* data, uint16_t bytes);
  platform::DosResult WriteFile(uint16_t handle, const uint8_t* data, uint16_t bytes);
  platform::DosResult DeleteFile(const char* path);
  platform::DosAllocation AllocateMemory(uint16_t paragraphs);
  platform::DosResult FreeMemory(uint16_t segment);
  platform::DosAllocation ResizeMemory(uint16_t segment, uint16_t paragraphs);
  platform::FarPtr GetVector(uint8_t vector) const;
  void SetVector(uint8_t vector, platform::FarPtr handler);

  // At termination: files closed, the program's memory freed.
  void ReleaseProgram();
  // For a host that stops a program before its end: deletes the files that the program
  // created and had not deleted yet, as its own shutdown would have. No trace lines.
  void RemoveFilesCreatedByProgram();
  void ConsoleWrite(uint8_t ch);

 private:
  friend class Machine;  // keeps and puts back the state (pc/machine_state.cpp)
  friend class MachineState;
  struct OpenFileEntry {
    bool used = false;
    bool console = false;   // stdin/stdout/stderr on the console
    bool redirect = false;  // standard output redirected by the shell
    int fd = -1;
    std::string host_path;
    bool writable = false;
    bool readable = false;
    uint64_t size = 0;  // bytes in the file, for the drive's space accounting
  };

  int FreeHandle() const;
  // Reads up to `bytes` bytes into `to`; `done` counts what arrived, also when a read failed.
  platform::DosResult ReadInto(uint16_t handle, uint8_t* to, uint16_t bytes, uint32_t* done);
  void TraceRead(uint16_t handle, uint16_t bytes, platform::DosResult r) const;
  void WriteMcb(uint16_t segment, char kind, uint16_t owner, uint16_t size, const char* name);
  void CoalesceFree();
  bool ValidMcb(uint16_t segment) const;
  platform::DosResult Error(uint16_t code) const { return {true, code}; }

  FirmwareBus& m_;
  uint16_t psp_ = 0;
  uint16_t environment_ = 0;
  std::string environment_text_;
  OpenFileEntry files_[kMaxHandles];
  std::vector<std::string> created_;  // host paths of files the program created, not deleted
};

}  // namespace pc
