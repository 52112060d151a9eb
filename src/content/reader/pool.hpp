// Reader processes: the program quillstork-reader, which lies beside the running program, runs
// the parsers of in_reader.hpp on strangers' bytes, so that a message that makes GMime or gumbo
// crash, loop or swell costs a reader and never the program, which holds the unlocked store.
//
// The pool starts one template from the reader program, which limits its memory, walls itself in
// (lockdown.hpp) and announces its build; a build other than this one's is refused. The template
// then makes each reader as a child of the program, made ahead where it can (maker.hpp).
//
// Which messages a reader reads:
// - What a person opens (the view, reply, forward and draft staging, the user's own outgoing
//   message), and any call outside a ReadingMessage scope, has a reader of its own, ended when its
//   scope (or call) ends. Such readers never wait behind bulk work: they have a count of their own,
//   and past it a message waits at most the fixed part of a deadline before it has one all the
//   same.
// - Bulk work (sync's storing and its matching of waiting copies, the attachment indexer, healing,
//   import, restore) reads the messages of a ReadingRun, which never spans two folders, accounts or
//   jobs, in readers shared along the run: each reader reads at most kRunMessages messages or
//   kRunBytes of mail, and one that read a heavy message or grew past kRunMemoryMark ends after it.
//   Several threads of one run each read in a reader of the run's.
//   So a reader taken over by one message of a run can forge the stored fields (sender, subject,
//   date, preview, ids, search text, attachment names) of the later messages it reads in the same
//   run, which came in the same pass of the same folder. It still reaches nothing outside its walls,
//   and never what a person sees on opening a message, which a reader of its own reads again.
//
// All the reading of one message has one budget, set by its size (kReaderDeadlineFixed and
// kReaderDeadlinePerMiB), counted in its readers' work on it alone (time a reader spent stopped or
// waiting for a processor is given back), whatever the number of its calls; each call has what is
// left. Each reader has a memory ceiling (content/limits.hpp).
//
// A failure is the message's when its reader raised a signal its own instructions can raise,
// worked past the budget, passed its ceiling or answered nonsense: the call answers none, and one
// log line names the message, the step and the cause. In a reader shared along a run, such a
// failure is first tried again in a reader of the message's own, so no message pays for a reader
// that earlier messages broke. Any other failure (no reader could be made, a reader ended from
// outside or held up, another build, the program ending) is tried once more on a fresh reader, and
// then thrown as ReaderUnavailable, unless it follows the message: when fresh readers fail on it
// while they read other mail, it is the message's from the second time on (failure_followed_it).
//
// Any thread, any number at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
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
  unsigned readers = 0;    // at most this many at once for bulk work, and as many for people
};
ReaderLimits default_reader_limits();
// For tests: the limits of every call from now on; readers made from now on have the memory ceiling.
void set_reader_limits(const ReaderLimits& limits);

// For tests: the reader program started from now on; empty for the one beside the program.
void set_reader_program_for_tests(const std::filesystem::path& program);
// For tests: the process id of the reader this thread's message holds, or -1.
int reader_of_this_message_for_tests();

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

// Bulk work's messages of one folder's pass or of one job, read in readers shared along the run;
// its readers end with it. Any thread may read a message of it; never used for what a person opens.
class ReadingRun {
 public:
  ReadingRun();
  ~ReadingRun();
  ReadingRun(const ReadingRun&) = delete;
  ReadingRun& operator=(const ReadingRun&) = delete;

  std::uint64_t id() const { return id_; }

 private:
  std::uint64_t id_;
};

// While it lives, each call of this thread outside any ReadingMessage is a message of `run` of its
// own: bulk work that reads one header at a time (the matching of waiting copies, the check before
// a queued change) shares the run's readers. `run` outlives it.
class CallsInRun {
 public:
  explicit CallsInRun(ReadingRun& run);
  ~CallsInRun();
  CallsInRun(const CallsInRun&) = delete;
  CallsInRun& operator=(const CallsInRun&) = delete;

 private:
  ReadingRun* outer_;
};

// One message read by this thread, while it lives: the outermost scope holds the reader that every
// call inside it goes to and the one budget of all of them, set by the message's size `bytes` (or,
// where it is not known yet, by the input of its first call). `run` is the bulk work it belongs
// to; without one the message has a reader of its own, ended with the scope. Names the message for
// the log line of a failed call: "account 2, folder 7, UID 31". Scopes nest; the innermost names,
// the outermost holds.
class ReadingMessage {
 public:
  explicit ReadingMessage(std::string what);
  ReadingMessage(std::string what, std::size_t bytes, ReadingRun* run = nullptr);
  ~ReadingMessage();
  ReadingMessage(const ReadingMessage&) = delete;
  ReadingMessage& operator=(const ReadingMessage&) = delete;

  // Whether a call of this message failed for causes that followed it from fresh reader to fresh
  // reader, and so counted as its own: worth trying again at a later start.
  bool failure_followed_it() const;

  struct State;

 private:
  ReadingMessage(std::string what, std::optional<std::size_t> bytes, ReadingRun* run);

  std::string what_;
  const std::string* outer_;
  std::unique_ptr<State> state_;  // the outermost scope's
};

// What is left of the budget of this thread's message, for work done outside a reader on its
// behalf (a PDF's text); none outside any ReadingMessage. count_message_work charges that work.
std::optional<std::chrono::milliseconds> message_time_left();
void count_message_work(std::chrono::steady_clock::duration work);

}  // namespace qs
