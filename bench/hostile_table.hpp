// A table of hostile inputs, each run at n, 2n, 4n and 8n bytes: time, peak memory and output size per
// size, and how much the time grows per doubling. Each run is a child process of its own, so a crash, a
// run past the time limit or a peak of one case tells nothing about the next.
//
// A benchmark program calls hostile_main() from its main(): with "--hostile" (or "--hostile=NAME" for
// the cases whose name holds NAME; "--timeout=S" per run, 60 by default) it prints the table,
// otherwise it runs its Google Benchmarks as usual.
#pragma once

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qs::bench {

struct HostileCase {
  std::string name;
  size_t base_bytes;                              // n: the smallest input
  std::function<std::string(size_t)> make;        // an input of about that many bytes
  std::function<size_t(const std::string&)> run;  // the work measured; returns an output size
};

namespace hostile_detail {

struct Sample {
  double ms = 0;
  double peak_mib = 0;
  size_t input = 0;
  size_t output = 0;
};

inline double peak_rss_mib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// The input is built first and the peak then reset, so the peak is what the work itself added.
inline void run_child(const HostileCase& c, size_t bytes, int fd) {
  const std::string input = c.make(bytes);
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  const double before = peak_rss_mib();
  const auto start = std::chrono::steady_clock::now();
  const size_t out = c.run(input);
  Sample s;
  s.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  s.peak_mib = peak_rss_mib() - before;
  s.input = input.size();
  s.output = out;
  [[maybe_unused]] auto written = write(fd, &s, sizeof s);
  _exit(0);
}

// Empty when the run crashed or passed the time limit; `why` then says which.
inline bool measure(const HostileCase& c, size_t bytes, int timeout_s, Sample& s, std::string& why) {
  int fds[2];
  if (pipe(fds) != 0) return why = "pipe failed", false;
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    alarm(static_cast<unsigned>(timeout_s));
    run_child(c, bytes, fds[1]);
  }
  close(fds[1]);
  const ssize_t got = read(fds[0], &s, sizeof s);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (got == static_cast<ssize_t>(sizeof s)) return true;
  if (WIFSIGNALED(status))
    why = WTERMSIG(status) == SIGALRM ? "> " + std::to_string(timeout_s) + " s" : strsignal(WTERMSIG(status));
  else
    why = "exited " + std::to_string(WEXITSTATUS(status));
  return false;
}

}  // namespace hostile_detail

inline void print_hostile_table(const std::vector<HostileCase>& cases, std::string_view filter, int timeout_s) {
  std::printf("%-44s %10s %10s %10s %8s %12s %8s\n", "case", "input KB", "time ms", "peak MiB", "peak/in", "output KB",
              "growth");
  for (const auto& c : cases) {
    if (!filter.empty() && c.name.find(filter) == std::string::npos) continue;
    double last_ms = 0;
    for (int k = 0; k < 4; ++k) {
      hostile_detail::Sample s;
      std::string why;
      if (!hostile_detail::measure(c, c.base_bytes << k, timeout_s, s, why)) {
        std::printf("%-44s %10zu %10s\n", c.name.c_str(), (c.base_bytes << k) / 1024, why.c_str());
        break;
      }
      const double per_in = s.input ? s.peak_mib * 1048576.0 / static_cast<double>(s.input) : 0;
      std::string growth = "";
      if (k > 0 && last_ms > 0) growth = std::to_string(s.ms / last_ms).substr(0, 4) + "x";
      std::printf("%-44s %10zu %10.1f %10.1f %8.1f %12zu %8s\n", c.name.c_str(), s.input / 1024, s.ms, s.peak_mib,
                  per_in, s.output / 1024, growth.c_str());
      std::fflush(stdout);
      last_ms = s.ms;
    }
  }
}

// The main() of a benchmark program that also has a hostile table.
inline int hostile_main(int argc, char** argv, const std::function<std::vector<HostileCase>()>& cases) {
  std::string_view filter;
  bool table = false;
  int timeout_s = 60;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--hostile") table = true;
    if (a.rfind("--hostile=", 0) == 0) table = true, filter = a.substr(10);
    if (a.rfind("--timeout=", 0) == 0) timeout_s = std::stoi(std::string(a.substr(10)));
  }
  if (table) {
    print_hostile_table(cases(), filter, timeout_s);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// Markup that gumbo nests deeper than a simpler model of its tree builder counts: annotation-xml
// read as HTML, SVG inside it, HTML elements named like MathML and SVG ones, select, template,
// end tags gumbo ignores, ruby.
inline const std::vector<std::pair<const char*, const char*>>& nesting_shapes() {
  static const std::vector<std::pair<const char*, const char*>> shapes = {
      {"annotation-xml <p>", "<math><annotation-xml encoding=text/html><p>x</math>"},
      {"annotation-xml <b>", "<math><annotation-xml encoding=text/html><b>x</math>"},
      {"svg in annotation-xml", "<svg><foreignObject><b id=#><math><annotation-xml encoding=text/html><p>x</svg>"},
      {"HTML foreignObject", "<ul></foreignObject><foreignObject><td>"},
      {"HTML mtext", "<malignmark><code></mtext><mtext><h1>"},
      {"HTML mi and ms", "</mi><mi><ul></td><ms><img>"},
      {"select and style", "<center></table><select><style><select><frameset>"},
      {"cells in templates", "<td><template>"},
      {"SVG elements named like table parts", "<svg><tfoot><title><table>"},
      {"MathML element named tr", "<mn><math><tr><mn><table>"},
      {"tables closed from a cell", "</table><br></mrow><table><strike><th>"},
      {"noscript end tags", "<noscript><div></noscript>"},
      {"isindex end tags", "<isindex><div></isindex>"},
      {"paragraphs closed by ruby bases", "<ruby><p><rb>"},
      {"void names in SVG in templates", "<template><colgroup><select><tr><svg><meta>"},
  };
  return shapes;
}

}  // namespace qs::bench
