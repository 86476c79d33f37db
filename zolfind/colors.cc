// zolfind's colours: see colors.h.
#include "zolfind/colors.h"

namespace {

// Every character must be a digit or ";", so "01;31" passes and "red" fails at its "r". An empty
// value passes too, and "ms=" therefore clears the match colour instead of keeping its default.
bool IsSgr(std::string_view value) { return value.find_first_not_of("0123456789;") == std::string_view::npos; }

void Take(Colors& colors, std::string_view name, std::string_view value) {
  if (!IsSgr(value)) return;
  const std::string sgr(value);
  if (name == "ms" || name == "mt") colors.match = sgr;
  if (name == "fn") colors.name = sgr;
  if (name == "ln") colors.number = sgr;
  if (name == "se") colors.separator = sgr;
}

}  // namespace

Colors ColorsFrom(const char* grepColors) {
  Colors colors;
  std::string_view rest = grepColors ? grepColors : "";
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string_view item = rest.substr(0, colon);
    // The last item has no colon after it: substr has then taken all that is left, and the whole
    // rest is dropped so that the loop ends.
    rest.remove_prefix(colon == std::string_view::npos ? rest.size() : colon + 1);
    const std::size_t equals = item.find('=');
    if (equals != std::string_view::npos) {
      Take(colors, item.substr(0, equals), item.substr(equals + 1));
    } else if (item == "ne") {
      colors.eraseLine = false;
    }
  }
  return colors;
}

void AppendColored(std::string& out, const Colors& colors, const std::string& sgr, std::string_view text) {
  // Empty text gets no sequences at all, so an uncoloured or empty part adds no stray escape bytes
  // to the line.
  if (sgr.empty() || text.empty()) {
    out.append(text);
    return;
  }
  const std::string_view erase = colors.eraseLine ? "\033[K" : "";
  out.append("\033[").append(sgr).append("m").append(erase);
  out.append(text);
  out.append("\033[m").append(erase);
}
