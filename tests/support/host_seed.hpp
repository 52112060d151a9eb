// Fills the store of a running host for the browser tests, as sync and import would have filled it:
// account rows, folders, and messages stored through store_message (rows, full-text rows, sealed
// files). The headless host answers it as the test hook "plugin:test|seed"; call it on the event
// loop before the page opens. Throws the store's error.
//
// The document: {"accounts": [{id, name, email}], "folders": [{account, path, role, local,
// selectable, delim}], "messages": [{account, folder (path), from, to, subject, body, date, seen,
// flagged, draft, attach, raw (a whole message, used instead of from/to/subject/body/attach)}],
// "generate": [{account, folder, count, seed, start, step}], "sql": [text]}; every
// member optional. An account may also name "smtp" {host, port, security} and a "password" kept in
// the keyring. Generated messages are small and varied (senders, subjects, flags), dated
// `start` minus `step` seconds per message; "sql": statements run last (a trigger that makes the
// store refuse a change shows how the page meets a refusal). Answers {"folders": {"ACCOUNT/PATH": id}, "messages":
// [id]}.
#pragma once

#include <nlohmann/json.hpp>

#include "shell/app_state.hpp"

namespace qs::test {

nlohmann::json seed_store(AppState& state, const nlohmann::json& doc);

}  // namespace qs::test
