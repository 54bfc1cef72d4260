// The page's side of the web host: C entry points for page.js. Calls that run the machine
// (qvx_tick) switch fibers, which unwinds through the export, so they return nothing; the page
// reads the results with the getters after them.
#include <emscripten/emscripten.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "host/monitor.h"
#include "host/web/key_codes.h"
#include "host/web/page_options.h"
#include "host/web/web_session.h"
#include "pc/pc.h"

namespace {

// The hand-off file's directory, in the page's in-memory file system.
constexpr const char* kDriveC = "/drive-c";

host::WebSession* session = nullptr;
std::string error_text;
std::string text_buffer;  // the last string handed to the page
int frames_ticked = 0;
int picture_rect[4] = {};

const char* Hand(std::string text) {
  text_buffer = std::move(text);
  return text_buffer.c_str();
}

}  // namespace

extern "C" {

// Boots the machine with the options of the page's query string. 1 on success; otherwise
// qvx_error says why.
EMSCRIPTEN_KEEPALIVE int qvx_start(const char* query) {
  host::PageOptions options;
  if (!host::ParsePageQuery(query ? query : "", &options, &error_text)) return 0;
  mkdir(kDriveC, 0700);
  delete session;
  session = new host::WebSession;
  if (!session->Start(options, kDriveC, &error_text)) return 0;
  return 1;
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

// The keys as the machine received them, as JSON: [[frame, code, e0, release], ...].
EMSCRIPTEN_KEEPALIVE const char* qvx_keys_json() {
  std::string out = "[";
  if (session) {
    for (const host::ReceivedKey& k : session->received_keys()) {
      char item[64];
      std::snprintf(item, sizeof item, "%s[%llu,%u,%d,%d]", out.size() > 1 ? "," : "",
                    static_cast<unsigned long long>(k.frame), k.key.code, k.key.extended ? 1 : 0,
                    k.release ? 1 : 0);
      out += item;
    }
  }
  return Hand(out + "]");
}

}  // extern "C"
