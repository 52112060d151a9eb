// Listing, searching and reading messages. The list, search, position and detail operations of the
// mail layer are not in this build yet: each command reads its arguments, then says so.
#include "commands/bodies.hpp"

namespace qs::commands {

std::string list_messages(Invocation& in) {
  (void)in.state();
  (void)in.view("view");
  (void)in.i64("offset");
  (void)in.i64("limit");
  not_available_yet();
}

std::string search_messages(Invocation& in) {
  (void)in.state();
  (void)in.string("query");
  (void)in.i64("limit");
  not_available_yet();
}

std::string view_position(Invocation& in) {
  (void)in.state();
  (void)in.view("view");
  (void)in.opt_i64("id");
  (void)in.opt_string("field");
  (void)in.opt_string("prefix");
  not_available_yet();
}

std::string get_message(Invocation& in) {
  (void)in.state();
  (void)in.i64("id");
  not_available_yet();
}

}  // namespace qs::commands
