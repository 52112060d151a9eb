// Reader processes: the program quillstork-reader, which lies beside the running program, runs
// the parsers of in_reader.hpp on strangers' bytes, so that a message that makes GMime or gumbo
// crash, loop or swell costs one reader and never the program, which holds the unlocked store.
//
// A reader reads one message. The pool starts one template from the reader program, which limits
// its memory, walls itself in (lockdown.hpp) and announces its build; a build other than
// this one's is refused. The template then makes each reader as a child of the program, made ahead
// where it can. Every call of a thread inside its outermost ReadingMessage scope goes to one reader,
// ended when the scope ends; a call outside any scope has a reader of its own.
//
// Each call has a deadline that grows with its input, counted in the reader's work (time it spent
// stopped or waiting for a processor is given back), and each reader a memory ceiling
// (content/limits.hpp). A failure is the message's when its reader raised a fault signal, worked
// past the deadline, passed its ceiling or answered nonsense: the call answers none, and one log
// line names the message, the step and the cause. Any other failure (no reader could be made, a
// reader ended from outside or held up, another build, the program ending) is tried once more on a
// fresh reader, and then thrown as ReaderUnavailable.
//
// Any thread, any number at once: at most `readers` readers work at once, the others wait.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "content/reader/wire.hpp"
#include "util/app_error.hpp"

namespace qs {

struct ReaderLimits {
  std::chrono::milliseconds deadline_fixed;
  std::chrono::milliseconds deadline_per_mib;
  std::size_t memory = 0;  // address space a reader may add after its start
  unsigned readers = 0;    // at most this many at once
};
ReaderLimits default_reader_limits();
// For tests: the limits of every call from now on; readers made from now on have the memory ceiling.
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

// Sends one request frame (wire.hpp) to a reader and hands the payload of its answer to
// `read_answer`, which reads it into the caller's values and answers whether it was well formed
// (a reader whose answer was not is killed). False when the call failed by the message's own fault
// (logged): the caller falls back. Throws ReaderUnavailable when it failed for another cause.
// `step` names the work in the log ("parse", "render"); `input_bytes` sets the deadline.
bool call_reader(std::string_view step, std::string frame, std::size_t input_bytes,
                 const std::function<bool(WireIn&)>& read_answer);

// One message read by this thread, while it lives: the outermost scope holds the one reader that
// every call inside it goes to, and ends it when it ends. Names the message for the log line of a
// failed call: "account 2, folder 7, UID 31". Scopes nest; the innermost names.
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
