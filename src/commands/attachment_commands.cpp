// Attachments and links leaving the web view. Loading attachments and the system opener are not in
// this build yet; the link rule already guards open_external.
#include "commands/bodies.hpp"
#include "commands/texts.hpp"
#include "commands/web_link.hpp"
#include "util/app_error.hpp"

namespace qs::commands {

std::string open_attachment(Invocation& in) {
  (void)in.state();
  (void)in.i64("id");
  (void)in.usize("index");
  not_available_yet();
}

std::string save_attachment(Invocation& in) {
  (void)in.window();
  (void)in.state();
  (void)in.i64("id");
  (void)in.usize("index");
  not_available_yet();
}

std::string open_external(Invocation& in) {
  std::string url = in.string("url");
  if (!is_web_link(url)) throw AppError(std::string(command_texts::kOnlyWebLinks));
  not_available_yet();
}

}  // namespace qs::commands
