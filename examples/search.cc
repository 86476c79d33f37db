// A program of its own that searches a zoldex through the library: the
// records matching one key, first to last, each as a line.
//   search ZOLDEX KEY      e.g.  search data/DATA.ZOL 2feath
#include <cstdio>
#include <cstdlib>

#include "zolunit/zolunit.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: search ZOLDEX KEY\n");
    return 2;
  }
  // A damaged file ends the program through Crash; here as one plain line.
  zolunit::SetFailureSink([](std::int16_t code, std::string_view text) {
    std::fprintf(stderr, "search: %s\n", zolunit::FailureText(code, text).c_str());
    std::exit(2);
  });
  zolunit::ZolHandle h;
  const zolunit::SearchOpening opened = zolunit::OpenForSearch(h, argv[1]);
  if (!opened) {
    std::fprintf(stderr, "search: %s\n", opened.message.c_str());
    return 2;
  }
  h.Keys[0] = argv[2];  // a zol field digit and the text sought there
  for (zolunit::Read(h); h.Found == "Y"; zolunit::ReadKG(h)) {
    const auto record = zolunit::FoundRecord(h);  // as confirmed, CR LF included
    std::printf("%.*s\n", int(record.size() - 2), reinterpret_cast<const char*>(record.data()));
  }
  zolunit::CloseFiles(h);
  return 0;
}
