// Reader processes: the program quillstork-reader, which lies beside the running program, runs
// the parsers of in_reader.hpp on strangers' bytes, so that a message that makes GMime or gumbo
// crash, loop or swell costs one reader and never the program, which holds the unlocked store.
// A reader is locked down once started (reader_lockdown.hpp): no file written, no socket, no
// process, no descriptor but its channel.
//
// Readers start when first needed and are reused; one pool serves every thread of the program.
// Each call has a deadline that grows with its input, and each reader a memory ceiling
// (content/limits.hpp). A reader that passes either, dies or answers nonsense is killed and
// reaped; the call answers none at once and one log line names the message, the step and the cause.
//
// Any thread, any number at once: a call takes an idle reader, starts one while fewer than the
// limit run, and else waits for one to come free.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "content/reader_wire.hpp"
#include "util/app_error.hpp"

namespace qs {

struct ReaderLimits {
  std::chrono::milliseconds deadline_fixed;
  std::chrono::milliseconds deadline_per_mib;
  std::size_t memory = 0;  // address space a reader may add after its start
  unsigned readers = 0;    // at most this many at once
};
ReaderLimits default_reader_limits();
// For tests: the limits of every call from now on; readers started with another memory ceiling are
// stopped once they are idle.
void set_reader_limits(const ReaderLimits& limits);

// For tests: the reader program started from now on; empty for the one beside the program.
void set_reader_program_for_tests(const std::filesystem::path& program);
// For tests: whether readers started from now on may confine themselves with Landlock, so that the
// walls without it can be tried on a kernel that has it.
void set_reader_landlock_for_tests(bool allowed);

// A call that failed for a cause that is not the message's (no reader could be started, a reader
// was ended from outside, a reader of another build), also on a fresh reader. Nothing about the
// message may be kept from it: its text names the cause for the user, as in "Quillstork's reader
// could not be started: No such file or directory".
class ReaderUnavailable : public AppError {
 public:
  using AppError::AppError;
};

// Sends one request frame (reader_wire.hpp) to a reader and hands the payload of its answer to
// `read_answer`, which reads it into the caller's values and answers whether it was well formed
// (a reader whose answer was not is killed). False when the call failed by the message's own fault
// (logged): the caller falls back. Throws ReaderUnavailable when it failed for another cause.
// `step` names the work in the log ("parse", "render"); `input_bytes` sets the deadline.
bool call_reader(std::string_view step, std::string frame, std::size_t input_bytes,
                 const std::function<bool(WireIn&)>& read_answer);

// Names the message that this thread reads for the log line of a failed call, while it lives:
// "account 2, folder 7, UID 31". Scopes nest; the innermost names.
class ReadingMessage {
 public:
  explicit ReadingMessage(std::string what);
  ~ReadingMessage();
  ReadingMessage(const ReadingMessage&) = delete;
  ReadingMessage& operator=(const ReadingMessage&) = delete;

 private:
  std::string what_;
  const std::string* outer_;
};

}  // namespace qs
