#include "host/web/page_options.h"

#include <cctype>

namespace host {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
  return -1;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

std::string DecodeQueryComponent(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string Printable(std::string_view text, size_t max_bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < text.size() && i < max_bytes; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c >= 0x7F) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  if (text.size() > max_bytes) out += "...";
  return out;
}

bool ParseMoment(std::string_view text, uint64_t* frame) {
  const bool seconds = !text.empty() && (text.back() == 's' || text.back() == 'S');
  if (seconds) text.remove_suffix(1);
  uint64_t whole = 0, thousandths = 0;
  int digits = 0, decimals = -1;  // -1: no point seen
  for (const char c : text) {
    if (c == '.' && seconds && decimals < 0) {
      decimals = 0;
    } else if (c >= '0' && c <= '9') {
      if (decimals < 0) {
        whole = whole * 10 + uint64_t(c - '0');
        if (++digits > 12) return false;
      } else {
        if (++decimals > 3) return false;
        thousandths = thousandths * 10 + uint64_t(c - '0');
      }
    } else {
      return false;
    }
  }
  if (digits == 0 || decimals == 0) return false;
  for (int d = decimals < 0 ? 0 : decimals; d < 3; ++d) thousandths *= 10;
  uint64_t value = whole;
  if (seconds) {
    if (whole > kMaxStartFrame) return false;
    const uint64_t ms = whole * 1000 + thousandths;
    value = (ms * 35043 + 250'000) / 500'000;
  }
  if (value > kMaxStartFrame) return false;
  *frame = value;
  return true;
}

bool ParsePageQuery(std::string_view query, PageOptions* options, std::string* error) {
  if (query.size() > kMaxQueryBytes) {
    *error = "the address's query is " + std::to_string(query.size()) + " bytes; at most " +
             std::to_string(kMaxQueryBytes) + " are read";
    return false;
  }
  PageOptions parsed;
  parsed.profile.sound_cards = {pc::SoundCardConfig{pc::SoundCardKind::kUltraSound}};
  if (!query.empty() && query.front() == '?') query.remove_prefix(1);
  while (!query.empty()) {
    const size_t end = query.find('&');
    const std::string_view pair = query.substr(0, end);
    query = end == std::string_view::npos ? std::string_view{} : query.substr(end + 1);
    if (pair.empty()) continue;
    const size_t equals = pair.find('=');
    const std::string name = DecodeQueryComponent(pair.substr(0, equals));
    const std::string value = equals == std::string_view::npos
                                  ? std::string{}
                                  : DecodeQueryComponent(pair.substr(equals + 1));
    if (name == "card") {
      parsed.profile.sound_cards.clear();
      const std::string card_name = Lower(value);
      if (card_name == "none") continue;
      pc::SoundCardConfig card;
      if (card_name == "sb") {
        card.kind = pc::SoundCardKind::kSoundBlaster;
      } else if (card_name == "sbpro") {
        card.kind = pc::SoundCardKind::kSoundBlasterPro;
      } else if (card_name == "gus") {
        card.kind = pc::SoundCardKind::kUltraSound;
      } else {
        *error = "card: unknown card '" + Printable(value) + "' (none, sb, sbpro, gus)";
        return false;
      }
      parsed.profile.sound_cards.push_back(card);
    } else if (name == "keys") {
      parsed.keys = value;
    } else if (name == "autoplay") {
      const std::string v = Lower(value);
      parsed.autoplay = v.empty() || v == "1" || v == "true" || v == "yes";
    } else if (name == "t") {
      uint64_t frame = 0;
      if (!ParseMoment(value, &frame)) {
        *error = "t: '" + Printable(value) + "' is not a frame (t=1500) or a time in seconds " +
                 "(t=21.5s) up to ten hours";
        return false;
      }
      parsed.start_frame = static_cast<int64_t>(frame);
    } else if (name == "v") {
      parsed.version = Printable(value);
    } else if (name == "embed") {
      parsed.embed = true;
    } else if (name == "origin") {
      parsed.origins = value;
    } else {
      parsed.notices.push_back("unknown option '" + Printable(name) +
                               "' ignored (card, keys, autoplay, t, v, embed, origin)");
    }
  }
  if (!ParseKeyScript(parsed.keys, &parsed.script, error)) {
    *error = "keys: " + Printable(*error, 200);
    return false;
  }
  *options = std::move(parsed);
  return true;
}

}  // namespace host
