// The manual page of qvx-intro, written from the same option table that --help prints, so
// the two cannot drift apart. The build runs `qvx-intro --help-man` to make qvx-intro.1.
#pragma once

#include <string>

namespace CLI {
class App;
}

namespace host {

// Returns the page in man(7) roff: the options in the order and with the types and defaults
// of --help, and the options without a group (hidden from --help) left out.
std::string ManPage(const CLI::App& app, const std::string& version);

}  // namespace host
