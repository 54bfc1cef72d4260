// The page's side of the web host: C entry points for page.js. Calls that run the machine
// (qvx_tick) switch fibers, which unwinds through the export, so they return nothing; the page
// reads the results with the getters after them.
#include <emscripten/emscripten.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "host/monitor.h"
#include "host/web/key_codes.h"
#include "host/web/page_options.h"
#include "host/web/web_session.h"
#include "intro/intro.h"
#include "pc/pc.h"

namespace {

// The hand-off file's directory, in the page's in-memory file system.
constexpr const char* kDriveC = "/drive-c";

host::WebSession* session = nullptr;
host::PageOptions page_options;
std::string error_text;
bool seek_ok = true;
std::string text_buffer;  // the last string handed to the page
int frames_ticked = 0;
int picture_rect[4] = {};

const char* Hand(std::string text) {
  text_buffer = std::move(text);
  return text_buffer.c_str();
}

}  // namespace

extern "C" {

// Reads the page's query string, `length` bytes at `query` (the page hands it over on the
// heap, never on the stack, and refuses one over kMaxQueryBytes itself). 1 on success;
// otherwise qvx_error says why.
EMSCRIPTEN_KEEPALIVE int qvx_options(const char* query, int length) {
  const std::string_view text =
      query && length > 0 ? std::string_view(query, size_t(length)) : std::string_view{};
  return host::ParsePageQuery(text, &page_options, &error_text) ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE double qvx_max_query_bytes() {
  return double(host::kMaxQueryBytes);
}

// What the query asked for besides the machine.
EMSCRIPTEN_KEEPALIVE const char* qvx_notices() {
  std::string out;
  for (const std::string& n : page_options.notices) out += (out.empty() ? "" : "\n") + n;
  return Hand(out);
}
EMSCRIPTEN_KEEPALIVE double qvx_start_frame() {
  return double(page_options.start_frame);
}
EMSCRIPTEN_KEEPALIVE const char* qvx_link_version() {
  return Hand(page_options.version);
}
EMSCRIPTEN_KEEPALIVE int qvx_embed() {
  return page_options.embed ? 1 : 0;
}
EMSCRIPTEN_KEEPALIVE const char* qvx_origins() {
  return Hand(host::Printable(page_options.origins, 4096));
}
EMSCRIPTEN_KEEPALIVE const char* qvx_card_name() {
  if (page_options.profile.sound_cards.empty()) return "none";
  switch (page_options.profile.sound_cards.front().kind) {
    case pc::SoundCardKind::kSoundBlaster:
      return "sb";
    case pc::SoundCardKind::kSoundBlasterPro:
      return "sbpro";
    default:
      return "gus";
  }
}
EMSCRIPTEN_KEEPALIVE int qvx_autoplay() {
  return page_options.autoplay ? 1 : 0;
}

// Boots the machine with the options qvx_options read. 1 on success; otherwise qvx_error
// says why.
EMSCRIPTEN_KEEPALIVE int qvx_start() {
  mkdir(kDriveC, 0700);
  delete session;
  session = new host::WebSession;
  if (!session->Start(page_options, kDriveC, &error_text)) return 0;
  return 1;
}

// Goes to `frame` (see WebSession::Seek); qvx_seek_ok says whether it could.
EMSCRIPTEN_KEEPALIVE void qvx_seek(double frame) {
  if (!session) return;
  seek_ok = session->Seek(static_cast<uint64_t>(frame < 0 ? 0 : frame), &error_text);
}
EMSCRIPTEN_KEEPALIVE int qvx_seek_ok() {
  return seek_ok ? 1 : 0;
}
EMSCRIPTEN_KEEPALIVE void qvx_resync() {
  if (session) session->Resync();
}

EMSCRIPTEN_KEEPALIVE const char* qvx_error() {
  return error_text.c_str();
}

// Runs the frames due by `wall_ms`; `audio_queued_s` < 0 while no sound plays.
EMSCRIPTEN_KEEPALIVE void qvx_tick(double wall_ms, double audio_queued_s) {
  if (!session) return;
  frames_ticked = session->Tick(static_cast<int64_t>(wall_ms * 1e6), audio_queued_s);
}

EMSCRIPTEN_KEEPALIVE int qvx_frames_ticked() {
  return frames_ticked;
}

EMSCRIPTEN_KEEPALIVE void qvx_key(const char* code, int down) {
  if (!session) return;
  const int usage = host::UsageForCode(code ? code : "");
  if (usage < 0) return;
  if (down) {
    session->KeyDown(usage);
  } else {
    session->KeyUp(usage);
  }
}

EMSCRIPTEN_KEEPALIVE void qvx_focus(int gained) {
  if (!session) return;
  if (gained) {
    session->FocusGained();
  } else {
    session->FocusLost();
  }
}

EMSCRIPTEN_KEEPALIVE void qvx_tap() {
  if (session) session->Tap();
}

// The newest picture.
EMSCRIPTEN_KEEPALIVE const uint8_t* qvx_rgba() {
  return session ? session->rgba().data() : nullptr;
}
EMSCRIPTEN_KEEPALIVE double qvx_picture_version() {
  return session ? double(session->picture_version()) : 0;
}
EMSCRIPTEN_KEEPALIVE int qvx_width() {
  return session ? session->frame().width : 0;
}
EMSCRIPTEN_KEEPALIVE int qvx_height() {
  return session ? session->frame().height : 0;
}
EMSCRIPTEN_KEEPALIVE double qvx_shown_frame() {
  return session ? double(session->frame().number) : 0;
}
EMSCRIPTEN_KEEPALIVE int qvx_text_mode() {
  return session ? session->frame().text_mode : 1;
}

// Where the picture lands on a monitor face of `screen_w` x `screen_h`: x, y, width, height.
EMSCRIPTEN_KEEPALIVE const int* qvx_picture_rect(int screen_w, int screen_h) {
  if (!session) return picture_rect;
  const host::Rect r = host::PictureOnMonitor(session->frame(), screen_w, screen_h);
  picture_rect[0] = r.x;
  picture_rect[1] = r.y;
  picture_rect[2] = r.width;
  picture_rect[3] = r.height;
  return picture_rect;
}

// The sound made since the last qvx_audio_clear: int16 stereo, qvx_audio_count values.
EMSCRIPTEN_KEEPALIVE const int16_t* qvx_audio() {
  return session ? session->audio().data() : nullptr;
}
EMSCRIPTEN_KEEPALIVE int qvx_audio_count() {
  return session ? static_cast<int>(session->audio().size()) : 0;
}
EMSCRIPTEN_KEEPALIVE void qvx_audio_clear() {
  if (session) session->audio().clear();
}
EMSCRIPTEN_KEEPALIVE int qvx_audio_rate() {
  return static_cast<int>(pc::kAudioRateHz);
}

// The machine.
EMSCRIPTEN_KEEPALIVE double qvx_frame() {
  return session ? double(session->machine().frame()) : 0;
}
EMSCRIPTEN_KEEPALIVE int qvx_ended() {
  return session ? session->machine().program_ended() : 0;
}
EMSCRIPTEN_KEEPALIVE int qvx_exit_code() {
  return session ? session->machine().exit_code() : 0;
}
EMSCRIPTEN_KEEPALIVE const char* qvx_stdout() {
  return Hand(session ? pc::Cp437ToUtf8(session->machine().stdout_bytes(), true) : "");
}
EMSCRIPTEN_KEEPALIVE double qvx_handoff_max_bytes() {
  return session ? double(session->handoff_max_bytes()) : 0;
}
EMSCRIPTEN_KEEPALIVE int qvx_handoff_present() {
  return session ? session->handoff_present() : 0;
}

// The keys as the machine received them from the `from`th on, as JSON:
// [[frame, code, e0, release], ...]. The page keeps the list and asks only for the new ones;
// qvx_keys_generation moves when the list starts again (a seek).
EMSCRIPTEN_KEEPALIVE double qvx_keys_generation() {
  return session ? double(session->keys_generation()) : 0;
}
EMSCRIPTEN_KEEPALIVE int qvx_keys_count() {
  return session ? static_cast<int>(session->received_count()) : 0;
}
EMSCRIPTEN_KEEPALIVE const char* qvx_keys_json(int from) {
  std::string out = "[";
  if (session) {
    for (const host::ReceivedKey& k : session->received_keys(from < 0 ? 0 : size_t(from))) {
      char item[64];
      std::snprintf(item, sizeof item, "%s[%llu,%u,%d,%d]", out.size() > 1 ? "," : "",
                    static_cast<unsigned long long>(k.frame), k.key.code, k.key.extended ? 1 : 0,
                    k.release ? 1 : 0);
      out += item;
    }
  }
  return Hand(out + "]");
}

// The session's keys as a key script, for a link.
EMSCRIPTEN_KEEPALIVE const char* qvx_link_keys() {
  return Hand(session ? session->LinkKeyScript() : "");
}
// The timeline's keyframes: whether seeks use them (off: every seek back replays from a fresh
// boot, as the bench's straight runs do), how many are kept, the memory they hold, and whether
// the last seek started from one.
EMSCRIPTEN_KEEPALIVE int qvx_keyframes_enabled() {
  return session && session->keyframes_enabled() ? 1 : 0;
}
EMSCRIPTEN_KEEPALIVE void qvx_set_keyframes_enabled(int on) {
  if (session) session->set_keyframes_enabled(on != 0);
}
EMSCRIPTEN_KEEPALIVE double qvx_keyframe_count() {
  return session ? double(session->keyframe_count()) : 0;
}
EMSCRIPTEN_KEEPALIVE double qvx_keyframe_bytes() {
  return session ? double(session->keyframe_bytes()) : 0;
}
EMSCRIPTEN_KEEPALIVE int qvx_last_seek_from_keyframe() {
  return session && session->last_seek_from_keyframe() ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE double qvx_furthest_frame() {
  return session ? double(session->furthest_frame()) : 0;
}
EMSCRIPTEN_KEEPALIVE double qvx_log_size() {
  return session ? double(session->key_log().size()) : 0;
}

// The chapters of the session so far, as JSON: [[name, frame], ...], in frame order. The
// typewriter's pages come from the show's timing once the show has started; they repeat until
// the key that ends the show.
EMSCRIPTEN_KEEPALIVE const char* qvx_chapters_json() {
  std::string out = "[[\"DOS screen\",0],[\"panel\",1]";
  auto add = [&](const std::string& name, uint64_t frame) {
    out += ",[\"" + name + "\"," + std::to_string(frame) + "]";
  };
  if (session && session->reveal_frame() > 0) {
    const uint64_t reveal = session->reveal_frame();
    constexpr uint64_t kSlideFrames = 80;
    if (reveal > kSlideFrames + 1) add("slide", reveal - kSlideFrames);
    add("reveal", reveal);
    uint32_t starts[16] = {}, cycle = 0;
    const uint32_t pages = intro::ShowPageStarts(starts, 16, &cycle);
    const uint64_t wipe = session->wipe_frame();
    const uint64_t until =
        wipe ? wipe
             : std::max<uint64_t>(session->furthest_frame(), reveal + intro::kRevealFrames + cycle);
    for (uint64_t loop = 0; cycle > 0 && loop < 64; ++loop) {
      bool any = false;
      for (uint32_t p = 0; p < pages && p < 16; ++p) {
        const uint64_t at = reveal + starts[p] + loop * cycle;
        if (at >= until) break;
        add("page " + std::to_string(p + 1), at);
        any = true;
      }
      if (!any) break;
    }
    if (wipe) add("wipe", wipe);
  }
  if (session && session->end_frame() > 0) add("sign-off", session->end_frame());
  return Hand(out + "]");
}

}  // extern "C"
