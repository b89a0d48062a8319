// Cost of one small command through the table: name match, argument read and JSON reply.
#include <benchmark/benchmark.h>

#include "app/commands.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace {

// Times a call expected to succeed: the sink keeps only the latest reply payload in `answer`, and
// DoNotOptimize reads it each iteration so the reply's construction cannot be dropped.
void BM_DispatchPathIsDir(benchmark::State& state) {
  kestrino::testing::TestApp t;
  kestrino::Json args = {{"path", "/tmp"}};
  std::string answer;
  kestrino::Reply::Sink sink = [&answer](bool, std::string payload) { answer = std::move(payload); };
  for (auto _ : state) {
    kestrino::invoke_handler(kestrino::CommandCall{"path_is_dir", args, &t.app, kestrino::Reply(sink)});
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_DispatchPathIsDir);

void BM_DispatchUnknownName(benchmark::State& state) {
  kestrino::testing::TestApp t;
  for (auto _ : state) {
    // Only the bool returned by invoke_handler is kept; the reply discards its payload and the
    // arguments are an empty object.
    bool handled = kestrino::invoke_handler(
        kestrino::CommandCall{"list_video", kestrino::Json::object(), &t.app, kestrino::Reply([](bool, std::string) {})});
    benchmark::DoNotOptimize(handled);
  }
}
BENCHMARK(BM_DispatchUnknownName);

void BM_DispatchArgumentError(benchmark::State& state) {
  kestrino::testing::TestApp t;
  // One argument, `x` set to 1.5, and a reply that discards whatever it is given; nothing from the
  // call is kept.
  for (auto _ : state) {
    kestrino::invoke_handler(kestrino::CommandCall{"video_surface_rect", kestrino::Json{{"x", 1.5}}, &t.app,
                                                   kestrino::Reply([](bool, std::string) {})});
  }
}
BENCHMARK(BM_DispatchArgumentError);

}  // namespace

BENCHMARK_MAIN();
