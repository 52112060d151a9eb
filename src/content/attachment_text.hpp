// The text of one attachment for the search index, by its file name's extension (or MIME type):
// plain text kinds, XML and HTML, PDF, and the ZIP-based office formats. Every attachment is
// hostile input: ZIP members are read in bounded chunks by a reader process (reader/pool.hpp), and
// PDF text comes from a child with limits (pdf_text.hpp). Nothing here throws for bad content; it gives no text
// instead. Pure functions apart from the PDF child; any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "content/mime.hpp"

namespace qs {

// The most text one attachment contributes.
inline constexpr std::size_t kAttachmentTextBytes = 1500000;
// Decompressed bytes read at most from one ZIP member, and from the ZIP members of one message.
inline constexpr std::size_t kZipMemberBytes = 8u << 20;
inline constexpr std::size_t kZipMessageBytes = 32u << 20;

// How many decompressed ZIP bytes the current message may still read; shared by its attachments.
struct ZipBudget {
  std::size_t left = kZipMessageBytes;
};

// Tags become one space each; the five predefined entities are decoded in one pass (a decoded "&"
// never starts another entity); numeric references stay as they are.
std::string xml_to_text(std::string_view text);

// The words (split at runs of Unicode white space) joined by single spaces, as many as fit in
// 1,500,000 bytes; the first word that does not fit ends the text.
std::string limit_words(std::string_view text);

// The text of the members of a ZIP archive whose names pass `wanted`, each through xml_to_text and
// followed by a space; none when the archive cannot be read or holds no text. A member is read only
// up to kZipMemberBytes and while `budget` lasts (what was read before the cap counts, cut on a
// character boundary); members stop being read once the text passes 1,500,000 bytes. It runs
// libzip: only a reader process calls it (in_reader::office_text).
std::optional<std::string> office_text(std::string_view zip_bytes, const std::function<bool(std::string_view)>& wanted,
                                       ZipBudget& budget);

// The attachment's text by the rules of the extension table, then limit_words; none when its kind
// gives no text or the process that reads it failed (office files are read by a reader process,
// PDF files by the PDF child).
std::optional<std::string> attachment_text(std::string_view file_name, std::string_view mime, std::string_view content,
                                           ZipBudget& budget);

// Attachments larger than this contribute their name only.
inline constexpr std::size_t kIndexedAttachmentBytes = 31457280;

// The text a message contributes: per visible attachment its name and a space, then its text and a
// space when it has any.
std::string message_attachment_text(const ParsedMessage& message);

}  // namespace qs
