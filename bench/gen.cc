// zolgen: writes a generated data file, or counts the records of a data file
// that hold given field texts by a plain scan (to check a search).
//
//   zolgen COUNT FILE [SEED]     COUNT records (at most 999990) into FILE
//   zolgen --count FILE KEY...   KEY as the search takes it: "2FEATH"
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "bench/datagen.h"

namespace {

int Usage() {
  std::cerr << "usage: zolgen COUNT FILE [SEED]\n       zolgen --count FILE KEY...\n";
  return 2;
}

int Count(int argc, char** argv) {
  std::ifstream in(argv[2], std::ios::binary);
  if (!in) {
    std::cerr << "zolgen: cannot open " << argv[2] << "\n";
    return 2;
  }
  const std::string data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<FieldText> wanted;
  for (int i = 3; i < argc; ++i) {
    const std::string key = argv[i];
    if (key.size() < 2 || key[0] < '1' || key[0] > '3') return Usage();
    std::string text = key.substr(1);
    if (text.size() < 3) text.resize(3, ' ');
    wanted.push_back({key[0] - '0', text});
  }
  std::cout << ScanMatches(data, wanted).size() << "\n";
  return 0;
}

int Generate(int argc, char** argv) {
  char* end = nullptr;
  const long count = std::strtol(argv[1], &end, 10);
  if (*end || count < 0 || count > GenMaxRecords) return Usage();
  const std::uint64_t seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1;
  const std::string data = GenerateData(std::int32_t(count), seed);
  std::ofstream out(argv[2], std::ios::binary);
  out.write(data.data(), std::streamsize(data.size()));
  if (!out.flush()) {
    std::cerr << "zolgen: cannot write " << argv[2] << "\n";
    return 2;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "--count") return Count(argc, argv);
  if (argc == 3 || argc == 4) return Generate(argc, argv);
  return Usage();
}
