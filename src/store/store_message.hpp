// Storing one message: its `messages` row (header fields, preview, flags), its sealed message file
// and its full-text row. Every road by which mail enters the store runs through store_message.
// store_message runs inside the caller's Txn on the thread that owns its connection, and takes no
// lock of its own; the other functions are pure (any thread).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "content/mime.hpp"
#include "content/reader/pool.hpp"
#include "store/txn.hpp"

namespace qs {

struct MessageInput {
  std::optional<std::uint32_t> uid;          // absent until the message is on the server
  std::optional<std::uint32_t> server_size;  // the server's RFC822.SIZE, when it gave one
  std::string raw;                           // the whole RFC 822 message
  std::int64_t account_id = 0;
  std::int64_t folder_id = 0;
  std::int64_t arrival = 0;  // Unix seconds; the date when the message has no usable Date header
  bool seen = false;
  bool flagged = false;
  bool answered = false;
  bool draft = false;
};

// The full-text body keeps at most this many bytes of the plain text (cut on a character boundary);
// an unreadable message's raw text at most this many characters.
inline constexpr size_t kSearchBodyBytes = 1000000;
inline constexpr size_t kUnreadableBodyChars = 200000;

// The values of one message's row and full-text row, read from its bytes.
struct MessageFields {
  std::optional<std::string> message_id, in_reply_to, refs;
  std::string subject, from_name, from_addr, to_text, cc_text, preview;
  std::int64_t date = 0;
  bool has_attach = false;
  ReadFailure read_failure = ReadFailure::None;
  std::string body;         // full-text body
  std::string attachments;  // full-text attachment names
  // Marked only because its reading failed on every fresh reader (ReadingMessage): listed in
  // `marks_to_heal`, so a later start reads it again.
  bool heal_later = false;
};

struct PreparedMessage {
  MessageInput input;
  MessageFields fields;
};

// Parses the message and reads its fields; needs no store, so any thread may run it (the sync
// engine parses a batch on several threads while the previous one is stored). Bulk work passes its
// `run` (one folder's pass or one job), whose messages share readers.
PreparedMessage prepare_message(MessageInput input, ReadingRun* run = nullptr);

// Adds the message and answers its new id. Bytes the parser refuses are stored all the same under
// "(unreadable message)", searchable by their raw text; a message a reader process failed on is
// stored with what a linear reading of its header section gives, and its `read_failure` kept. The sealed file is
// removed again when `txn` rolls back. Throws the database or file error; nothing is undone here (the caller rolls
// back).
std::int64_t store_message(Txn& txn, const std::filesystem::path& data_dir, const MessageInput& input,
                           ReadingRun* run = nullptr);

// store_message for prepared messages, in order: the same rows, ids and files, but the files are
// sealed and written on helper threads (and flushed to disk before this returns) while the
// full-text rows are written. The full-text index does none of its gradual merging of segments
// for the batch; the indexer's idle steps do it later. Answers the new ids in the order of `batch`.
std::vector<std::int64_t> store_prepared(Txn& txn, const std::filesystem::path& data_dir,
                                         const std::vector<PreparedMessage>& batch);

// Writes `fields`, read anew from the stored message `id`, over what storing derived from it: the
// row's header fields, preview and `read_failure`, and its full-text row (moved to the id of its
// date). The attachment indexer takes the message again. Runs inside the caller's Txn; nothing
// when no message has the id. Throws the database error.
void rewrite_message_fields(Txn& txn, std::int64_t id, const MessageFields& fields);

// The link between a message row and its full-text row: the stored date clamped to 0..2^42-1 in the
// high bits, the low 20 bits of the id below, so newer mail has higher full-text row ids.
std::int64_t fts_id_for(std::int64_t date, std::int64_t id);

}  // namespace qs
