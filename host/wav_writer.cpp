#include "host/wav_writer.h"

#include <algorithm>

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
  std::fwrite("RIFF", 1, 4, file_);
  Put32(file_, 36);
  std::fwrite("WAVEfmt ", 1, 8, file_);
  Put32(file_, 16);
  Put16(file_, 1);
  Put16(file_, 2);
  Put32(file_, rate_hz);
  Put32(file_, rate_hz * 4);
  Put16(file_, 4);
  Put16(file_, 16);
  std::fwrite("data", 1, 4, file_);
  Put32(file_, 0);
  header_bytes_ = 0;
  failed_ = false;
  seekable_ = std::ftell(file_) == 44;
  if (std::fflush(file_) != 0 || std::ferror(file_)) {
    std::fclose(file_);
    file_ = nullptr;
    return false;
  }
  return true;
}

// One write for the whole block, its samples little-endian whatever the host's order.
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

}  // namespace host
