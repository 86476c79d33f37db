// A program of its own that searches a zoldex through the library: the
// records matching one key, first to last, each as a line.
//   search ZOLDEX KEY      e.g.  search data/DATA.ZOL 2feath
#include <cstdio>
#include <vector>

#include "zolunit/zolunit.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: search ZOLDEX KEY\n");
    return 2;
  }
  zolunit::ZolHandle h;
  const zolunit::SearchOpening opened = zolunit::OpenForSearch(h, argv[1]);
  if (!opened) {
    std::fprintf(stderr, "search: %s\n", opened.message.c_str());
    return 2;
  }
  h.Keys[0] = argv[2];  // a zol field digit and the text sought there
  std::vector<std::uint8_t> record(std::size_t(h.RecLen));
  for (zolunit::Read(h); h.Found == "Y"; zolunit::ReadKG(h)) {
    const auto got = h.DataFile.ReadFrom(h.RecPos, record);
    std::printf("%.*s\n", int(got - 2), reinterpret_cast<const char*>(record.data()));
  }
  zolunit::CloseFiles(h);
  return 0;
}
