// The WAV files a host writes: 16-bit stereo PCM as the sound comes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace host {

// A WAV file written as the sound comes: 16-bit stereo PCM. Its header is kept valid while it
// grows (brought up to date at least once a second of sound, and at Close), so that a run cut
// short still leaves a file that players read in full. Into a pipe or a device the header
// gives kStreamedSize for both sizes, as streamed WAV has it: read to the end of the stream.
class WavWriter {
 public:
  static constexpr uint32_t kStreamedSize = 0xFFFFFFFF;

  // False when the file cannot be made or its header not written.
  bool Open(const std::string& path, uint32_t rate_hz);
  void Append(const std::vector<int16_t>& stereo);
  // False when any write failed or the file would not close. A file that failed keeps what
  // reached the disk, with a header that says so; frames() then counts that.
  bool Close();
  ~WavWriter() { Close(); }
  uint64_t frames() const { return bytes_ / 4; }
  // True once a write failed (a full disk, a closed pipe).
  bool failed() const { return failed_ || (file_ && std::ferror(file_)); }

 private:
  void UpdateHeader();
  void KeepWhatIsOnDisk();

  std::FILE* file_ = nullptr;
  uint32_t rate_hz_ = 0;
  uint64_t bytes_ = 0;
  static constexpr size_t kBufferBytes = 1024 * 1024;
  std::vector<char> buffer_;    // the file's stdio buffer, while it is open
  std::vector<uint8_t> block_;  // the block being written, as file bytes (big-endian hosts)
  uint64_t header_bytes_ = 0;   // the data size that the header last gave
  bool seekable_ = false;       // a pipe keeps the header it started with
  bool failed_ = false;
};

}  // namespace host
