// Cost of building and sending outgoing mail: a message with a 10 MB attachment (read, base64,
// headers twice for the Bcc copy), a composer HTML holding twenty pasted 200 KB pictures, the
// quoted-printable text parts, and the dot-stuffing of a 10 MB DATA stream.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "content/mime_encode.hpp"
#include "mail/outgoing.hpp"
#include "net/smtp/client.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace {

namespace fs = std::filesystem;

std::string pseudo_random(size_t n, unsigned seed) {
  std::string s(n, '\0');
  unsigned x = seed;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

std::string text_lines(size_t bytes) {
  std::string s;
  while (s.size() < bytes)
    s += "Thanks for the notes \xe2\x80\x93 see the figures below, line " + std::to_string(s.size()) + ".\n";
  return s;
}

void BM_BuildWithLargeAttachment(benchmark::State& state) {
  fs::path dir = fs::temp_directory_path() / ("qs-outgoing-bench-" + std::to_string(::getpid()));
  qs::create_private_dirs(dir);
  fs::path file = dir / "archive.zip";
  qs::write_file_plain(file, pseudo_random(10 * 1024 * 1024, 1));
  qs::Account account;
  account.email = "bob@example.org";
  account.display_name = "Bob Example";
  qs::DraftInput draft;
  draft.to = "Carol <carol@example.org>, dave@example.org";
  draft.bcc = "erin@example.org";
  draft.subject = "The archive";
  draft.html = "<p>" + text_lines(20 * 1024) + "</p>";
  draft.attachments = {qs::AttachIn{file.string(), "archive.zip", 0}};
  for (auto _ : state) {
    qs::OutgoingMessage m = qs::build_outgoing_message(dir, account, draft);
    benchmark::DoNotOptimize(m.stored.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 10 * 1024 * 1024);
  fs::remove_all(dir);
}
BENCHMARK(BM_BuildWithLargeAttachment)->Unit(benchmark::kMillisecond);

void BM_TakeInlinePictures(benchmark::State& state) {
  std::string html;
  for (int i = 0; i < 20; ++i)
    html += "<p>Picture " + std::to_string(i) + "</p><img src=\"data:image/png;base64," +
            qs::base64_encode(pseudo_random(200 * 1024, i)) + "\">";
  for (auto _ : state) {
    qs::InlinePictures p = qs::take_inline_pictures(html, "0123456789abcdef0123456789abcdef");
    benchmark::DoNotOptimize(p.html.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_TakeInlinePictures)->Unit(benchmark::kMillisecond);

void BM_QuotedPrintable(benchmark::State& state) {
  std::string text = text_lines(1024 * 1024);
  for (auto _ : state) benchmark::DoNotOptimize(qs::mime_encode::quoted_printable(text).data());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_QuotedPrintable)->Unit(benchmark::kMillisecond);

void BM_DotStuff(benchmark::State& state) {
  std::string data = qs::mime_encode::base64_lines(pseudo_random(7 * 1024 * 1024, 3));
  for (auto _ : state) benchmark::DoNotOptimize(qs::smtp::dot_stuff(data).data());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_DotStuff)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
