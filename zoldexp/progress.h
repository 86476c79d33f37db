// The progress rows 9 to 13 of the builder.
//
// Rows 9 and 10 first show the zero-fill of the new zoldex file, then the
// records read. Rows 12 and 13 count the triplet entries in batches of
// 16383, a work array's worth: each full batch shows its count on row 12 with
// "Sorting work array..." beside it for a moment and its last hundred on row
// 13, then both rows show 0; the last batch does the same at the end.
//
// No work array is filled or sorted: the library's build sets each bit
// directly in a group image. The rows are the figures the builder's screen has always
// shown, counted from the entries, so every screen, the final one included,
// stays the same.
#pragma once

#include <cstdint>
#include <string_view>

#include "zolunit/build.h"

void ShowPresizeRows(std::int64_t fileBytes);
void ShowBytesWritten(std::int64_t written);
void ClearPresizeRows();

void ShowBuildRows(std::int32_t records);
// After each chunk of records: the records read so far, and the percentage
// of `records` when there are any.
void ShowRecordsRead(std::int32_t read, std::int32_t records);

inline constexpr std::int32_t BatchEntries = 16383;

class BatchDisplay {
 public:
  // `entries` is the count of triplet entries so far; every batch that a
  // further entry has overflowed is shown.
  void Update(std::int64_t entries) {
    while (entries - shown_ > BatchEntries) ShowBatch(BatchEntries);
  }
  // The last batch, with the entries not yet shown (possibly none).
  void Finish(std::int64_t entries);

 private:
  void ShowBatch(std::int32_t count);
  std::int64_t shown_ = 0;  // entries of the batches shown so far
};

// The build's progress shown on rows 3 to 13: the summary, the zero-fill,
// the records read and the batches of entries.
class ScreenProgress : public zolunit::BuildProgress {
 public:
  void Surveyed(std::string_view dataName, std::string_view indexName, std::string_view keySpec,
                std::int32_t records) override;
  void PresizeStarted(std::int64_t fileBytes) override { ShowPresizeRows(fileBytes); }
  void BytesWritten(std::int64_t written) override { ShowBytesWritten(written); }
  void PresizeDone() override { ClearPresizeRows(); }
  void IndexingStarted(std::int32_t records) override;
  void RecordsRead(std::int32_t read, std::int32_t records) override { ShowRecordsRead(read, records); }
  void EntriesSoFar(std::int64_t entries) override { batches_.Update(entries); }
  void EntriesDone(std::int64_t entries) override { batches_.Finish(entries); }

 private:
  BatchDisplay batches_;
};
