// Rebuilding a faulty zoldex (or a sound one whose stale bits its caller
// finds too many) from its data file with the key spec of its header,
// through the library's build, the builder's own path: a new file beside the
// zoldex put in its place whole only once complete (console/replacement.h),
// so an interrupted or failed rebuild leaves the old zoldex as it was. The
// header's data file name is kept as it stands.
#pragma once

#include <string>

#include "zolcheck/check.h"

namespace zolcheck {

// "" once the zoldex is rebuilt, else the line that says why it was not
// touched: "cannot repair: " and the reason when no rebuild began, the
// numbered failure's text when the build failed. The records read so far
// go to `progress` as the build reads them (done, total). Failures of the
// library under the build go to its failure sink.
std::string Rebuild(const CheckReport& report, const Progress& progress = {});

}  // namespace zolcheck
