// The draft being saved or sent, as the mail operations take it. A plain record; commands/ and the
// remote interface read it from JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "content/attach_in.hpp"

namespace qs {

// A draft being saved or sent.
struct DraftInput {
  std::int64_t account_id = 0;
  std::string to;
  std::string cc;
  std::string bcc;
  std::string subject;
  std::string html;
  std::vector<AttachIn> attachments;
  std::optional<std::string> in_reply_to;
  std::optional<std::string> references;
  std::optional<std::int64_t> reply_to_id;  // a stored message this draft answers or forwards
  std::optional<std::int64_t> draft_id;     // the stored draft being edited

  bool operator==(const DraftInput&) const = default;
};

}  // namespace qs
