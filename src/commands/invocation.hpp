// One command call as its body sees it: the calling window, the shared state, and one reader per
// argument type that reads a payload member by key. Every reader throws CommandRejection with the
// exact rejection text, so a body reads its inputs in table order and the first that cannot be
// read ends the call before the operation runs.
// An Invocation belongs to the one thread running its command (the event loop for synchronous
// commands, a runtime worker for the others).
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/call.hpp"
#include "mail/request_records.hpp"
#include "shell/app_state.hpp"
#include "util/json_read.hpp"

namespace qs {

class Shell;

// A rejection whose text is final (argument and state texts); the page shows it unchanged.
class CommandRejection : public std::runtime_error {
 public:
  explicit CommandRejection(std::string text) : std::runtime_error(std::move(text)) {}
};

class Invocation {
 public:
  Invocation(Shell& shell, CommandCall call) : shell_(shell), call_(std::move(call)) {}

  const std::string& command() const { return call_.name; }
  Shell& shell() { return shell_; }
  // The label of the window whose page made the call; refused for a call without one.
  const std::string& window() const;
  // The same label, empty for a call from no window.
  const std::string& caller() const { return call_.window_label; }
  // The shared state, or the "state not managed" rejection before the start routine registered it.
  AppStatePtr state() const;

  // Required arguments: a missing member, null or a value of another type is refused.
  std::int64_t i64(std::string_view key) const;
  std::uint64_t usize(std::string_view key) const;
  std::uint16_t port(std::string_view key) const;
  std::string string(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::vector<std::int64_t> id_list(std::string_view key) const;
  std::vector<std::string> string_list(std::string_view key) const;
  View view(std::string_view key) const;
  DraftInput draft_input(std::string_view key) const;
  AccountInput account_input(std::string_view key) const;
  // Any JSON value, null included; only a missing member is refused.
  json::Value any(std::string_view key) const;

  // Optional arguments ("or null"): a missing member and null both give nullopt.
  std::optional<std::int64_t> opt_i64(std::string_view key) const;
  std::optional<std::string> opt_string(std::string_view key) const;
  std::optional<bool> opt_bool(std::string_view key) const;

 private:
  // The member named `key`, converted; nullopt when the payload has no such member. Throws the
  // bytes-payload rejection for a raw-bytes payload.
  std::optional<json::Value> member(std::string_view key) const;
  template <class F>
  auto required(std::string_view key, F&& read) const -> decltype(read(std::declval<const json::Value&>()));
  template <class F>
  auto optional(std::string_view key, F&& read) const
      -> std::optional<decltype(read(std::declval<const json::Value&>()))>;
  [[noreturn]] void reject_arg(std::string_view key, std::string_view text) const;

  Shell& shell_;
  CommandCall call_;
};

}  // namespace qs
