// The progress rows on the screen model: the batch boundaries of rows 12 and
// 13, and the figures of the zero-fill on row 10.
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "console/console.h"
#include "testing/console.h"
#include "testing/run_program.h"
#include "zoldexp/progress.h"
#include "zolunit/builder.h"

using console::Presenter;
using console::ResetForTest;
using console::Screen;
using console::ScreenRow;
using console::UsePresenter;

namespace {

const std::string Row12 = "Triplets in work array      :";
const std::string Row13 = "Writing work array to zoldex:";
const std::string Zero = "         0";  // width 10 from column 30

TEST(BatchDisplay, FullBatchIsShownWhenTheNextEntryArrives) {
  ResetForTest();
  ShowBuildRows(0);
  BatchDisplay batches;
  batches.Update(16383);
  EXPECT_EQ(ScreenRow(12), Row12);
  EXPECT_EQ(ScreenRow(13), Row13);
  batches.Update(16384);
  EXPECT_EQ(ScreenRow(12), Row12 + Zero);
  EXPECT_EQ(ScreenRow(13), Row13 + Zero);
}

TEST(BatchDisplay, LastBatch) {
  struct Case {
    std::int64_t entries;
    std::string row12, row13;
  };
  for (const Case& c : std::vector<Case>{{0, Row12 + "         0", Row13},
                                         {99, Row12 + Zero, Row13 + Zero},
                                         {16383, Row12 + Zero, Row13 + Zero},
                                         {40000, Row12 + Zero, Row13 + Zero}}) {
    SCOPED_TRACE(c.entries);
    ResetForTest();
    ShowBuildRows(0);
    BatchDisplay batches;
    batches.Update(c.entries);
    batches.Finish(c.entries);
    EXPECT_EQ(ScreenRow(12), c.row12);
    EXPECT_EQ(ScreenRow(13), c.row13);
  }
}

// Keeps every state of row 10 that the presenter is told of.
class RowRecorder : public Presenter {
 public:
  explicit RowRecorder(std::vector<std::string>& rows) : rows_(rows) {}
  void Update(const Screen& screen, bool) override { Keep(screen); }
  void Final(const Screen& screen) override { Keep(screen); }

 private:
  void Keep(const Screen& screen) {
    const std::string row = screen.RowBytes(10);
    if (rows_.empty() || rows_.back() != row) rows_.push_back(row);
  }
  std::vector<std::string>& rows_;
};

// Every figure shown while zero-filling is a whole number of 32000-byte
// chunks or the full size; they rise to the full size, and the rows are
// cleared at the end.
TEST(Presize, ZeroFillFiguresAreChunkBoundaries) {
  TempDir dir;
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  ResetForTest();
  ResetBuilder();
  std::vector<std::string> rows;
  UsePresenter(std::make_unique<RowRecorder>(rows));
  ScreenProgress progress;
  State.Progress = &progress;
  State.Zol.IndexName = "NEW.ZOL";
  State.Records = 30000;  // 8 groups
  PresizeZoldex();
  std::vector<long> figures;
  for (const std::string& row : rows) {
    std::string digits;
    for (char c : row.substr(25, 11))
      if (c >= '0' && c <= '9') digits += c;
    if (row.rfind("Bytes written so far...", 0) == 0 && !digits.empty()) figures.push_back(std::stol(digits));
  }
  ASSERT_FALSE(figures.empty());
  EXPECT_EQ(figures.back(), 8L * 517120);
  for (std::size_t i = 0; i < figures.size(); ++i) {
    if (i > 0) {
      EXPECT_GT(figures[i], figures[i - 1]);
    }
    if (i + 1 < figures.size()) {
      EXPECT_EQ(figures[i] % 32000, 0);
    }
  }
  EXPECT_EQ(ScreenRow(9), "");
  EXPECT_EQ(ScreenRow(10), "");
  EXPECT_EQ(std::filesystem::file_size(State.NewZoldex.Path()), 8u * 517120);
  ResetBuilder();
  std::filesystem::current_path(previous);
}

}  // namespace
