// Micro-benchmarks of the console's hot paths: the builder shows figures
// hundreds of thousands of times, so a positioned write and a number must
// cost little, and a terminal repaint (at most about 30 a second) must be
// cheap next to the work between them.
#include <benchmark/benchmark.h>

#include "console/console.h"
#include "console/conunit.h"
#include "console/render.h"
#include "testing/console.h"

using console::RenderScreenDiff;
using console::ResetForTest;
using console::Screen;
using console::ShowNumber;
using console::WriteAt;

namespace {

void BM_WriteAt(benchmark::State& state) {
  ResetForTest();
  for (auto _ : state) WriteAt("Data records read in so far:", 1, 10, 0);
}
BENCHMARK(BM_WriteAt);

void BM_ShowNumberWhole(benchmark::State& state) {
  ResetForTest();
  double value = 0;
  for (auto _ : state) ShowNumber(value++, 30, 10, 0, 11, 0);
}
BENCHMARK(BM_ShowNumberWhole);

void BM_ShowNumberPercentage(benchmark::State& state) {
  ResetForTest();
  double read = 0;
  for (auto _ : state) ShowNumber(++read * 100.0 / 999990.0, 43, 10, 0, 5, 0);
}
BENCHMARK(BM_ShowNumberPercentage);

void BM_RenderOneChangedFigure(benchmark::State& state) {
  Screen shown, wanted;
  wanted.GoTo(30, 10);
  wanted.WriteText("    123,456");
  for (auto _ : state) benchmark::DoNotOptimize(RenderScreenDiff(shown, wanted, false));
}
BENCHMARK(BM_RenderOneChangedFigure);

void BM_RenderWholeScreen(benchmark::State& state) {
  Screen s;
  for (int row = 1; row <= 24; ++row) {
    s.SetTextColour(static_cast<std::uint8_t>(row % 16));
    s.WriteText(std::string(80, static_cast<char>('A' + row)));
  }
  for (auto _ : state) benchmark::DoNotOptimize(RenderScreenDiff(s, s, true));
}
BENCHMARK(BM_RenderWholeScreen);

}  // namespace

BENCHMARK_MAIN();
