// libFuzzer harness for the request records of the remote interface: any body that parses as JSON
// is read as every record. A reader must answer a record or refuse with the reader's message
// (JsonError, never empty, valid UTF-8, one of the message forms the clients see); anything else
// thrown, a crash, or two reads of one value that disagree abort.
//   ./rpc_records_fuzz -dict=tests/fuzz/rpc.dict -max_len=4096 corpus/
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mail/request_records.hpp"
#include "util/json_read.hpp"
#include "util/text.hpp"

namespace {

[[noreturn]] void fail(const char* what, std::string_view input, std::string_view detail) {
  std::fprintf(stderr, "%s\ninput:  %.*s\ndetail: %.*s\n", what, static_cast<int>(input.size()), input.data(),
               static_cast<int>(detail.size()), detail.data());
  std::abort();
}

bool known_form(std::string_view m) {
  for (std::string_view p :
       {"missing field `", "invalid type: ", "invalid value: ", "invalid length ", "duplicate field `"}) {
    if (m.substr(0, p.size()) == p) return true;
  }
  return false;
}

// The outcome of one read as text: "ok" or the message.
template <class F>
std::string outcome(F read, const qs::json::Value& v, std::string_view input) {
  try {
    (void)read(v);
    return "ok";
  } catch (const qs::JsonError& e) {
    std::string m = e.what();
    if (m.empty() || !qs::is_valid_utf8(m) || !known_form(m)) fail("bad refusal", input, m);
    return m;
  } catch (const std::exception& e) {
    fail("a reader threw something else", input, e.what());
  }
}

template <class F>
void check(F read, const qs::json::Value& v, std::string_view input) {
  if (outcome(read, v, input) != outcome(read, v, input)) fail("two reads disagree", input, "");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (!qs::is_valid_utf8(input)) return 0;
  qs::json::Value v;
  try {
    v = qs::json::parse_value(input);
  } catch (const qs::JsonError&) {
    return 0;
  }
  check(qs::read_create_folder_args, v, input);
  check(qs::read_folder_id_args, v, input);
  check(qs::read_list_messages_args, v, input);
  check(qs::read_view_position_args, v, input);
  check(qs::read_search_args, v, input);
  check(qs::read_id_args, v, input);
  check(qs::read_set_flag_args, v, input);
  check(qs::read_move_messages_args, v, input);
  check(qs::read_move_to_role_args, v, input);
  check(qs::read_compose_prepare_args, v, input);
  check(qs::read_draft_args, v, input);
  check(qs::read_rename_folder_args, v, input);
  check(qs::read_query_args, v, input);
  return 0;
}
