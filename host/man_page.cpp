/*
 * Assembles the manual page as one string of roff: a title and synopsis, fixed sections, and
 * between them lists made from the live option table and the exit code table. The fixed sections
 * are already roff and are appended as they stand, while descriptions, option names and the
 * version pass through the escaping helper first. Font changes are added around escaped text,
 * never before escaping, since their backslashes would then be printed.
 */
#include "host/man_page.h"

#include <CLI/CLI.hpp>

#include "host/exit_codes.h"

namespace host {
namespace {

// Escapes text for a roff line: backslashes, hyphens (which would become typographic
// dashes) and a leading dot or quote, which would make the line a request.
std::string Roff(const std::string& text) {
  // "--cpu" becomes "\-\-cpu". The test for a leading dot or quote can look at the result, because
  // the escapes themselves start with a backslash; it then puts the zero-width \& in front. Only
  // the start of the whole text is tested, so pass one line at a time.
  std::string out;
  for (char c : text) {
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

// This is raw roff, so edits must escape hyphens and backslashes by hand, and a line that starts
// with a dot is a request rather than text.
constexpr const char* kDescription = R"(.SH DESCRIPTION
.B qvx\-intro
runs the qVx intro, a 1993\-style DOS PC intro, on a virtual PC of its own: a
386 with VGA, keyboard, PC speaker, Sound Blaster, Sound Blaster Pro and
UltraSound. A text\-mode sound\-card menu rolls up over a DOS screen; then a
320\(mu200, 256\-colour show plays a logo, a typewriter text, channel level bars
and four\-channel module music.
.PP
Without options the intro opens in a window, with sound, in real time. In the
sound menu Up, Down and Enter pick a card and Esc cancels; during the show Esc or
Space ends it. Alt+Enter or F11 toggles fullscreen, Ctrl+F5 saves a screenshot,
Ctrl+F8 mutes, Pause pauses. While paused, Right and Left step one frame,
Shift+Right and Shift+Left one second, Ctrl+Right and Ctrl+Left ten seconds, and
Home goes to frame 0; the title shows the frame and its time.
.PP
With
.B \-\-headless
the machine runs without a window, deterministically and as fast as it can, and
writes pictures, sound, traces and snapshots as the options ask.
.B \-\-record
writes a video: the whole intro, played by itself, unless
.B \-\-keys
says otherwise.
)";

// Ends in "Besides:" because ManPage appends the host's own exit codes as a list right after it.
constexpr const char* kExitStatus = R"(.SH EXIT STATUS
The program's own return code: 0 after the show or after Esc in the menu, 255
after a fatal error (such as a processor or display the intro does not run on).
Besides:
)";

// Opens with a section heading, which also closes the list of exit codes appended just before it.
constexpr const char* kAfterOptions = R"(.SH ENVIRONMENT
.TP
.B XDG_STATE_HOME\fR, \fBHOME
where drive C: lives by default (see FILES).
.TP
.B XDG_VIDEOS_DIR
where Ctrl+F5, Ctrl+F6 and Ctrl+F7 put their files unless \-\-capture\-dir names a
folder (\fI~/Videos/qvx\-intro\fR without it).
.TP
.B DISPLAY\fR, \fBWAYLAND_DISPLAY
the window needs one of them.
.TP
.B TMPDIR
where a run whose default drive C: another run holds gets a private one for its
own time. (The recorder keeps its temporary picture and sound beside the video.)
.SH FILES
.TP
.I $XDG_STATE_HOME/qvx\-intro/drive\-c
the host directory behind drive C: unless \-\-drive\-c names another
(\fI~/.local/state/qvx\-intro/drive\-c\fR without XDG_STATE_HOME); made with
mode 0700. One run at a time holds it: a second run gets a private drive in
TMPDIR and says so, unless \-\-drive\-c named the one in use, which ends it with 2. The intro writes its temporary module file there and removes it at
the end.
.SH EXAMPLES
.TP
.B qvx\-intro \-\-record intro.mp4
the whole intro as H.264 and AAC video.
.TP
.B qvx\-intro \-\-headless \-\-keys \(dq20:enter 900:space\(dq \-\-wav intro.wav \-\-screenshot 320:logo.png
Enter on the first entry of the sound menu, Space in the first pause of the
show; the sound as WAV and frame 320 as PNG.
.SH SEE ALSO
.BR ffmpeg (1),
which the recorder runs.
)";

}  // namespace

std::string ManPage(const CLI::App& app, const std::string& version) {
  // The same formatter that writes --help writes each option's names, value and description.
  const auto formatter = std::dynamic_pointer_cast<CLI::Formatter>(app.get_formatter());
  // The make_option_* calls below belong to the concrete Formatter class, so an app with another
  // kind of formatter yields an empty page.
  if (!formatter) return "";
  std::string summary = app.get_description();
  const size_t colon = summary.find(": ");
  // The NAME line already prints the program's name, so the part up to ": " is dropped:
  // "qvx-intro: the qVx intro on..." leaves "the qVx intro on...". A description without a colon
  // is used whole.
  if (colon != std::string::npos) summary = summary.substr(colon + 2);

  std::string page;
  page += ".TH QVX\\-INTRO 1 \"\" \"qvx\\-intro " + Roff(version) + "\" \"User Commands\"\n";
  page += ".SH NAME\nqvx\\-intro \\- " + Roff(summary) + "\n";
  page += ".SH SYNOPSIS\n.B qvx\\-intro\n[\\fIOPTIONS\\fR]\n";
  page += kDescription;
  page += ".SH OPTIONS\n";
  for (const CLI::Option* option : app.get_options()) {
    // An empty group is how ParseOptions hides --help-man, so that option is skipped here too.
    if (option->get_group().empty()) continue;
    // The `false` says that the option is not a positional argument. The name is set in bold and
    // the font then returns to roman, so that the value after it can take italics.
    page += ".TP\n\\fB" + Roff(formatter->make_option_name(option, false)) + "\\fR";
    const std::string value = formatter->make_option_opts(option);
    if (!value.empty()) page += "\\fI" + Roff(value) + "\\fR";
    page += "\n" + Roff(formatter->make_option_desc(option)) + "\n";
  }
  page += kExitStatus;
  for (const ExitCode& exit : kHostExitCodeTable) {
    // The signal entry stands for a range of codes, the base plus the signal's number, so it is
    // printed with "+ N" while the others show a single number.
    const std::string code = exit.code == kExitSignalBase ? std::to_string(exit.code) + " + N"
                                                          : std::to_string(exit.code);
    page += ".TP\n.B " + code + "\n" + Roff(exit.when) + "\n";
  }
  page += kAfterOptions;
  return page;
}

}  // namespace host
