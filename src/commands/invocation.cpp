#include "commands/invocation.hpp"

#include "commands/texts.hpp"
#include "shell/shell.hpp"
#include "util/json_write.hpp"

namespace qs {

AppStatePtr Invocation::state() const {
  AppStatePtr s = shell_.app_state();
  if (!s) throw CommandRejection(command_texts::state_not_managed(call_.name));
  return s;
}

const std::string& Invocation::window() const {
  if (call_.window_label.empty()) throw CommandRejection(std::string(command_texts::kNotAWindow));
  return call_.window_label;
}

void Invocation::reject_arg(std::string_view key, std::string_view text) const {
  throw CommandRejection(command_texts::invalid_args(key, call_.name, text));
}

std::optional<json::Value> Invocation::member(std::string_view key) const {
  // nlohmann's binary value stands for a call whose payload was raw bytes rather than JSON.
  if (call_.args.is_binary()) reject_arg(key, command_texts::bytes_payload(call_.name, key));
  if (!call_.args.is_object()) return std::nullopt;
  auto it = call_.args.find(key);
  if (it == call_.args.end()) return std::nullopt;
  return json::from_nlohmann(*it);
}

template <class F>
auto Invocation::required(std::string_view key, F&& read) const -> decltype(read(std::declval<const json::Value&>())) {
  std::optional<json::Value> v = member(key);
  if (!v) reject_arg(key, command_texts::missing_key(call_.name, key));
  try {
    return read(*v);
  } catch (const JsonError& e) {
    reject_arg(key, e.what());
  }
}

template <class F>
auto Invocation::optional(std::string_view key, F&& read) const
    -> std::optional<decltype(read(std::declval<const json::Value&>()))> {
  std::optional<json::Value> v = member(key);
  if (!v || v->is_null()) return std::nullopt;
  try {
    return read(*v);
  } catch (const JsonError& e) {
    reject_arg(key, e.what());
  }
}

std::int64_t Invocation::i64(std::string_view key) const { return required(key, json::read_i64); }
std::uint64_t Invocation::usize(std::string_view key) const { return required(key, json::read_usize); }
std::uint16_t Invocation::port(std::string_view key) const { return required(key, json::read_u16); }
std::string Invocation::string(std::string_view key) const { return required(key, json::read_string); }
bool Invocation::boolean(std::string_view key) const { return required(key, json::read_bool); }
std::vector<std::int64_t> Invocation::id_list(std::string_view key) const { return required(key, json::read_i64_list); }
std::vector<std::string> Invocation::string_list(std::string_view key) const {
  return required(key, json::read_string_list);
}
View Invocation::view(std::string_view key) const { return required(key, read_view); }
DraftInput Invocation::draft_input(std::string_view key) const { return required(key, read_draft_input); }
AccountInput Invocation::account_input(std::string_view key) const { return required(key, read_account_input); }
json::Value Invocation::any(std::string_view key) const {
  return required(key, [](const json::Value& v) { return v; });
}

std::optional<std::int64_t> Invocation::opt_i64(std::string_view key) const { return optional(key, json::read_i64); }
std::optional<std::string> Invocation::opt_string(std::string_view key) const {
  return optional(key, json::read_string);
}
std::optional<bool> Invocation::opt_bool(std::string_view key) const { return optional(key, json::read_bool); }

}  // namespace qs
