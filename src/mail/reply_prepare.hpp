// Preparing a forward or a reopened draft, whose attachments are staged as sealed files under the
// data directory, and preparing any mode straight from a stored message.
//
// Thread rules: any thread, any number at once. prepare_stored_message runs on the caller's
// connection and takes no lock of its own (the shared connection only under its lock, held for
// the whole call). Staging writes only into a folder of its own, named by a new random
// UUID, so concurrent preparations never touch the same file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "content/render.hpp"
#include "content/reply.hpp"
#include "store/sqlite.hpp"

namespace qs {

// Writes each attachment sealed to staging/<new uuid>/<n>/<safe name> under `data_dir`, n counted
// from 0, and answers one AttachIn per attachment in order: the staged path, the attachment's own
// name (not made safe) and its size. Nothing is created for an empty list. Throws the error of the
// first step that fails (folder creation, the sealing key, the write); files already written stay.
std::vector<AttachIn> stage_message_attachments(const std::filesystem::path& data_dir,
                                                const std::vector<AttachmentPart>& attachments);

// A forward: "Fwd: " subject, the forward block over the message, its attachments staged. `to` is
// what the caller asked for; a forward keeps it.
PreparedDraft prepare_forward(const std::filesystem::path& data_dir, const ComposeSource& source,
                              const std::vector<AttachmentPart>& attachments, std::string to);
// A saved draft reopened: its own recipients, subject, body and thread ids, its attachments staged,
// and draft_id set so that the next save or send replaces it.
PreparedDraft prepare_reopened_draft(const std::filesystem::path& data_dir, const ComposeSource& source,
                                     const std::vector<AttachmentPart>& attachments);

// The draft for `mode` from the stored message `id`: loads it, its account and its file, renders it
// in compose mode and prepares it. REQUIRES: `mode` is not new_message (which reads nothing); the
// caller has checked the scope. Throws "That message is no longer available", "Account not found", the error
// of reading the file, "That message could not be read", or the error of staging.
PreparedDraft prepare_stored_message(Db& db, const std::filesystem::path& data_dir, ComposeMode mode, std::int64_t id,
                                     std::optional<std::string> to);

}  // namespace qs
