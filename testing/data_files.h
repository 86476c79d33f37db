// Data files for tests, and the comparison of file bytes: the demonstration's
// sample records (the five it writes, its third record as it changes it, the
// record it adds), a record as it stands in a data file, a whole data file,
// and where two files' bytes first differ.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The five records of the demonstration's data file, 70 characters each;
// the zol fields are columns 7-24, 26-51 and 53-68.
inline const std::vector<std::string> DemoRecords = {
    "11111 JANE DOE           TIPPLE CORP                NEW YORK          ",
    "22222 BOB SMITH          WINGS & FEATHERS, INC      INDIANA           ",
    "33333 SAM JONES          LEMON TRUCKS               NEW YORK          ",
    "44444 TOM JONES          ACME RANCH                 MONTANA           ",
    "55555 BUFFY SIMMONS      FEATHERBEDS, LTD           FLORIDA           ",
};
// The third record once the demonstration has changed TRUCKS to CARS.
inline const std::string ChangedRecord3 = "33333 SAM JONES          LEMON CARS                 NEW YORK          ";
// The record the demonstration adds as the sixth.
inline const std::string AddedRecord = "66666 GEORGE SMITH       ACME COWS                  WYOMING           ";

// A record's bytes: its text, then CR LF.
inline std::string RecordBytes(const std::string& text) { return text + "\r\n"; }

// The data file of these record texts: each record with CR LF, then Ctrl-Z.
inline std::string DataFileBytes(const std::vector<std::string>& texts) {
  std::string bytes;
  for (const std::string& text : texts) bytes += RecordBytes(text);
  return bytes + '\x1a';
}

// "" when the two files' bytes agree, else where they first differ.
inline std::string FirstDifference(const std::string& got, const std::string& want) {
  for (std::size_t i = 0; i < got.size() && i < want.size(); ++i) {
    if (got[i] != want[i]) {
      return "byte " + std::to_string(i) + ": got " + std::to_string(std::uint8_t(got[i])) + ", want " +
             std::to_string(std::uint8_t(want[i]));
    }
  }
  if (got.size() != want.size()) {
    return "sizes differ: got " + std::to_string(got.size()) + ", want " + std::to_string(want.size());
  }
  return "";
}
