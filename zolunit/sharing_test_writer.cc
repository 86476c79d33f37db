// sharing_test_writer: a program for the tests only (built with them, never
// installed). It rewrites records of a zoldex's data file and indexes each
// with IndexRecord, as a program sharing the zoldex with others does.
//
//   sharing_test_writer ZOLDEX FIRST STEP COUNT TEXT
//
// It opens ZOLDEX and its data file and prints "open INODE", the zoldex
// file's inode; then it waits for a line (or the end) on standard input, so
// that a test can let several writers go at once. Then, for the records
// FIRST, FIRST + STEP, ... (COUNT of them, numbered from 1), it writes TEXT,
// blank-filled or cut to the record's text, with CR LF at the record's place
// through a channel of its own, and calls IndexRecord. At the end it prints
// "done INODE", the inode of the zoldex file its handle then holds, and exits
// with 0. A failure the library reports goes to standard error (exit 1).
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <span>
#include <string>

#include "console/console.h"
#include "console/program.h"
#include "zolunit/zolunit.h"

using console::File;
using zolunit::ZolHandle;

namespace {

[[noreturn]] void ReportFailure(std::int16_t code, std::string_view text) {
  std::cerr << "sharing_test_writer: error " << code << ": " << zolunit::FailureText(code, text) << '\n';
  console::EndProgram(1);
}

long InodeOf(const File& file) {
  struct stat info {};
  return ::fstat(file.Descriptor(), &info) == 0 ? static_cast<long>(info.st_ino) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::cerr << "usage: sharing_test_writer ZOLDEX FIRST STEP COUNT TEXT\n";
    return 2;
  }
  console::UsePresenter(console::SilentPresenter());
  zolunit::SetFailureSink(ReportFailure);
  const std::int64_t first = std::stoll(argv[2]), step = std::stoll(argv[3]), count = std::stoll(argv[4]);
  ZolHandle h;
  h.IndexName = argv[1];
  zolunit::OpenFiles(h);
  File own;
  if (h.OpenState != "Y" || !own.Open(h.DataName)) {
    std::cerr << "sharing_test_writer: cannot open " << argv[1] << '\n';
    return 2;
  }
  std::cout << "open " << InodeOf(h.IndexFile) << std::endl;
  std::string go;
  std::getline(std::cin, go);

  std::string record(argv[5]);
  record.resize(static_cast<std::size_t>(h.RecLen - 2), ' ');
  record += "\r\n";
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(record.data()), record.size());
  for (std::int64_t i = 0; i < count; ++i) {
    h.RecPos = (first + i * step - 1) * h.RecLen;
    if (own.WriteTo(h.RecPos, bytes) != static_cast<std::int64_t>(bytes.size())) {
      std::cerr << "sharing_test_writer: cannot write the data file\n";
      return 2;
    }
    zolunit::IndexRecord(h);
  }
  std::cout << "done " << InodeOf(h.IndexFile) << std::endl;
  return 0;
}
