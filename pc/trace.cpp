#include "pc/trace.h"

namespace pc {

bool Trace::Close() {
  if (out_) {
    if (std::ferror(out_)) failed_ = true;
    if (std::fclose(out_) != 0) failed_ = true;
  }
  out_ = nullptr;
  return !failed_;
}

void Trace::Emit(const std::string& line) {
  if (!out_) return;
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fputc('\n', out_);
}

std::string JsonEscape(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

TraceLine::TraceLine(Trace& trace, Nanoseconds now, uint64_t frame, std::string_view event)
    : trace_(trace), on_(trace.enabled()) {
  if (!on_) return;
  text_ = "{\"t_ns\":" + std::to_string(now) + ",\"frame\":" + std::to_string(frame) +
          ",\"ev\":\"" + std::string(event) + "\"";
}

TraceLine::~TraceLine() {
  if (!on_) return;
  text_ += "}";
  trace_.Emit(text_);
}

TraceLine& TraceLine::Hex(std::string_view key, uint32_t value, int digits) {
  if (!on_) return *this;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*X", digits, value);
  text_ += ",\"" + std::string(key) + "\":\"" + buf + "\"";
  return *this;
}

TraceLine& TraceLine::Num(std::string_view key, int64_t value) {
  if (!on_) return *this;
  text_ += ",\"" + std::string(key) + "\":" + std::to_string(value);
  return *this;
}

TraceLine& TraceLine::Str(std::string_view key, std::string_view value) {
  if (!on_) return *this;
  text_ += ",\"" + std::string(key) + "\":\"" + JsonEscape(value) + "\"";
  return *this;
}

TraceLine& TraceLine::Bool(std::string_view key, bool value) {
  if (!on_) return *this;
  text_ += ",\"" + std::string(key) + "\":" + (value ? "true" : "false");
  return *this;
}

}  // namespace pc
