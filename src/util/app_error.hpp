// The program's one error value: a user-facing sentence, optionally hiding a lower-level cause.
// Errors travel as exceptions; what() is the display text (the outermost sentence only), which is
// what commands answer to the page and what status texts embed. Any thread may throw and catch them.
#pragma once

#include <stdexcept>
#include <string>
#include <system_error>

namespace qs {

class AppError : public std::runtime_error {
 public:
  explicit AppError(std::string text) : std::runtime_error(std::move(text)) {}
  // A context sentence over a cause: only `text` is shown, `cause` stays for logs and tests.
  AppError(std::string text, std::string cause) : std::runtime_error(std::move(text)), cause_(std::move(cause)) {}

  std::string text() const { return what(); }
  const std::string& cause() const noexcept { return cause_; }

 private:
  std::string cause_;
};

// A condition a sound system cannot reach (the random generator failing, a cipher refusing a
// message). It stops the running operation and is never shown as an ordinary error sentence.
class InternalFault : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

[[noreturn]] void internal_fault(const char* text);

// The system's description of an I/O error, and an AppError carrying it.
std::string io_error_text(const std::error_code& ec);
AppError io_error(const std::error_code& ec);
// From errno after a failed system call.
AppError errno_error(int err);

// The display text of any exception that reaches a boundary (command answer, status text).
std::string error_text(const std::exception& e);

}  // namespace qs
