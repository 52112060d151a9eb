// Handing files and web links to the desktop: the default handler of a file's type, the default
// browser for a link, both through GIO (never a shell command line). The program uses the GIO
// opener; tests install a recording one. Also the check that keeps programs and desktop entries
// away from the opener.
// Any thread: an open call returns once the handler was started, without waiting for it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace qs {

class Opener {
 public:
  virtual ~Opener() = default;
  // Opens a local file with the default program for its type. Throws AppError with the opener's
  // text when no program takes it or it cannot be started.
  virtual void open_file(const std::filesystem::path& path) = 0;
  // Opens a link with the default program for its scheme. Throws as open_file does.
  virtual void open_link(const std::string& url) = 0;
};

// The process-wide opener: GIO's unless a test installed its own (nullptr puts GIO's back).
void install_opener(std::shared_ptr<Opener> opener);
std::shared_ptr<Opener> installed_opener();

// True when the file's content type, as the desktop would judge it from its name and contents, or
// as its first bytes alone show it, is a desktop entry or an executable (programs, libraries and
// scripts). A file that cannot be read counts as one.
bool is_program_file(const std::filesystem::path& path);

}  // namespace qs
