#include "shell/emitter.hpp"

#include <chrono>

namespace qs {

std::atomic<std::int64_t> away_since{0};
std::atomic<bool> new_mail_indicator_on{false};

namespace {

std::int64_t unix_now() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return s.count() > 0 ? s.count() : 0;
}

}  // namespace

void Emitter::emit(const std::string& name, const nlohmann::json& payload) const {
  if (name == "new-mail") {
    auto it = payload.is_object() ? payload.find("newest") : payload.end();
    // Only a whole number that fits i64 counts; unsigned values above i64 are refused too.
    if (it != payload.end() && it->is_number_integer() &&
        !(it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))) {
      std::int64_t newest = it->get<std::int64_t>();
      std::int64_t away = away_since.load();
      // Mail that arrived up to two minutes before the user went away still counts.
      if (away > 0 && newest >= away - 120) {
        if (!new_mail_indicator_on.exchange(true) && sink_.set_new_mail_indicator) sink_.set_new_mail_indicator(true);
      }
    }
  }
  if (bus_) bus_->send(name, payload);
  if (sink_.to_windows) {
    try {
      sink_.to_windows(name, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    } catch (...) {
    }
  }
}

void note_main_window_event(std::optional<bool> minimized, bool back, const std::function<void(bool)>& set_indicator) {
  if (minimized.value_or(false)) {
    std::int64_t expected = 0;
    away_since.compare_exchange_strong(expected, unix_now());
    return;
  }
  if (!back) return;
  away_since.store(0);
  if (new_mail_indicator_on.exchange(false) && set_indicator) set_indicator(false);
}

}  // namespace qs
