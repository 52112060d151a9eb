// The attachment indexer's costs:
//   - attachment_text per kind (text, HTML, a .docx, a .xlsx), in bytes of attachment per second;
//   - one PDF through the forked extractor (the fork and the child dominate for small files);
//   - an empty cycle (setting read and batch query) on a store of 100,000 messages with attachments,
//     all already indexed: the partial index must keep this flat as the store grows.
// Run from a Release build: indexer_bench [google benchmark flags]
#include <benchmark/benchmark.h>
#include <zip.h>

#include <unistd.h>

#include <array>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "content/attachment_text.hpp"
#include "content/pdf_text.hpp"
#include "content/reader/pool.hpp"
#include "store/db.hpp"
#include "store/file_key_cache.hpp"
#include "store/indexer.hpp"
#include "store/schema.hpp"
#include "store/settings.hpp"
#include "util/files.hpp"

namespace {

namespace fs = std::filesystem;

std::string prose(std::size_t bytes) {
  static const char* words[] = {"quarterly", "report", "meeting", "budget", "draft", "Zürich", "naïve", "invoice"};
  std::string out;
  for (std::size_t i = 0; out.size() < bytes; ++i) {
    out += words[(i * 7 + i / 3) % 8];
    out += i % 12 == 11 ? ".\n" : " ";
  }
  return out;
}

std::string zip_of(const std::vector<std::pair<std::string, std::string>>& members) {
  const fs::path path = fs::temp_directory_path() / ("qs-indexer-bench-" + std::to_string(::getpid()) + ".zip");
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) throw std::runtime_error("zip_open");
  for (const auto& [name, content] : members) {
    zip_source_t* src = zip_source_buffer(z, content.data(), content.size(), 0);
    if (!src || zip_file_add(z, name.c_str(), src, 0) < 0) throw std::runtime_error("zip_file_add");
  }
  if (zip_close(z) != 0) throw std::runtime_error("zip_close");
  std::string bytes = qs::read_file(path);
  fs::remove(path);
  return bytes;
}

// Each attachment is one message's, read as the indexer reads a folder: in a run of them.
void run_kind(benchmark::State& state, const char* name, const char* mime, const std::string& content) {
  qs::ReadingRun run;
  for (auto _ : state) {
    const qs::ReadingMessage reading("a message", content.size(), &run);
    qs::ZipBudget budget;
    benchmark::DoNotOptimize(qs::attachment_text(name, mime, content, budget));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * content.size()));
}

void BM_PlainText(benchmark::State& state) { run_kind(state, "notes.txt", "text/plain", prose(200000)); }
void BM_Html(benchmark::State& state) {
  std::string html = "<html><body>";
  for (int i = 0; i < 2000; ++i) html += "<p class=\"x\">" + prose(80) + " &amp; more</p>";
  run_kind(state, "page.html", "text/html", html + "</body></html>");
}
void BM_Docx(benchmark::State& state) {
  std::string xml = "<w:document><w:body>";
  for (int i = 0; i < 3000; ++i) xml += "<w:p><w:r><w:t>" + prose(100) + "</w:t></w:r></w:p>";
  run_kind(state, "report.docx", "application/octet-stream",
           zip_of({{"word/document.xml", xml + "</w:body></w:document>"}, {"word/styles.xml", prose(50000)}}));
}
void BM_Xlsx(benchmark::State& state) {
  std::string sst = "<sst>";
  for (int i = 0; i < 5000; ++i) sst += "<si><t>" + prose(30) + "</t></si>";
  run_kind(state, "sheet.xlsx", "application/octet-stream", zip_of({{"xl/sharedStrings.xml", sst + "</sst>"}}));
}
void BM_PdfInChild(benchmark::State& state) {
  const std::string body = "BT /F1 12 Tf 72 700 Td (" + prose(400) + ") Tj ET";
  const std::string pdf =
      "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
      "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
      "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R >> >> >> endobj\n"
      "4 0 obj << /Length " +
      std::to_string(body.size()) + " >>\nstream\n" + body +
      "\nendstream endobj\n"
      "5 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> endobj\n"
      "trailer << /Root 1 0 R >>\n%%EOF\n";
  for (auto _ : state) benchmark::DoNotOptimize(qs::extract_pdf_text(pdf));
}

// 100,000 messages with attachments, all indexed.
class BigStore : public benchmark::Fixture {
 public:
  void SetUp(const benchmark::State&) override {
    if (db_) return;
    dir_ = fs::temp_directory_path() / ("qs-indexer-bench-store-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    std::array<std::uint8_t, 32> key{};
    qs::cache_key_set(dir_, std::make_shared<qs::StoreKeys>(key));
    db_ = std::make_unique<qs::Db>(qs::open_database(dir_ / "quillstork.db", qs::kWorkerCacheKib));
    qs::apply_schema(*db_);
    db_->exec_batch("BEGIN");
    for (int i = 0; i < 100000; ++i) {
      qs::sql_execute(*db_,
                      "INSERT INTO messages(account_id, folder_id, has_attach, att_indexed, fts_id) "
                      "VALUES(1, 1, 1, 1, NULL)");
    }
    db_->exec_batch("COMMIT");
    qs::write_setting(*db_, "index_attachments", "1");
  }
  ~BigStore() override {
    db_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

 protected:
  fs::path dir_;
  std::unique_ptr<qs::Db> db_;
};

BENCHMARK_F(BigStore, EmptyCycle)(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(qs::index_next_batch(*db_, dir_));
}

BENCHMARK(BM_PlainText);
BENCHMARK(BM_Html);
BENCHMARK(BM_Docx);
BENCHMARK(BM_Xlsx);
BENCHMARK(BM_PdfInChild)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
