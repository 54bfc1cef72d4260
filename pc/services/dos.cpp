#include "pc/services/dos.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "pc/services/bios.h"
#include "pc/services/drive_c.h"
#include "pc/services/firmware_bus.h"

namespace pc {
namespace {

using platform::DosAllocation;
using platform::DosResult;
namespace err = platform::dos_error;

uint32_t Paragraph(uint16_t segment) {
  return uint32_t{segment} << 4;
}

}  // namespace

Dos::~Dos() {
  for (auto& f : files_) {
    if (f.fd >= 0) close(f.fd);
  }
}

void Dos::WriteMcb(uint16_t segment, char kind, uint16_t owner, uint16_t size, const char* name) {
  const uint32_t a = Paragraph(segment);
  m_.Write8(a, static_cast<uint8_t>(kind));
  m_.Write16(a + 1, owner);
  m_.Write16(a + 3, size);
  for (int i = 0; i < 8; ++i) {
    m_.Write8(a + 8 + i, (name && static_cast<size_t>(i) < std::strlen(name))
                             ? static_cast<uint8_t>(name[i])
                             : 0);
  }
}

bool Dos::ValidMcb(uint16_t segment) const {
  const uint8_t kind = m_.Read8(Paragraph(segment));
  return kind == 'M' || kind == 'Z';
}

bool Dos::LoadProgram(const char* name, uint32_t free_paragraphs, std::string* error,
                      const std::string& directory) {
  const uint32_t first_free = kFirstMcb + 1;
  const uint32_t needed_below = 1 + kEnvironmentParagraphs + 1;  // env MCB, env, program MCB
  if (free_paragraphs + needed_below + first_free + 1 > kMemoryTop) {
    *error = "free memory too large for the memory layout";
    return false;
  }
  psp_ = static_cast<uint16_t>(kMemoryTop - free_paragraphs);
  const uint16_t program_mcb = static_cast<uint16_t>(psp_ - 1);
  environment_ = static_cast<uint16_t>(program_mcb - kEnvironmentParagraphs);
  const uint16_t env_mcb = static_cast<uint16_t>(environment_ - 1);

  WriteMcb(kFirstMcb, 'M', 0x0008, static_cast<uint16_t>(env_mcb - kFirstMcb - 1), "SC");
  WriteMcb(env_mcb, 'M', psp_, kEnvironmentParagraphs, nullptr);
  WriteMcb(program_mcb, 'Z', psp_, static_cast<uint16_t>(free_paragraphs), name);

  // The environment block: NAME=VALUE strings, an empty one, then the program's path.
  const uint32_t env = Paragraph(environment_);
  for (uint32_t i = 0; i < kEnvironmentParagraphs * 16u; ++i) m_.Write8(env + i, 0);
  std::string block = environment_text_;
  block += '\0';
  block += '\x01';
  block += '\0';
  block += directory;
  if (!directory.empty() && directory.back() != '\\') block += '\\';
  block += std::string(name) + ".EXE";
  block += '\0';
  for (size_t i = 0; i < block.size() && i < kEnvironmentParagraphs * 16u; ++i) {
    m_.Write8(env + static_cast<uint32_t>(i), static_cast<uint8_t>(block[i]));
  }

  // The program segment prefix.
  const uint32_t psp = Paragraph(psp_);
  for (uint32_t i = 0; i < 256; ++i) m_.Write8(psp + i, 0);
  m_.Write8(psp + 0, 0xCD);  // INT 20h
  m_.Write8(psp + 1, 0x20);
  m_.Write16(psp + 2, kMemoryTop);
  m_.Write16(psp + 0x2C, environment_);
  m_.Write8(psp + 0x80, 0);
  m_.Write8(psp + 0x81, 0x0D);

  // Standard handles: 0..2 the console, 3 AUX, 4 PRN; standard output maybe redirected.
  for (auto& f : files_) f = OpenFileEntry{};
  for (int h = 0; h < 5; ++h) {
    files_[h].used = true;
    files_[h].console = true;
    files_[h].readable = true;
    files_[h].writable = true;
  }
  files_[1].redirect = m_.profile().stdout_redirected;
  return true;
}

void Dos::ConsoleWrite(uint8_t ch) {
  m_.bios().Teletype(ch);
}

void Dos::PrintString(const char* text) {
  std::string bytes;
  for (const char* p = text; *p != '$'; ++p) bytes += *p;
  m_.TraceEvent("int").Hex("int", 0x21).Hex("ah", 0x09).Str("text", bytes);
  WriteFile(1, reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint16_t>(bytes.size()));
}

int Dos::FreeHandle() const {
  for (int h = 5; h < kMaxHandles; ++h) {
    if (!files_[h].used) return h;
  }
  return -1;
}

DosResult Dos::CreateFile(const char* path, uint16_t attributes) {
  auto trace = [&](DosResult r) {
    m_.TraceEvent("int")
        .Hex("int", 0x21)
        .Hex("ah", 0x3C)
        .Str("path", path)
        .Hex("cx", attributes, 4)
        .Bool("cf", r.error)
        .Hex("ax", r.value, 4);
    return r;
  };
  const DosPath resolved = m_.drive_c().Resolve(path);
  if (resolved.error) return trace(Error(resolved.error));
  if (resolved.exists && resolved.read_only) return trace(Error(err::kAccessDenied));
  const int handle = FreeHandle();
  if (handle < 0) return trace(Error(err::kTooManyOpenFiles));
  uint64_t old_size = 0;
  if (resolved.exists) {
    struct stat st;
    if (stat(resolved.host_path.c_str(), &st) == 0) old_size = static_cast<uint64_t>(st.st_size);
  }
  // Read-only attribute (bit 0) makes a file that later opens fail for writing.
  const mode_t mode = (attributes & 0x01) ? 0444 : 0644;
  const int fd = m_.drive_c().Open(resolved, O_RDWR | O_CREAT, mode, true);
  if (fd < 0) return trace(Error(err::kAccessDenied));
  m_.drive_c().Release(old_size);
  files_[handle] = OpenFileEntry{true, false, false, fd, resolved.host_path, true, true, 0};
  if (std::find(created_.begin(), created_.end(), resolved.host_path) == created_.end())
    created_.push_back(resolved.host_path);
  return trace({false, static_cast<uint16_t>(handle)});
}

DosResult Dos::OpenFile(const char* path, uint8_t mode) {
  auto trace = [&](DosResult r) {
    m_.TraceEvent("int")
        .Hex("int", 0x21)
        .Hex("ah", 0x3D)
        .Str("path", path)
        .Hex("al", mode)
        .Bool("cf", r.error)
        .Hex("ax", r.value, 4);
    return r;
  };
  const uint8_t access = mode & 0x07;
  if (access > 2) return trace(Error(err::kInvalidAccessCode));
  const DosPath resolved = m_.drive_c().Resolve(path);
  if (resolved.error) return trace(Error(resolved.error));
  if (!resolved.exists) return trace(Error(err::kFileNotFound));
  if (access != 0 && resolved.read_only) return trace(Error(err::kAccessDenied));
  const int handle = FreeHandle();
  if (handle < 0) return trace(Error(err::kTooManyOpenFiles));
  const int flags = access == 0 ? O_RDONLY : (access == 1 ? O_WRONLY : O_RDWR);
  const int fd = m_.drive_c().Open(resolved, flags, 0, false);
  if (fd < 0) return trace(Error(err::kAccessDenied));
  struct stat st;
  const uint64_t size = fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  files_[handle] =
      OpenFileEntry{true, false, false, fd, resolved.host_path, access != 0, access != 1, size};
  return trace({false, static_cast<uint16_t>(handle)});
}

DosResult Dos::CloseFile(uint16_t handle) {
  DosResult r{false, 0};
  if (handle >= kMaxHandles || !files_[handle].used) {
    r = Error(err::kInvalidHandle);
  } else {
    OpenFileEntry& f = files_[handle];
    if (f.fd >= 0) close(f.fd);
    f = OpenFileEntry{};
  }
  m_.TraceEvent("int")
      .Hex("int", 0x21)
      .Hex("ah", 0x3E)
      .Num("bx", handle)
      .Bool("cf", r.error)
      .Hex("ax", r.value, 4);
  return r;
}

DosResult Dos::ReadInto(uint16_t handle, uint8_t* to, uint16_t bytes, uint32_t* done) {
  *done = 0;
  if (handle >= kMaxHandles || !files_[handle].used || !files_[handle].readable) {
    return Error(handle < kMaxHandles && files_[handle].used ? err::kAccessDenied
                                                             : err::kInvalidHandle);
  }
  if (files_[handle].console) return {false, 0};  // the console has no input to give here
  while (*done < bytes) {
    const uint32_t ask = bytes - *done;
    const ssize_t got = read(files_[handle].fd, to + *done, ask);
    if (got < 0) return Error(err::kAccessDenied);
    *done += static_cast<uint32_t>(got);
    if (static_cast<uint32_t>(got) < ask) break;
  }
  return {false, static_cast<uint16_t>(*done)};
}

void Dos::TraceRead(uint16_t handle, uint16_t bytes, DosResult r) const {
  m_.TraceEvent("int")
      .Hex("int", 0x21)
      .Hex("ah", 0x3F)
      .Num("bx", handle)
      .Num("cx", bytes)
      .Bool("cf", r.error)
      .Num("ax", r.value);
}

DosResult Dos::ReadFile(uint16_t handle, uint32_t linear, uint16_t bytes) {
  std::vector<uint8_t> buffer(bytes);
  uint32_t done = 0;
  const DosResult r = ReadInto(handle, buffer.data(), bytes, &done);
  for (uint32_t i = 0; i < done; ++i) m_.Write8(linear + i, buffer[i]);
  TraceRead(handle, bytes, r);
  return r;
}

DosResult Dos::ReadFile(uint16_t handle, uint8_t* data, uint16_t bytes) {
  uint32_t done = 0;
  const DosResult r = ReadInto(handle, data, bytes, &done);
  TraceRead(handle, bytes, r);
  return r;
}

DosResult Dos::WriteFile(uint16_t handle, const uint8_t* data, uint16_t bytes) {
  DosResult r{false, 0};
  if (handle >= kMaxHandles || !files_[handle].used) {
    r = Error(err::kInvalidHandle);
  } else if (!files_[handle].writable) {
    r = Error(err::kAccessDenied);
  } else if (files_[handle].console) {
    const std::string_view text(reinterpret_cast<const char*>(data), bytes);
    if (handle == 1 || handle == 2) m_.AppendStdout(handle == 1 ? text : std::string_view{});
    if (!(handle == 1 && files_[handle].redirect)) {
      for (uint16_t i = 0; i < bytes; ++i) ConsoleWrite(data[i]);
    }
    r.value = bytes;
  } else {
    OpenFileEntry& f = files_[handle];
    const off_t position = lseek(f.fd, 0, SEEK_CUR);
    const uint64_t end = static_cast<uint64_t>(position) + bytes;
    uint64_t allowed = bytes;
    if (end > f.size) {
      // Only growth takes space; a full drive writes short and reports no error.
      const uint64_t growth = end - f.size;
      const uint64_t granted = m_.drive_c().Reserve(growth);
      allowed = bytes - (growth - granted);
    }
    const ssize_t put = allowed ? write(f.fd, data, allowed) : 0;
    if (put < 0) {
      r = Error(err::kAccessDenied);
    } else {
      r.value = static_cast<uint16_t>(put);
      const uint64_t new_end = static_cast<uint64_t>(position) + static_cast<uint64_t>(put);
      if (new_end > f.size) f.size = new_end;
    }
  }
  if (handle != 1 && handle != 2) {
    m_.TraceEvent("int")
        .Hex("int", 0x21)
        .Hex("ah", 0x40)
        .Num("bx", handle)
        .Num("cx", bytes)
        .Bool("cf", r.error)
        .Num("ax", r.value);
  }
  return r;
}

DosResult Dos::DeleteFile(const char* path) {
  DosResult r{false, 0};
  const DosPath resolved = m_.drive_c().Resolve(path);
  if (resolved.error) {
    r = Error(resolved.error);
  } else if (!resolved.exists) {
    r = Error(err::kFileNotFound);
  } else if (resolved.read_only) {
    r = Error(err::kAccessDenied);
  } else {
    struct stat st;
    const uint64_t size =
        stat(resolved.host_path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    if (unlink(resolved.host_path.c_str()) != 0) {
      r = Error(err::kAccessDenied);
    } else {
      m_.drive_c().Release(size);
      created_.erase(std::remove(created_.begin(), created_.end(), resolved.host_path),
                     created_.end());
    }
  }
  m_.TraceEvent("int")
      .Hex("int", 0x21)
      .Hex("ah", 0x41)
      .Str("path", path)
      .Bool("cf", r.error)
      .Hex("ax", r.value, 4);
  return r;
}

void Dos::CoalesceFree() {
  uint16_t seg = kFirstMcb;
  while (ValidMcb(seg)) {
    const uint32_t a = Paragraph(seg);
    if (m_.Read8(a) == 'Z') return;
    const uint16_t next = static_cast<uint16_t>(seg + 1 + m_.Read16(a + 3));
    if (!ValidMcb(next)) return;
    const uint32_t b = Paragraph(next);
    if (m_.Read16(a + 1) == 0 && m_.Read16(b + 1) == 0) {
      m_.Write16(a + 3, static_cast<uint16_t>(m_.Read16(a + 3) + 1 + m_.Read16(b + 3)));
      m_.Write8(a, m_.Read8(b));
      continue;
    }
    seg = next;
  }
}

DosAllocation Dos::AllocateMemory(uint16_t paragraphs) {
  CoalesceFree();
  DosAllocation r;
  uint16_t largest = 0;
  uint16_t seg = kFirstMcb;
  bool done = false;
  while (ValidMcb(seg)) {
    const uint32_t a = Paragraph(seg);
    const uint16_t size = m_.Read16(a + 3);
    const char kind = static_cast<char>(m_.Read8(a));
    if (m_.Read16(a + 1) == 0) {
      if (size >= paragraphs) {
        // First fit: the block is split, the rest stays free behind it.
        if (size > paragraphs) {
          WriteMcb(static_cast<uint16_t>(seg + 1 + paragraphs), kind, 0,
                   static_cast<uint16_t>(size - paragraphs - 1), nullptr);
          m_.Write8(a, 'M');
          m_.Write16(a + 3, paragraphs);
        }
        m_.Write16(a + 1, psp_);
        r = {false, static_cast<uint16_t>(seg + 1), 0};
        done = true;
        break;
      }
      if (size > largest) largest = size;
    }
    if (kind == 'Z') break;
    seg = static_cast<uint16_t>(seg + 1 + size);
  }
  if (!done) r = {true, err::kInsufficientMemory, largest};
  m_.TraceEvent("int")
      .Hex("int", 0x21)
      .Hex("ah", 0x48)
      .Hex("bx", paragraphs, 4)
      .Bool("cf", r.error)
      .Hex("ax", r.value, 4)
      .Hex("largest", r.largest, 4);
  return r;
}

DosResult Dos::FreeMemory(uint16_t segment) {
  DosResult r{false, 0};
  const uint16_t mcb = static_cast<uint16_t>(segment - 1);
  if (!ValidMcb(mcb)) {
    r = Error(err::kInvalidMemoryBlock);
  } else {
    m_.Write16(Paragraph(mcb) + 1, 0);
  }
  m_.TraceEvent("int")
      .Hex("int", 0x21)
      .Hex("ah", 0x49)
      .Hex("es", segment, 4)
      .Bool("cf", r.error)
      .Hex("ax", r.value, 4);
  return r;
}

DosAllocation Dos::ResizeMemory(uint16_t segment, uint16_t paragraphs) {
  DosAllocation r;
  const uint16_t mcb = static_cast<uint16_t>(segment - 1);
  if (!ValidMcb(mcb)) {
    r = {true, err::kInvalidMemoryBlock, 0};
  } else {
    CoalesceFree();
    const uint32_t a = Paragraph(mcb);
    const char kind = static_cast<char>(m_.Read8(a));
    const uint16_t size = m_.Read16(a + 3);
    uint32_t available = size;
    if (kind == 'M') {
      const uint16_t next = static_cast<uint16_t>(mcb + 1 + size);
      if (ValidMcb(next) && m_.Read16(Paragraph(next) + 1) == 0)
        available += 1u + m_.Read16(Paragraph(next) + 3);
    }
    if (paragraphs > available) {
      r = {true, err::kInsufficientMemory, static_cast<uint16_t>(available)};
    } else {
      // Take the free block behind into this one, then give back what is not wanted.
      char tail_kind = kind;
      if (available > size) {
        const uint16_t next = static_cast<uint16_t>(mcb + 1 + size);
        tail_kind = static_cast<char>(m_.Read8(Paragraph(next)));
      }
      if (paragraphs < available) {
        WriteMcb(static_cast<uint16_t>(mcb + 1 + paragraphs), tail_kind, 0,
                 static_cast<uint16_t>(available - paragraphs - 1), nullptr);
        m_.Write8(a, 'M');
      } else {
        m_.Write8(a, static_cast<uint8_t>(tail_kind));
      }
      m_.Write16(a + 3, paragraphs);
      r = {false, segment, 0};
    }
  }
  m_.TraceEvent("int")
      .Hex("int", 0x21)
      .Hex("ah", 0x4A)
      .Hex("es", segment, 4)
      .Hex("bx", paragraphs, 4)
      .Bool("cf", r.error)
      .Hex("ax", r.value, 4);
  return r;
}

platform::FarPtr Dos::GetVector(uint8_t vector) const {
  const platform::FarPtr p{m_.Read16(vector * 4u + 2), m_.Read16(vector * 4u)};
  m_.TraceEvent("int")
      .Hex("int", 0x21)
      .Hex("ah", 0x35)
      .Hex("al", vector)
      .Hex("es", p.segment, 4)
      .Hex("bx", p.offset, 4);
  return p;
}

void Dos::SetVector(uint8_t vector, platform::FarPtr handler) {
  m_.TraceEvent("int")
      .Hex("int", 0x21)
      .Hex("ah", 0x25)
      .Hex("al", vector)
      .Hex("ds", handler.segment, 4)
      .Hex("dx", handler.offset, 4);
  m_.Write16(vector * 4u, handler.offset);
  m_.Write16(vector * 4u + 2, handler.segment);
}

void Dos::RemoveFilesCreatedByProgram() {
  for (const std::string& path : created_) {
    struct stat st;
    // Only what is still the plain file the program made; nothing planted in its place.
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1)
      unlink(path.c_str());
  }
  created_.clear();
}

void Dos::ReleaseProgram() {
  for (int h = 0; h < kMaxHandles; ++h) {
    OpenFileEntry& f = files_[h];
    if (f.fd >= 0) close(f.fd);
    f = OpenFileEntry{};
  }
  // Every block the program owned goes back to DOS.
  uint16_t seg = kFirstMcb;
  while (ValidMcb(seg)) {
    const uint32_t a = Paragraph(seg);
    if (m_.Read16(a + 1) == psp_) m_.Write16(a + 1, 0);
    if (m_.Read8(a) == 'Z') break;
    seg = static_cast<uint16_t>(seg + 1 + m_.Read16(a + 3));
  }
  CoalesceFree();
}

}  // namespace pc
