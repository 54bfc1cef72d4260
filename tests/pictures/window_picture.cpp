// window-picture: the window's picture of one frame, as the window paints it, into a PNG. The
// docs' pictures of the window come from here (scripts/docs-pictures), so that they are made
// by the build and can be checked against it, where a screen grab of a real window would
// depend on when it was taken.
//
//   window-picture FRAME SCALE sharp|crt OUT.png [qvx-intro options...]
//
// Runs the intro headless with the options (--keys, --card, ...) to FRAME and paints that
// frame as the window at --scale SCALE with --aspect 4:3 does: a (SCALE * 1600 / 3) x
// (SCALE * 400) screen, the monitor's 4:3 face filling it.
#include <cstdio>
#include <string>
#include <vector>

#include "host/headless/session.h"
#include "host/image_files.h"
#include "host/monitor.h"
#include "host/options.h"

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: window-picture FRAME SCALE sharp|crt OUT.png [options...]\n");
    return 2;
  }
  const uint64_t frame = std::stoull(argv[1]);
  const int scale = std::stoi(argv[2]);
  const std::string look = argv[3], out = argv[4];
  std::vector<char*> args = {argv[0]};
  for (int i = 5; i < argc; ++i) args.push_back(argv[i]);
  host::HostOptions options;
  std::string message;
  if (host::ParseOptions(static_cast<int>(args.size()), args.data(), &options, &message) !=
      host::ParseResult::kRun) {
    std::fprintf(stderr, "window-picture: %s\n", message.c_str());
    return 2;
  }
  options.headless = true;
  options.max_frames = frame + 1;

  const int width = (scale * 1600 + 1) / 3, height = scale * 400;  // as the window sizes itself
  host::MonitorPainter painter;
  painter.Reset(width, height, look == "crt" ? host::Look::kCrt : host::Look::kSharp);
  bool painted = false;
  host::HeadlessSession session(options);
  session.on_frame = [&](pc::Machine& m, uint64_t at) {
    if (at != frame) return;
    pc::Frame picture;
    m.vga().ScanOut(&picture);
    const host::Rect screen = host::FitAspect(width, height, 4, 3);
    const host::Rect where = host::PictureOnMonitor(picture, screen.width, screen.height);
    painter.Paint(picture, {screen.x + where.x, screen.y + where.y, where.width, where.height});
    painted = true;
  };
  session.Run();
  if (!painted) {
    std::fprintf(stderr, "window-picture: the run ended before frame %llu: %s\n",
                 static_cast<unsigned long long>(frame), session.error().c_str());
    return 1;
  }
  if (!host::WritePng(out, width, height, painter.pixels())) {
    std::fprintf(stderr, "window-picture: cannot write %s\n", out.c_str());
    return 1;
  }
  return 0;
}
