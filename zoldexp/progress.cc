// The progress rows 9 to 13; see progress.h.
#include "zoldexp/progress.h"

#include "console/console.h"
#include "console/conunit.h"
#include "zoldexp/screens.h"

using console::ClearToEndOfLine;
using console::GoTo;
using console::ShowNumber;
using console::WriteAt;

namespace {

void ClearRowFrom(std::uint8_t column, std::uint8_t row) {
  GoTo(column, row);
  ClearToEndOfLine();
}

void ShowSorting(std::int32_t count) {
  ShowNumber(count, 33, 12, 0, 7, 0);
  WriteAt("Sorting work array...", 50, 12, 0);
  ClearRowFrom(50, 12);
}

// Row 13 counts the entries written in hundreds; both rows end at 0.
void ShowWritten(std::int32_t count) {
  // An empty batch leaves row 13 without a figure, while row 12 keeps the 0 that ShowSorting
  // wrote.
  if (count <= 0) return;
  // Integer division drops the odd entries: 16383 shows as 16300, and a batch below 100 shows no
  // figure before the zeros.
  if (count >= 100) ShowNumber(count / 100 * 100, 33, 13, 0, 7, 0);
  // Width 10 from column 30 covers columns 33 to 39, where the counts stood, so no old digit
  // stays.
  ShowNumber(0, 30, 12, 0, 10, 0);
  ShowNumber(0, 30, 13, 0, 10, 0);
}

}  // namespace

void ShowPresizeRows(std::int64_t fileBytes) {
  WriteAt("Size of file to build...", 1, 9, 0);
  ShowNumber(static_cast<double>(fileBytes), 26, 9, 0, 11, 0);
  WriteAt("Bytes written so far...", 1, 10, 0);
}

void ShowBytesWritten(std::int64_t written) {
  ShowNumber(static_cast<double>(written), 26, 10, 0, 11, 0);
}

void ClearPresizeRows() {
  ClearRowFrom(1, 9);
  ClearRowFrom(1, 10);
}

void ShowBuildRows(std::int32_t records) {
  WriteAt("Total data records in file :", 1, 9, 0);
  ShowNumber(records, 31, 9, 0, 9, 0);
  WriteAt("Data records read in so far:                 %", 1, 10, 0);
  WriteAt("Triplets in work array      :", 1, 12, 0);
  WriteAt("Writing work array to zoldex:", 1, 13, 0);
}

void ShowRecordsRead(std::int32_t read, std::int32_t records) {
  ShowNumber(read, 31, 10, 0, 9, 0);
  // The cast keeps the division from truncating: 1 of 3 gives 33.3, not 0. The test avoids
  // dividing by zero.
  if (records > 0) ShowNumber(static_cast<double>(read) / records * 100, 43, 10, 0, 3, 0);
}

void BatchDisplay::ShowBatch(std::int32_t count) {
  ShowSorting(count);
  ShowWritten(count);
  // Update's loop ends only because this total grows with each batch.
  shown_ += count;
}

void BatchDisplay::Finish(std::int64_t entries) {
  // With 40000 entries Update has shown two batches, 32766, and 7234 remain here. After an Update
  // with the same total the rest is at most 16383, so the narrowing loses nothing.
  ShowBatch(static_cast<std::int32_t>(entries - shown_));
}

void ScreenProgress::Surveyed(std::string_view dataName, std::string_view indexName, std::string_view keySpec,
                              std::int32_t) {
  ShowSummary(dataName, indexName, keySpec);
}

void ScreenProgress::IndexingStarted(std::int32_t records) {
  // Without this reset a second build would start from the previous build's total.
  batches_ = {};
  ShowBuildRows(records);
}
