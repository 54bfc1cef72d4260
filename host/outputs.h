// The files a run writes, checked before it starts, so that a path that cannot take them ends
// the host at once (exit 2) instead of after the run.
#pragma once

#include <string>
#include <string_view>

#include "host/options.h"

namespace host {

// Checks --wav, --trace, --stdout, --screenshot, --snapshot and --record: each file's folder
// exists and takes files, no file is a folder, and no two outputs name one file (or one
// snapshot folder), /dev/null excepted; snapshot folders are made (with their parents) when
// missing. False, with one line naming the file in `message`, when one fails.
bool CheckOutputs(const HostOptions& options, std::string* message);

// `path` is the host's own standard output (/dev/stdout, or the file or pipe it goes to): the
// program's echoed output then goes to stderr, so as not to mix into the file.
bool IsHostStdout(const std::string& path);

// Writes `bytes` as the whole of the file at `path`: 0, or the errno of the step that failed
// (opening, writing, flushing or closing).
int WriteWholeFile(const std::string& path, std::string_view bytes);

// Makes `path` and its missing parents as folders; false when that fails.
bool MakeFolders(const std::string& path);

}  // namespace host
