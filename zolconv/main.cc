// zolconv: turns ordinary text into a data file that zoldexp can index.
//
//   zolconv [options] IN OUT
// Each line of IN becomes one fixed-length record of OUT (layout.h), and the
// key spec for zoldexp is printed on standard output: the whole line as one
// zol field, or with -d the delimited values laid out in fixed column ranges
// and the key spec that makes them zol fields. What that key spec leaves out
// is said on standard error. An input without lines is refused. The whole input is
// checked before OUT is touched, and OUT is replaced only whole (output.h).
// Exit status: 0 when OUT is written, 2 on an error, reported on standard
// error as "zolconv: message".
#include <iostream>

#include "cli/cli.h"
#include "zolconv/layout.h"
#include "zolconv/options.h"
#include "zolconv/output.h"
#include "zolconv/rows.h"
#include "zolunit/zolunit.h"

namespace {

constexpr cli::Tool Zolconv("zolconv");

void Convert(const Options& o) {
  Input input(o.in);
  // A plain line is one record text; a delimited one, quotes and all, can
  // hold at most three times the record's text and still fit.
  const std::size_t lineBytes = o.delimiter ? 3 * (MaxTextWidth + 2) : MaxTextWidth;
  const std::string text = input.ReadAll({lineBytes, !o.delimiter && o.truncate && o.width, MaxTextWidth, MaxRecords});
  const std::vector<Row> rows = o.delimiter ? DelimitedRows(text, *o.delimiter) : PlainRows(text);
  if (rows.empty()) throw Failure((o.in == "-" ? "standard input" : o.in) + " holds no lines: nothing to index");
  const Layout layout = PlanLayout(rows, o);
  const std::string keySpec = o.delimiter ? KeySpecOf(layout, o) : WholeLineKeySpec(layout);
  ReplacingFile out(o.out, {input.Descriptor(), o.force});
  for (const Row& row : rows) out.Write(FormatRecord(row, layout));
  out.Write(std::string(1, static_cast<char>(zolunit::CtrlZ)));
  out.Commit();
  if (const std::string note = KeySpecNote(layout, o); !note.empty()) Zolconv.Complain(note);
  if (!keySpec.empty() && !(std::cout << keySpec << '\n' << std::flush))
    throw Failure("cannot write the key spec to standard output (the data file is written)");
}

}  // namespace

int main(int argc, char** argv) {
  const ParsedCommandLine parsed = ParseCommandLine(argc, argv);
  if (const auto answered = Zolconv.Answer(parsed.asked, parsed.error, UsageText())) return *answered;
  try {
    Convert(parsed.options);
  } catch (const Failure& failure) {
    Zolconv.Complain(failure.what());
    return cli::ExitError;
  }
  return cli::ExitSuccess;
}
