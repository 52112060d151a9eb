// The cost of the reader processes themselves: the machine's floor for a process, a template's
// start (the first call after the pool is renewed), a call on a reader of its own (made, used and
// ended per call, as every message is), calls sharing one message's reader, and the memory of the
// template and of an idle pool.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "content/reader/pool.hpp"
#include "content/sanitize.hpp"

namespace qs {
namespace {

constexpr const char* kHtml = "<p>a <b>short</b> line</p>";

void BM_TemplateStart(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    set_reader_program_for_tests({});  // the next call starts a new template
    state.ResumeTiming();
    benchmark::DoNotOptimize(html_to_text(kHtml));
  }
}
BENCHMARK(BM_TemplateStart)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_CallOnItsOwnReader(benchmark::State& state) {
  html_to_text(kHtml);
  for (auto _ : state) benchmark::DoNotOptimize(html_to_text(kHtml));
}
BENCHMARK(BM_CallOnItsOwnReader)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_CallsOfOneMessage(benchmark::State& state) {
  html_to_text(kHtml);
  const ReadingMessage reading("one message");
  for (auto _ : state) benchmark::DoNotOptimize(html_to_text(kHtml));
}
BENCHMARK(BM_CallsOfOneMessage)->Unit(benchmark::kMicrosecond)->UseRealTime();

// What the machine asks for a process at all: fork a copy of this small program that exits at once,
// and reap it. A reader per message costs at least this; paravirtualised machines make it dear.
void BM_ForkAndExitFloor(benchmark::State& state) {
  for (auto _ : state) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
}
BENCHMARK(BM_ForkAndExitFloor)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The resident memory (kB, proportional share) of this program's reader processes.
void BM_IdlePoolMemory(benchmark::State& state) {
  html_to_text(kHtml);
  ::usleep(200000);
  long pss = 0, processes = 0;
  for (auto _ : state) {
    pss = processes = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      if (!std::getline(stat, line) || line.find("(quillstork-read") == std::string::npos) continue;
      std::istringstream rest(line.substr(line.rfind(')') + 2));
      char s;
      pid_t parent = 0;
      rest >> s >> parent;
      if (parent != ::getpid()) continue;
      ++processes;
      std::ifstream rollup(entry.path() / "smaps_rollup");
      while (std::getline(rollup, line)) {
        if (line.starts_with("Pss:")) pss += std::stol(line.substr(4));
      }
    }
  }
  state.counters["processes"] = static_cast<double>(processes);
  state.counters["pss_kB"] = static_cast<double>(pss);
}
BENCHMARK(BM_IdlePoolMemory)->Iterations(1);

}  // namespace
}  // namespace qs

BENCHMARK_MAIN();
