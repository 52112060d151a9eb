#include "content/attachment_text.hpp"

#include <zip.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>

#include "content/pdf_text.hpp"
#include "content/reader/client.hpp"
#include "content/reader/in_reader.hpp"
#include "content/reader/pool.hpp"
#include "content/render.hpp"
#include "content/unicode_lower.hpp"
#include "util/text.hpp"

namespace qs {

namespace {

constexpr std::array<std::string_view, 11> kPlainTextExtensions = {"md",  "txt", "csv", "log",  "ics", "eml",
                                                                   "tsv", "yml", "ini", "json", "yaml"};
constexpr std::array<std::string_view, 6> kOfficeExtensions = {"docx", "xlsx", "pptx", "odt", "ods", "odp"};

// The part after the last ".", or the whole name; lower-cased.
std::string extension_of(std::string_view name) {
  size_t dot = name.rfind('.');
  return lower_unicode(dot == std::string_view::npos ? name : name.substr(dot + 1));
}

bool is_one_of(std::string_view ext, const auto& list) {
  for (std::string_view e : list) {
    if (ext == e) return true;
  }
  return false;
}

// Drops an incomplete UTF-8 sequence at the end of bytes that were cut off mid-character.
void trim_cut_character(std::string& bytes) {
  size_t n = bytes.size();
  for (size_t back = 1; back <= 3 && back <= n; ++back) {
    unsigned char c = static_cast<unsigned char>(bytes[n - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (need > back) bytes.resize(n - back);
    return;
  }
}

struct ZipArchive {
  zip_t* archive = nullptr;
  ~ZipArchive() {
    if (archive) zip_discard(archive);
  }
};

struct ZipMember {
  zip_file_t* file = nullptr;
  ~ZipMember() {
    if (file) zip_fclose(file);
  }
};

// Reads a member in chunks, never more than `cap` bytes. nullopt on a read error.
std::optional<std::string> read_member(zip_t* archive, zip_uint64_t index, size_t cap) {
  ZipMember member{zip_fopen_index(archive, index, 0)};
  if (!member.file) return std::nullopt;
  std::string data;
  std::array<char, 65536> chunk;
  while (data.size() < cap) {
    zip_uint64_t want = std::min<size_t>(chunk.size(), cap - data.size());
    zip_int64_t got = zip_fread(member.file, chunk.data(), want);
    if (got < 0) return std::nullopt;
    if (got == 0) return data;
    data.append(chunk.data(), static_cast<size_t>(got));
  }
  trim_cut_character(data);  // the cap was reached: keep what was read
  return data;
}

std::optional<std::string> utf8_text(std::string_view content) { return to_valid_utf8(content); }

// A PDF's text costs its message's reading as a reader's work would: the child has what is left of
// the message's budget, and its time counts against it.
std::optional<std::string> pdf_text_within_budget(std::string_view pdf) {
  const std::optional<std::chrono::milliseconds> left = message_time_left();
  if (!left) return extract_pdf_text(pdf);
  if (left->count() <= 0) return std::nullopt;
  const auto started = std::chrono::steady_clock::now();
  std::optional<std::string> text = extract_pdf_text(pdf, std::min<std::chrono::milliseconds>(*left, kPdfTimeout));
  count_message_work(std::chrono::steady_clock::now() - started);
  return text;
}

}  // namespace

std::string xml_to_text(std::string_view text) {
  std::string stripped;
  stripped.reserve(text.size());
  bool in_tag = false;
  for (char c : text) {  // "<" and ">" never occur inside a multi-byte UTF-8 sequence
    if (c == '<') {
      stripped += ' ';
      in_tag = true;
    } else if (c == '>') {
      in_tag = false;
    } else if (!in_tag) {
      stripped += c;
    }
  }
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  out.reserve(stripped.size());
  for (size_t i = 0; i < stripped.size();) {
    bool decoded = false;
    if (stripped[i] == '&') {
      for (const auto& [entity, c] : kEntities) {
        if (std::string_view(stripped).substr(i, entity.size()) == entity) {
          out += c;
          i += entity.size();
          decoded = true;
          break;
        }
      }
    }
    if (!decoded) out += stripped[i++];
  }
  return out;
}

std::string limit_words(std::string_view text) {
  std::string out;
  size_t i = 0;
  size_t word_start = 0;
  bool in_word = false;
  for (;;) {
    const size_t at = i;
    const bool end_of_text = i >= text.size();
    if (end_of_text || is_white_space(next_code_point(text, i))) {
      if (in_word) {
        const size_t word = at - word_start;
        if (out.size() + word + 1 > kAttachmentTextBytes) break;
        if (!out.empty()) out += ' ';
        out.append(text.substr(word_start, word));
        in_word = false;
      }
      if (end_of_text) break;
    } else if (!in_word) {
      in_word = true;
      word_start = at;
    }
  }
  return out;
}

std::optional<std::string> office_text(std::string_view zip_bytes, const std::function<bool(std::string_view)>& wanted,
                                       ZipBudget& budget) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(zip_bytes.data(), zip_bytes.size(), 0, &error);
  if (!source) {
    zip_error_fini(&error);
    return std::nullopt;
  }
  ZipArchive zip{zip_open_from_source(source, ZIP_RDONLY, &error)};
  zip_error_fini(&error);
  if (!zip.archive) {
    zip_source_free(source);
    return std::nullopt;
  }
  std::string text;
  const zip_int64_t members = zip_get_num_entries(zip.archive, 0);
  for (zip_int64_t i = 0; i < members && budget.left > 0; ++i) {
    const char* name = zip_get_name(zip.archive, static_cast<zip_uint64_t>(i), 0);
    if (!name || !wanted(name)) continue;
    std::optional<std::string> data =
        read_member(zip.archive, static_cast<zip_uint64_t>(i), std::min(kZipMemberBytes, budget.left));
    if (!data) continue;
    budget.left -= std::min(budget.left, data->size());
    if (!is_valid_utf8(*data)) continue;
    text += xml_to_text(*data);
    text += ' ';
    if (text.size() > kAttachmentTextBytes) break;
  }
  if (trim_start_white_space(text).empty()) return std::nullopt;
  return text;
}

std::optional<std::string> in_reader::office_text(std::string_view extension, std::string_view zip_bytes,
                                                  ZipBudget& budget) {
  if (extension == "docx") {
    return qs::office_text(
        zip_bytes,
        [](std::string_view n) {
          return n == "word/document.xml" || n.starts_with("word/header") || n.starts_with("word/footer");
        },
        budget);
  }
  if (extension == "xlsx") {
    return qs::office_text(
        zip_bytes, [](std::string_view n) { return n == "xl/sharedStrings.xml"; }, budget);
  }
  if (extension == "pptx") {
    return qs::office_text(
        zip_bytes, [](std::string_view n) { return n.starts_with("ppt/slides/slide") && n.ends_with(".xml"); }, budget);
  }
  if (extension == "odt" || extension == "ods" || extension == "odp") {
    return qs::office_text(
        zip_bytes, [](std::string_view n) { return n == "content.xml"; }, budget);
  }
  return std::nullopt;
}

std::optional<std::string> attachment_text(std::string_view file_name, std::string_view mime, std::string_view content,
                                           ZipBudget& budget) {
  const std::string ext = extension_of(file_name);
  std::optional<std::string> text;
  if (is_one_of(ext, kPlainTextExtensions)) {
    text = utf8_text(content);
  } else if (ext == "htm" || ext == "html" || ext == "xml") {
    text = xml_to_text(to_valid_utf8(content));
  } else if (ext == "pdf") {
    text = pdf_text_within_budget(content);
  } else if (is_one_of(ext, kOfficeExtensions)) {
    // libzip reads the archive in a reader process.
    text = office_text_in_reader(ext, content, budget);
  } else if (mime == "application/pdf") {
    text = pdf_text_within_budget(content);
  } else if (mime.starts_with("text/")) {
    text = utf8_text(content);
  }
  if (!text) return std::nullopt;
  return limit_words(*text);
}

std::string message_attachment_text(const ParsedMessage& message) {
  std::string text;
  ZipBudget budget;
  for (const AttachmentPart& part : collect_attachment_parts(message)) {
    text += part.name;
    text += ' ';
    if (part.content.size() > kIndexedAttachmentBytes) continue;
    if (std::optional<std::string> t = attachment_text(part.name, part.mime, part.content, budget)) {
      text += *t;
      text += ' ';
    }
  }
  return text;
}

}  // namespace qs
