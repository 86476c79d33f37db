// zolgen: writes a generated data file, or counts the records of a data file
// that hold given field texts by a plain scan (to check a search).
//
//   zolgen [--layout demo|wide] COUNT FILE [SEED]    COUNT records (at most
//                                                    999990) into FILE
//   zolgen [--layout demo|wide] --count FILE KEY...  KEY as zolfind takes it:
//                                                    "2feath", its text
//                                                    anywhere in the field
//
// The layout is the demonstration's unless named (see datagen.h).
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "bench/datagen.h"

namespace {

int Usage() {
  std::cerr << "usage: zolgen [--layout demo|wide] COUNT FILE [SEED]\n"
               "       zolgen [--layout demo|wide] --count FILE KEY...\n";
  return 2;
}

// argv[0] is the file, then the keys.
int Count(int argc, char** argv, GenLayout layout) {
  std::ifstream in(argv[0], std::ios::binary);
  if (!in) {
    std::cerr << "zolgen: cannot open " << argv[0] << "\n";
    return 2;
  }
  const std::string data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const char lastField = char('0' + ShapeOf(layout).fields.size());
  std::vector<FieldText> wanted;
  for (int i = 1; i < argc; ++i) {
    const std::string key = argv[i];
    if (key.size() < 2 || key[0] < '1' || key[0] > lastField) return Usage();
    wanted.push_back({key[0] - '0', key.substr(1)});
  }
  std::cout << ScanMatches(data, wanted, layout).size() << "\n";
  return 0;
}

// argv: COUNT FILE [SEED].
int Generate(int argc, char** argv, GenLayout layout) {
  char* end = nullptr;
  const long count = std::strtol(argv[0], &end, 10);
  if (*end || count < 0) return Usage();
  if (count > GenMaxRecords) {
    std::cerr << "zolgen: " << argv[0] << " records: a data file holds at most " << GenMaxRecords << "\n";
    return 2;
  }
  const std::uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
  const std::string data = GenerateData(std::int32_t(count), seed, layout);
  std::ofstream out(argv[1], std::ios::binary);
  out.write(data.data(), std::streamsize(data.size()));
  if (!out.flush()) {
    std::cerr << "zolgen: cannot write " << argv[1] << "\n";
    return 2;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  GenLayout layout = GenLayout::Demo;
  int at = 1;
  if (argc > 2 && std::string(argv[1]) == "--layout") {
    const std::string name = argv[2];
    if (name != "demo" && name != "wide") return Usage();
    layout = name == "wide" ? GenLayout::Wide : GenLayout::Demo;
    at = 3;
  }
  const int left = argc - at;
  if (left >= 3 && std::string(argv[at]) == "--count") return Count(left - 1, argv + at + 1, layout);
  if (left == 2 || left == 3) return Generate(left, argv + at, layout);
  return Usage();
}
