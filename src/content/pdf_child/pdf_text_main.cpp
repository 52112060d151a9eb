// quillstork-pdf-text ALLOWANCE: reads a PDF on standard input and writes its page texts, pages
// separated by a line feed, to standard output. The program starts it for every PDF it indexes, so a
// hostile file that makes poppler crash, loop or swell costs this process only. Before parsing it
// limits its address space to what it holds now plus ALLOWANCE bytes (set here rather than by the
// parent because a sanitizer build reserves its shadow memory on start).
// Exits 0 with the text, 3 when the file has none, any other status when it failed.
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

constexpr int kNoText = 3;
constexpr int kFailed = 1;

std::size_t address_space_now() {
  std::FILE* f = std::fopen("/proc/self/statm", "re");
  if (!f) return 0;
  unsigned long pages = 0;
  if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
  std::fclose(f);
  return static_cast<std::size_t>(pages) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

bool limit_memory(std::size_t allowance) {
  const std::size_t now = address_space_now();
  if (now == 0) return false;
  rlimit memory{now + allowance, now + allowance};
  rlimit no_core{0, 0};
  return ::setrlimit(RLIMIT_AS, &memory) == 0 && ::setrlimit(RLIMIT_CORE, &no_core) == 0;
}

bool read_all(int fd, std::string& out) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

bool write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void ignore_poppler_messages(const std::string&, void*) {}

int extract(const std::string& pdf) {
  poppler::set_debug_error_function(ignore_poppler_messages, nullptr);
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(pdf.data(), static_cast<int>(pdf.size())));
  if (!doc || doc->is_locked()) return kNoText;
  std::string text;
  const int pages = doc->pages();
  for (int i = 0; i < pages; ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (!page) continue;
    poppler::byte_array bytes = page->text().to_utf8();
    if (i > 0) text += '\n';
    text.append(bytes.data(), bytes.size());
  }
  return write_all(STDOUT_FILENO, text) ? 0 : kFailed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return kFailed;
  char* end = nullptr;
  const unsigned long long allowance = std::strtoull(argv[1], &end, 10);
  if (end == argv[1] || *end != '\0' || !limit_memory(allowance)) return kFailed;
  std::string pdf;
  if (!read_all(STDIN_FILENO, pdf) || pdf.size() > 0x7fffffffu) return kFailed;
  try {
    return extract(pdf);
  } catch (...) {
    return kFailed;
  }
}
