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

}  // namespace

std::string DecodeQueryComponent(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
               HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

bool ParsePageQuery(std::string_view query, PageOptions* options, std::string* error) {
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
      if (value == "none") continue;
      pc::SoundCardConfig card;
      if (value == "sb") {
        card.kind = pc::SoundCardKind::kSoundBlaster;
      } else if (value == "sbpro") {
        card.kind = pc::SoundCardKind::kSoundBlasterPro;
      } else if (value == "gus") {
        card.kind = pc::SoundCardKind::kUltraSound;
      } else {
        *error = "card: unknown card '" + value + "' (none, sb, sbpro, gus)";
        return false;
      }
      parsed.profile.sound_cards.push_back(card);
    } else if (name == "keys") {
      parsed.keys = value;
    } else if (name == "autoplay") {
      parsed.autoplay = value.empty() || value == "1" || value == "true" || value == "yes";
    }
  }
  *options = std::move(parsed);
  return true;
}

}  // namespace host
