// The in-process compilation of the benchmark's scores, held in memory: what
// is left once the file reads are gone, for guiding work on the scanner.
// The rate is score bytes per second. BM_Compile reads a score once where it
// can, as the compiler does; BM_CompileByPasses makes the ten passes over
// its lines, as --lint and a score that prints or stops are compiled, and
// times the dispatcher's loop itself.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "compile/compiler.h"
#include "mml/line_source.h"
#include "said_reporter.h"
#include "score_gen.h"

namespace mml2yex {
namespace {

constexpr std::uint64_t kSeed = 20240611;

using CompileFunction = std::vector<std::uint8_t> (*)(LineSource&, const std::string&, Reporter&,
                                                      const TranslationObservers&);

void Run(benchmark::State& state, bench::Shape shape, CompileFunction compile) {
  const auto bytes = static_cast<std::size_t>(state.range(0)) * 1024 * 1024;
  std::string text = bench::ScoreText(shape, bytes, kSeed);
  const auto size = static_cast<std::int64_t>(text.size());
  StringLineSource source(std::move(text));
  bench::SaidReporter reporter;
  for (auto _ : state) {
    source.Rewind();
    try {
      std::vector<std::uint8_t> yex = compile(source, "bench.mml", reporter, {});
      benchmark::DoNotOptimize(yex.data());
    } catch (const CompileError& e) {
      state.SkipWithError(e.what());
      break;
    }
    if (!reporter.said.empty()) {
      state.SkipWithError("the score did not compile silently");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * size);
}

// Each way of compiling on scores of 4 MiB of its shapes: BM_Compile/dense/4
// and so on.
const bool kRegistered = [] {
  struct Way {
    const char* name;
    CompileFunction compile;
    std::vector<std::pair<const char*, bench::Shape>> shapes;
  };
  const Way ways[] = {
      {"BM_Compile",
       CompileScore,
       {{"dense", bench::Shape::kDense},
        {"dense_shuffled", bench::Shape::kDenseShuffled},
        {"sparse", bench::Shape::kSparse},
        {"short_lines", bench::Shape::kShortLines}}},
      {"BM_CompileByPasses",
       CompileScoreByPasses,
       {{"dense", bench::Shape::kDense},
        {"sparse", bench::Shape::kSparse},
        {"short_lines", bench::Shape::kShortLines}}},
  };
  for (const Way& way : ways) {
    for (const auto& [name, shape] : way.shapes) {
      benchmark::RegisterBenchmark((std::string(way.name) + "/" + name).c_str(), Run, shape,
                                   way.compile)
          ->Arg(4)
          ->Unit(benchmark::kMillisecond);
    }
  }
  return true;
}();

}  // namespace
}  // namespace mml2yex

BENCHMARK_MAIN();
