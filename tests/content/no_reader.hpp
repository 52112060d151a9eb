// Readers that cannot be started, while a NoReader lives: the program is looked for where there is
// none, and the idle readers are stopped (a changed memory ceiling stops them), so every call on the
// pool throws ReaderUnavailable with "No such file or directory". Its end brings back the reader
// beside the test program and the shipped limits.
#pragma once

#include "content/reader/pool.hpp"

namespace qs::test {

class NoReader {
 public:
  NoReader() {
    set_reader_program_for_tests("/nonexistent/quillstork-reader");
    ReaderLimits limits = default_reader_limits();
    limits.memory += 1u << 20;
    set_reader_limits(limits);
  }
  ~NoReader() {
    set_reader_program_for_tests({});
    set_reader_limits(default_reader_limits());
  }
  NoReader(const NoReader&) = delete;
  NoReader& operator=(const NoReader&) = delete;
};

}  // namespace qs::test
