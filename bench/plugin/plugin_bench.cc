// Plugin start-up and calls across the boundary, against the goals the tool sets itself:
//   cold load   evaluating the example bootstrap plugin into a fresh instance (parse, check,
//               init), first in the process and then with the standard library's sources cached;
//               goal 10 ms
//   round trip  a C++ -> Go call of a small function and back; goal 1 us
// Each line prints the figure and its ratio to the goal (below 1 meets it).
//
// Usage: plugin_bench [loads] [calls]   (defaults 5, 100000)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_util.h"
#include "interp/host.h"
#include "pluginapi/pluginapi.h"
#include "pluginhost/host.h"

using namespace drovo;
using bench::Clock;
using bench::Median;
using bench::Seconds;

int main(int argc, char** argv) {
  const int loads = std::max(1, argc > 1 ? std::atoi(argv[1]) : 5);  // the first + at least one
  const int calls = argc > 2 ? std::atoi(argv[2]) : 100000;
  pluginapi::RegisterPackages();
  const std::string plugin = std::string(DROVO_SOURCE_DIR) + "/examples/bootstrap-plugin";

  pluginhost::Go host = pluginhost::Go::New(Context::Background(), false);
  std::vector<double> times;
  for (int i = 0; i <= loads; ++i) {
    auto start = Clock::now();
    if (Error err = host.AddPackage(plugin, "/", false)) {
      std::fprintf(stderr, "load: %s\n", err.message().c_str());
      return 1;
    }
    times.push_back(Seconds(start));
  }
  const double first = times.front();
  times.erase(times.begin());
  const double cached = Median(times);
  std::printf("cold load, first in process   %8.1f ms  (goal 10 ms: ratio %.1f)\n", first * 1e3,
              first / 0.010);
  std::printf("cold load, library cached     %8.1f ms  (goal 10 ms: ratio %.1f)\n", cached * 1e3,
              cached / 0.010);

  interp::InstanceOptions options;
  options.fs = std::make_shared<interp::MemFS>(std::map<std::string, std::string>{
      {"src/calc/calc.go", "package calc\n\nfunc Add(a, b int) int { return a + b }\n"}});
  options.gopath = "";
  auto inst = interp::Instance::New(std::move(options));
  if (!inst.ok() || (*inst)->Eval(Context::Background(), "calc")) return 1;
  auto add = (*inst)->Global("calc", "Add");
  if (!add.ok()) return 1;
  std::vector<interp::GoValue> args = {(*inst)->Int(2), (*inst)->Int(3)};
  auto start = Clock::now();
  int64_t sum = 0;
  for (int i = 0; i < calls; ++i) {
    auto r = (*inst)->Call(Context::Background(), *add, args);
    if (!r.ok()) return 1;
    sum += (*r)[0].Int().value();
  }
  const double per_call = Seconds(start) / calls;
  std::printf("C++ -> Go call round trip     %8.2f us  (goal 1 us: ratio %.1f; checksum %ld)\n",
              per_call * 1e6, per_call / 1e-6, static_cast<long>(sum));
  return 0;
}
