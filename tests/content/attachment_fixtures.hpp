// Attachments made on the spot for the indexer tests: office documents (ZIP archives written with
// libzip), a hand-made ZIP bomb, PDFs written by hand (one with text, one that makes the extractor
// run out of memory), and a multipart message that carries them.
#pragma once

#include <zip.h>
#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace qs::test {

using Members = std::vector<std::pair<std::string, std::string>>;

// A ZIP archive holding `members` (deflated), as libzip writes it.
inline std::string make_zip(const Members& members) {
  TempDir dir;
  const std::string path = (dir / "a.zip").string();
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) throw std::runtime_error("zip_open");
  for (const auto& [name, content] : members) {
    zip_source_t* src = zip_source_buffer(z, content.data(), content.size(), 0);
    if (!src || zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) throw std::runtime_error("zip_file_add");
  }
  if (zip_close(z) != 0) throw std::runtime_error("zip_close");
  return read_file(path);
}

inline std::string word_xml(const std::string& text) {
  return "<?xml version=\"1.0\"?><w:document><w:body><w:p><w:r><w:t>" + text +
         "</w:t></w:r></w:p></w:body></w:document>";
}

inline void put_le(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

inline std::string deflate_raw(const std::string& data) {
  z_stream s{};
  if (deflateInit2(&s, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflate");
  std::string out(deflateBound(&s, data.size()), '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

// A .docx-shaped ZIP bomb: one deflated member of `member_bytes` (one endless XML tag, so it
// yields almost no text and never trips the text limit) that `copies` central-directory entries
// all point at (word/header1.xml, word/header2.xml ...): a reader that reads members whole
// inflates copies x member_bytes.
inline std::string zip_bomb(std::size_t member_bytes, int copies) {
  std::string plain = "<w:t" + std::string(member_bytes - 4, 'a');
  const std::string packed = deflate_raw(plain);
  const std::uint32_t crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(plain.data()), static_cast<uInt>(plain.size())));
  const std::string local_name = "word/header1.xml";
  std::string out;
  put_le(out, 0x04034b50, 4);
  put_le(out, 20, 2);
  put_le(out, 0, 2);
  put_le(out, 8, 2);  // deflate
  put_le(out, 0, 4);  // time, date
  put_le(out, crc, 4);
  put_le(out, packed.size(), 4);
  put_le(out, plain.size(), 4);
  put_le(out, local_name.size(), 2);
  put_le(out, 0, 2);
  out += local_name;
  out += packed;
  const std::size_t central_at = out.size();
  for (int i = 1; i <= copies; ++i) {
    const std::string name = "word/header" + std::to_string(i) + ".xml";
    put_le(out, 0x02014b50, 4);
    put_le(out, 20, 2);
    put_le(out, 20, 2);
    put_le(out, 0, 2);
    put_le(out, 8, 2);
    put_le(out, 0, 4);
    put_le(out, crc, 4);
    put_le(out, packed.size(), 4);
    put_le(out, plain.size(), 4);
    put_le(out, name.size(), 2);
    put_le(out, 0, 2);  // extra
    put_le(out, 0, 2);  // comment
    put_le(out, 0, 2);  // disk
    put_le(out, 0, 2);  // internal attributes
    put_le(out, 0, 4);  // external attributes
    put_le(out, 0, 4);  // every entry at the one local header
    out += name;
  }
  const std::size_t central_size = out.size() - central_at;
  put_le(out, 0x06054b50, 4);
  put_le(out, 0, 2);
  put_le(out, 0, 2);
  put_le(out, copies, 2);
  put_le(out, copies, 2);
  put_le(out, central_size, 4);
  put_le(out, central_at, 4);
  put_le(out, 0, 2);
  return out;
}

// A one-page PDF from its objects, with a correct cross-reference table.
inline std::string make_pdf(const std::string& content_stream, bool deflated = false) {
  const std::string data = deflated ? [&] {
    uLongf len = compressBound(content_stream.size());
    std::string out(len, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(content_stream.data()),
              content_stream.size(), 9);
    out.resize(len);
    return out;
  }()
                                    : content_stream;
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(data.size()) + (deflated ? " /Filter /FlateDecode" : "") + " >>\nstream\n" + data +
          "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  };
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t off : offsets) {
    std::string n = std::to_string(off);
    out += std::string(10 - n.size(), '0') + n + " 00000 n \n";
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

inline std::string text_pdf(const std::string& words) {
  return make_pdf("BT /F1 24 Tf 72 700 Td (" + words + ") Tj ET");
}

// A PDF of 80 KB whose one text operator takes an array of 40 million numbers: parsing it needs far
// more memory than the extractor is allowed.
inline std::string memory_bomb_pdf() {
  std::string content = "BT /F1 1 Tf 72 700 Td [";
  content.reserve(content.size() + 80u * 1024 * 1024 + 16);
  for (int i = 0; i < 40 * 1024 * 1024; ++i) content += "0 ";
  content += "] TJ ET";
  return make_pdf(content, true);
}

struct Attachment {
  std::string name;
  std::string mime;
  std::string content;
};

// A multipart/mixed message with a plain body and the attachments, base64-encoded.
inline std::string message_with(const std::vector<Attachment>& attachments, const std::string& subject = "files") {
  std::string m = "From: Ann <ann@example.com>\r\nTo: bob@example.com\r\nSubject: " + subject +
                  "\r\nDate: Fri, 07 Mar 2025 14:15:03 +0000\r\nMIME-Version: 1.0\r\n"
                  "Content-Type: multipart/mixed; boundary=\"b0undary\"\r\n\r\n--b0undary\r\n"
                  "Content-Type: text/plain; charset=utf-8\r\n\r\nSee the files.\r\n";
  for (const Attachment& a : attachments) {
    m += "--b0undary\r\nContent-Type: " + a.mime + "; name=\"" + a.name +
         "\"\r\nContent-Disposition: attachment; filename=\"" + a.name +
         "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    const std::string b64 = base64_encode(a.content);
    for (std::size_t i = 0; i < b64.size(); i += 76) m += b64.substr(i, 76) + "\r\n";
  }
  return m + "--b0undary--\r\n";
}

}  // namespace qs::test
