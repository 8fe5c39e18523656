// Throughput of the container check that runs on every start of a run.
#include <benchmark/benchmark.h>

#include <vector>

#include "job/crc16.h"

namespace {

void BM_Crc16WholeContainer(benchmark::State& state) {
  std::vector<std::uint8_t> data(static_cast<std::size_t>(state.range(0)));
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 131 + 7);
  for (auto _ : state) benchmark::DoNotOptimize(r7k::Crc16(0, data));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Crc16WholeContainer)->Arg(339790);

}  // namespace

BENCHMARK_MAIN();
