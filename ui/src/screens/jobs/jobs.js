// What the job panel says about the one background job: the running words, the bar, and the
// sentence of a finished job. Pure functions of a JobStatus; `locale` makes counts reproducible.

import { formatCount } from "../../format.js";

export const JOB_TEXT = Object.freeze({
  running: { export: "Exporting", backup: "Backing up", restore: "Restoring", import: "Importing" },
  noun: { export: "Export", backup: "Backup", restore: "Restore", import: "Import" },
  cancel: "Cancel",
  close: "Close",
  cancelled: "Cancelled",
});

function count(n, one, many, locale) {
  return `${formatCount(n, locale)} ${n === 1 ? one : many}`;
}
const messages = (n, locale) => count(n, "message", "messages", locale);
const folders = (n, locale) => count(n, "folder", "folders", locale);
const accounts = (n, locale) => count(n, "account", "accounts", locale);

// The bar's fill in whole percent, 0 to 100; 0 when the total is 0.
export function jobPercent(status) {
  if (!status || !status.total) return 0;
  return Math.min(100, Math.round((status.done * 100) / status.total));
}

// "Exporting… Inbox"
export function jobRunningText(status) {
  return `${JOB_TEXT.running[status.kind] ?? status.kind}… ${status.text ?? ""}`;
}

// The sentence of a finished job.
export function jobSummary(status, locale) {
  const noun = JOB_TEXT.noun[status.kind] ?? status.kind;
  if (status.error === JOB_TEXT.cancelled) return `${noun} cancelled.`;
  if (status.error != null) return `${noun} failed: ${status.error}`;
  const r = status.result ?? {};
  switch (status.kind) {
    case "export": {
      let s = `Exported ${messages(r.messages ?? 0, locale)} from ${folders(r.folders ?? 0, locale)} to ${r.folder}.`;
      if (r.missing > 0) s += ` ${messages(r.missing, locale)} could not be read.`;
      return s;
    }
    case "backup": {
      let s =
        `Backed up ${messages(r.messages ?? 0, locale)} from ${folders(r.folders ?? 0, locale)} on this computer, ` +
        `and ${accounts(r.accounts ?? 0, locale)}, to ${r.file}.`;
      // Mail that was there when the backup started and is not in it: the user must know.
      if (r.skipped > 0) s += ` ${messages(r.skipped, locale)} deleted while it ran were left out.`;
      return s;
    }
    case "restore": {
      let s = `Restored ${messages(r.messages ?? 0, locale)}`;
      if (r.already_here > 0) s += ` (${formatCount(r.already_here, locale)} were already here)`;
      s += ".";
      if (r.need_password?.length) {
        s += ` Add the password for ${r.need_password.join(", ")} in Settings → Accounts → Edit.`;
      }
      return s;
    }
    case "import": {
      let s = `Imported ${messages(r.messages ?? 0, locale)} into ${String(r.folder ?? "").replaceAll("/", " › ")}`;
      if (r.already_here > 0) s += ` (${formatCount(r.already_here, locale)} were already there)`;
      s += ".";
      if (r.unreadable?.length) s += ` Could not read: ${r.unreadable.join(", ")}.`;
      return s;
    }
    default:
      return noun;
  }
}

// The backup dialog's note while its input is not acceptable, or "" when it is.
export function backupPasswordNote(first, second) {
  const n = Array.from(first).length;
  if (n >= 1 && n < 8) return "At least 8 characters.";
  if (second !== "" && second !== first) return "The two passwords are different.";
  return "";
}

export function backupPasswordAcceptable(first, second) {
  return Array.from(first).length >= 8 && first === second;
}
