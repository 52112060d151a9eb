// The answer to "UID FETCH 1:* (UID FLAGS RFC822.SIZE)" for a 100,000-message mailbox: the parser
// alone over the whole answer, and the client's whole path (socket, framing, parsing, one callback
// per message) with the answer written by a thread as it is generated, so the peak memory shows
// that the answer is never held whole.
//
// With --hostile, a table of answers a hostile server could send (see hostile_table.hpp): many
// literals in one response, a long line followed by many small literals, and a huge declared
// literal that never comes (the connection closes after a part of it).
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "hostile_table.hpp"
#include "net/imap/client.hpp"
#include "net/imap/error.hpp"
#include "net/imap/parser.hpp"

namespace {

constexpr std::uint32_t kMessages = 100'000;

std::string fetch_line(std::uint32_t i) {
  static const char* kFlags[] = {"(\\Seen)", "()", "(\\Seen \\Flagged)", "(\\Seen \\Answered $Forwarded)"};
  return "* " + std::to_string(i) + " FETCH (UID " + std::to_string(i * 3 + 17) + " FLAGS " + kFlags[i % 4] +
         " RFC822.SIZE " + std::to_string(1000 + (i * 7919) % 90000) + ")\r\n";
}

double peak_rss_mib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void BM_ParseFetchAnswer(benchmark::State& state) {
  std::string answer;
  for (std::uint32_t i = 1; i <= kMessages; ++i) answer += fetch_line(i);
  std::uint64_t sum = 0;
  for (auto _ : state) {
    std::string_view rest = answer;
    while (!rest.empty()) {
      auto r = qs::imap::parse_response(rest);
      if (r.state != qs::imap::ParseResult::State::Complete) {
        state.SkipWithError("unexpected parse result");
        return;
      }
      sum += *r.response.fetch.uid;
      rest.remove_prefix(r.consumed);
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kMessages);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * answer.size()));
}
BENCHMARK(BM_ParseFetchAnswer)->Unit(benchmark::kMillisecond);

// The server side: reads the command, then writes the answer in 64 KiB pieces as it makes them.
void serve_fetch(int fd) {
  char buf[256];
  ssize_t n = ::read(fd, buf, sizeof buf);  // "a1 UID FETCH 1:* (UID FLAGS RFC822.SIZE)\r\n"
  (void)n;
  std::string chunk;
  auto flush = [&] {
    size_t off = 0;
    while (off < chunk.size()) {
      ssize_t w = ::write(fd, chunk.data() + off, chunk.size() - off);
      if (w <= 0) return;
      off += static_cast<size_t>(w);
    }
    chunk.clear();
  };
  for (std::uint32_t i = 1; i <= kMessages; ++i) {
    chunk += fetch_line(i);
    if (chunk.size() >= 64 * 1024) flush();
  }
  chunk += "a1 OK Fetch completed.\r\n";
  flush();
}

void BM_ClientUidFetch(benchmark::State& state) {
  double before = peak_rss_mib();
  std::uint64_t count = 0;
  for (auto _ : state) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
      state.SkipWithError("socketpair");
      return;
    }
    std::thread server([fd = fds[0]] {
      serve_fetch(fd);
      ::close(fd);
    });
    qs::imap::ImapClient client(qs::net::TlsStream::adopt(fds[1]));
    client.uid_fetch("1:*", "(UID FLAGS RFC822.SIZE)",
                     [&](qs::imap::FetchData& f) { count += f.flags->size() + (f.size ? 1 : 0); });
    server.join();
  }
  benchmark::DoNotOptimize(count);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kMessages);
  state.counters["peak_rss_MiB_before"] = before;
  state.counters["peak_rss_MiB_after"] = peak_rss_mib();
}
BENCHMARK(BM_ClientUidFetch)->Unit(benchmark::kMillisecond);

// ---- hostile answers ----

// One FETCH response holding `count` BODY[k] literals of `size` bytes each, after `pad` bytes of
// a quoted value on its first line.
std::string literal_answer(size_t pad, size_t count, size_t size) {
  std::string a = "* 1 FETCH (UID 1 X-PAD \"" + std::string(pad, 'p') + "\"";
  for (size_t k = 0; k < count; ++k)
    a += " BODY[" + std::to_string(k) + "] {" + std::to_string(size) + "}\r\n" + std::string(size, 'x');
  a += ")\r\na1 OK done\r\n";
  return a;
}

// The client reads `answer` from a server that sends it whole and then closes; answers the bytes
// of body data the client handed over (a failure counts as none).
size_t client_reads(const std::string& answer) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  std::thread server([fd = fds[0], &answer] {
    char buf[256];
    ssize_t n = ::read(fd, buf, sizeof buf);
    (void)n;
    size_t off = 0;
    while (off < answer.size()) {
      ssize_t w = ::write(fd, answer.data() + off, answer.size() - off);
      if (w <= 0) break;
      off += static_cast<size_t>(w);
    }
    ::close(fd);
  });
  size_t got = 0;
  try {
    qs::imap::ImapClient client(qs::net::TlsStream::adopt(fds[1]));
    client.uid_fetch("1", "(BODY.PEEK[])", [&](qs::imap::FetchData& f) {
      for (const auto& s : f.sections) got += s.data ? s.data->size() : 0;
    });
  } catch (const std::exception&) {
  }
  server.join();
  return got;
}

std::vector<qs::bench::HostileCase> hostile_cases() {
  return {
      {"imap: literals of 1 KB in one answer", 500 * 1024,
       [](size_t bytes) { return literal_answer(0, bytes / 1050, 1024); }, client_reads},
      {"imap: long line, then 1-byte literals", 1024 * 1024,
       [](size_t bytes) {
         size_t count = std::min<size_t>(bytes / 2048, 4000);
         return literal_answer(bytes - count * 20, count, 1);
       },
       client_reads},
      {"imap: 1 GB literal declared, n sent", 1024 * 1024,
       [](size_t bytes) { return "* 1 FETCH (BODY[] {1000000000}\r\n" + std::string(bytes, 'x'); }, client_reads},
  };
}

}  // namespace

int main(int argc, char** argv) { return qs::bench::hostile_main(argc, argv, hostile_cases); }
