// The probes of a query's keys: each key's field within a record and its
// text, folded for the case-blind comparison.
#include "zolunit/confirm.h"

#include <algorithm>

#include "console/conunit.h"

namespace zolunit {

Probes ProbesOf(const Query& q, const ZolHandle& h) {
  Probes p;
  for (int i = 0; i < q.keyCount; ++i) {
    const int f = q.keyField[static_cast<std::size_t>(i)][0] - '0';
    const int start = h.FieldStart[f - 1];
    const int end = std::min<int>(h.FieldEnd[f - 1], MaxRecLen);
    Probe& k = p.keys[static_cast<std::size_t>(p.count++)];
    const std::string_view text = q.keyText[static_cast<std::size_t>(i)].view();
    k.size = static_cast<int>(text.size());
    for (std::size_t n = 0; n < text.size(); ++n) {
      const auto c = static_cast<std::uint8_t>(text[n]);
      k.fold[n] = (c >= 'A' && c <= 'Z') ? 0x20 : 0;
      k.folded[n] = c | k.fold[n];
    }
    if (start < 1) continue;
    k.from = start - 1;
    k.length = std::clamp(end - start + 1, 0, static_cast<int>(console::String::MaxLength));
    p.reach = std::max(p.reach, k.from + k.length);
  }
  return p;
}

}  // namespace zolunit
