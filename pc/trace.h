// The machine's trace: JSON Lines, one event a line, with virtual time and frame number.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "pc/types.h"

namespace pc {

class Trace {
 public:
  // Takes ownership of the stream; nullptr turns tracing off.
  void Open(std::FILE* out) {
    out_ = out;
    failed_ = false;
  }
  // Returns false when a line could not be written or the stream would not close.
  bool Close();
  bool enabled() const { return out_ != nullptr; }
  // True once a write failed (a full disk, a closed pipe).
  bool failed() const { return failed_ || (out_ && std::ferror(out_)); }
  void Emit(const std::string& line);

 private:
  std::FILE* out_ = nullptr;
  bool failed_ = false;
};

// Builds one trace line; it is written when the builder goes out of scope.
class TraceLine {
 public:
  TraceLine(Trace& trace, Nanoseconds now, uint64_t frame, std::string_view event);
  ~TraceLine();
  TraceLine(const TraceLine&) = delete;
  TraceLine& operator=(const TraceLine&) = delete;

  TraceLine& Hex(std::string_view key, uint32_t value, int digits = 2);
  TraceLine& Num(std::string_view key, int64_t value);
  TraceLine& Str(std::string_view key, std::string_view value);
  TraceLine& Bool(std::string_view key, bool value);

 private:
  Trace& trace_;
  bool on_;
  std::string text_;
};

std::string JsonEscape(std::string_view text);

}  // namespace pc
