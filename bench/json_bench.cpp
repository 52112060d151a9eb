// The strict JSON reader on RPC-sized bodies: the time to read a typical body (a list of message
// ids), and with --hostile a table of bodies of tiny items (see hostile_table.hpp), whose parsed
// value must cost about what their text does.
#include <benchmark/benchmark.h>

#include <string>

#include "hostile_table.hpp"
#include "util/json_read.hpp"

namespace {

// "[item,item,…]" of about `bytes` bytes.
std::string array_of(std::string_view item, size_t bytes) {
  std::string out = "[";
  out.reserve(bytes + item.size() + 2);
  while (out.size() + item.size() + 1 < bytes) out.append(item).append(",");
  out.append(item).append("]");
  return out;
}

void BM_ParseIdList(benchmark::State& state) {
  std::string body = "{\"ids\":[";
  for (int i = 0; i < 100'000; ++i) body += std::to_string(1'000'000 + i * 7) + ",";
  body.back() = ']';
  body += ",\"account_id\":3}";
  size_t n = 0;
  for (auto _ : state) n += qs::json::parse_value(body).find("ids")->elements().size();
  benchmark::DoNotOptimize(n);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ParseIdList)->Unit(benchmark::kMillisecond);

std::vector<qs::bench::HostileCase> hostile_cases() {
  auto parse = [](const std::string& text) { return qs::json::parse_value(text).elements().size(); };
  auto shape = [&](std::string name, std::string item) {
    return qs::bench::HostileCase{"json: " + name, 5 * 1024 * 1024,
                                  [item](size_t bytes) { return array_of(item, bytes); }, parse};
  };
  return {shape("array of 0", "0"), shape("array of \"a\"", "\"a\""), shape("array of [0]", "[0]"),
          shape("array of []", "[]"), shape("array of {\"a\":0}", "{\"a\":0}")};
}

}  // namespace

int main(int argc, char** argv) { return qs::bench::hostile_main(argc, argv, hostile_cases); }
