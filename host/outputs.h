// The files a run writes, checked before it starts, so that a path that cannot take them ends
// the host at once (exit 2) instead of after the run.
#pragma once

#include <string>

#include "host/options.h"

namespace host {

// Checks --wav, --trace, --stdout, --screenshot, --snapshot and --record: each file's folder
// exists and takes files, and no file is a folder; snapshot folders are made (with their
// parents) when missing. False, with one line naming the file in `message`, when one fails.
bool CheckOutputs(const HostOptions& options, std::string* message);

// Makes `path` and its missing parents as folders; false when that fails.
bool MakeFolders(const std::string& path);

}  // namespace host
