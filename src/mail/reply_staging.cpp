// Copies of a message's attachments, sealed under "staging", that a forward or a reopened draft
// attaches. The start routine removes the whole staging folder at the next start.
#include "content/file_safety.hpp"
#include "mail/outgoing.hpp"
#include "mail/reply_prepare.hpp"
#include "store/file_key_cache.hpp"
#include "util/app_error.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace qs {

namespace fs = std::filesystem;

std::vector<AttachIn> stage_message_attachments(const fs::path& data_dir,
                                                const std::vector<AttachmentPart>& attachments) {
  std::vector<AttachIn> staged;
  if (attachments.empty()) return staged;
  // A folder of its own per preparation: two attachments of the same name, or two preparations at
  // once, never meet.
  const fs::path folder = data_dir / "staging" / uuid_hex();
  create_private_dirs(folder);
  staged.reserve(attachments.size());
  for (size_t n = 0; n < attachments.size(); ++n) {
    const AttachmentPart& part = attachments[n];
    const std::string_view content = attachment_content(part);
    const fs::path sub = folder / std::to_string(n);
    create_private_dirs(sub);
    const fs::path dest = sub / sanitize_file_name(part.name);
    write_sealed_file(data_dir, dest, content);
    staged.push_back(AttachIn{to_valid_utf8(dest.string()), part.name, content.size()});
  }
  return staged;
}

}  // namespace qs
