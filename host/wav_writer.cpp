#include "host/wav_writer.h"

#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>

namespace host {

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
  // A frame's sound is 2.5 KiB: collected into writes of kBufferBytes, not one call a frame.
  buffer_.resize(kBufferBytes);
  std::setvbuf(file_, buffer_.data(), _IOFBF, buffer_.size());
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

// One write for the whole block, its samples little-endian whatever the host's order: on a
// little-endian host the samples are already the file's bytes.
void WavWriter::Append(const std::vector<int16_t>& stereo) {
  if (!file_ || stereo.empty()) return;
  const size_t size = stereo.size() * 2;
  const void* bytes = stereo.data();
  if constexpr (std::endian::native != std::endian::little) {
    block_.resize(size);
    for (size_t i = 0; i < stereo.size(); ++i) {
      const auto s = static_cast<uint16_t>(stereo[i]);
      block_[2 * i] = static_cast<uint8_t>(s);
      block_[2 * i + 1] = static_cast<uint8_t>(s >> 8);
    }
    bytes = block_.data();
  }
  if (std::fwrite(bytes, 1, size, file_) != size) failed_ = true;
  bytes_ += size;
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

// After a failed write (a full disk): what could not be written stays out, and the header
// gives what the disk holds, in whole frames, so that the file keeps all of that and no more.
void WavWriter::KeepWhatIsOnDisk() {
  __fpurge(file_);
  const int fd = fileno(file_);
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size < 44) return;
  const uint64_t data = std::min<uint64_t>(uint64_t(st.st_size - 44) & ~uint64_t{3}, 0xFFFFFFF0u);
  if (ftruncate(fd, static_cast<off_t>(44 + data)) != 0) return;
  auto le32 = [](uint64_t v, uint8_t* b) {
    for (int i = 0; i < 4; ++i) b[i] = uint8_t(v >> (8 * i));
  };
  uint8_t riff[4], size[4];
  le32(36 + data, riff);
  le32(data, size);
  if (pwrite(fd, riff, 4, 4) == 4 && pwrite(fd, size, 4, 40) == 4) bytes_ = data;
}

bool WavWriter::Close() {
  if (!file_) return !failed_;
  UpdateHeader();
  if (std::ferror(file_)) failed_ = true;
  if (failed_ && seekable_) KeepWhatIsOnDisk();
  if (std::fclose(file_) != 0) failed_ = true;
  file_ = nullptr;
  return !failed_;
}

}  // namespace host
