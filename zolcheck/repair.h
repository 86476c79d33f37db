// Rebuilding a faulty zoldex from its data file with the key spec of its
// header, through the builder's own path: a temporary file beside the
// zoldex, renamed over it only once complete, so an interrupted or failed
// rebuild leaves the old zoldex as it was. The header's data file name is
// kept as it stands.
#pragma once

#include <string>

#include "zolcheck/check.h"

namespace zolcheck {

// "" once the zoldex is rebuilt, else why it was not touched. A failure of
// the build itself goes to the library's failure sink, as the builder's do.
std::string Rebuild(const CheckReport& report);

}  // namespace zolcheck
