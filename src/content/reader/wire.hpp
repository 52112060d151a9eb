// The bytes that travel between the program and its reader processes (pool.hpp): each
// request and answer is one frame, a 4-byte length and a payload; in a payload numbers are 8 bytes
// and texts a length and their bytes, both in the machine's own byte order (both ends are this
// machine). The program reads an answer with the care it gives mail: a reader may have been
// subverted, so every length is checked against what is left, every count against the ceilings
// the reader itself keeps to (content/limits.hpp), every part index against the parts, and an
// answer that fails a check is a failed call. What the program does with an answer is then linear
// in it: no list names a part twice, and no count is past what an honest reader gives.
// A reader of an answer reads into values of its own; the caller takes them only once the whole
// answer passed (call_reader also reads the log lines after them).
// Values of one thread; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "content/mime.hpp"
#include "content/sanitize.hpp"

namespace qs {

// The calls a reader answers; the first byte of a request.
enum class ReaderCall : std::uint8_t {
  Parse = 1,        // raw message -> flag, ParsedMessage
  MessageId = 2,    // raw message or header section -> optional id
  HtmlText = 3,     // html, max bytes -> text
  Sanitize = 4,     // html, inline pictures, compose flag, budget -> html, budget
  RemoteCheck = 5,  // html -> flag
  RenderBody = 6,   // html or text, inline pictures, mode -> html, has_remote, cut
  OfficeText = 7,   // extension, zip bytes, budget -> optional text, budget
  Probe = 8,        // parent pid, descriptor -> what the lockdown refused
};

// The first byte of an answer.
enum class ReaderStatus : std::uint8_t { Done = 1 };

constexpr std::size_t kFrameHeaderBytes = 4;

// The log lines one answer may carry, and their length: what a reader says goes to the program's
// log, and a subverted one is not to flood it.
inline constexpr std::size_t kReaderLogLines = 16;
inline constexpr std::size_t kReaderLogLineBytes = 1000;

// A reader's exit status when it could not allocate within its memory ceiling.
inline constexpr int kReaderOutOfMemory = 3;

class WireOut {
 public:
  WireOut() { bytes_.resize(kFrameHeaderBytes); }
  void u8(std::uint8_t v) { bytes_ += static_cast<char>(v); }
  void u64(std::uint64_t v);
  void flag(bool v) { u8(v ? 1 : 0); }
  void text(std::string_view v);
  void optional_text(const std::optional<std::string>& v);
  void reserve(std::size_t n) { bytes_.reserve(bytes_.size() + n); }
  // The whole frame, its length filled in; the value is left empty.
  std::string take_frame();

 private:
  std::string bytes_;
};

class WireIn {
 public:
  explicit WireIn(std::string_view payload) : data_(payload) {}
  std::uint8_t u8();
  std::uint64_t u64();
  bool flag() { return u8() != 0; }
  std::string text();
  // A text without its copy: it lives as long as the payload.
  std::string_view view();
  std::optional<std::string> optional_text();
  // True when every read so far fitted and the payload is used up.
  bool finished() const { return ok_ && at_ == data_.size(); }
  bool ok() const { return ok_; }
  std::size_t left() const { return data_.size() - at_; }
  void fail() { ok_ = false; }

 private:
  bool take(std::size_t n);
  std::string_view data_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

void put_parsed_message(WireOut& out, const ParsedMessage& message);
void put_inline_images(WireOut& out, const InlineImages& images);
void put_inline_budget(WireOut& out, const InlineBudget& budget);
// The program's requests, read by a reader. False when a count passes what is left.
bool get_inline_images(WireIn& in, InlineImages& images);
bool get_inline_budget(WireIn& in, InlineBudget& budget);
// A reader's answer to a request that sent `images` and the budget `sent`, into `answered`. False
// unless the reader only spent it: no more repeat bytes left than sent, every id shown one that
// was sent (a picture or an id already shown), every id already shown still shown, and a cut
// never undone.
bool get_answered_budget(WireIn& in, const InlineImages& images, const InlineBudget& sent, InlineBudget& answered);
// False when the bytes are no well-formed message: a length past the end, an index past the parts
// or named twice in one list, more parts, header fields, addresses or ids than a reader keeps
// (mime.hpp).
bool get_parsed_message(WireIn& in, ParsedMessage& message);

}  // namespace qs
