// Chooses folders and a format, then where to put the export; the job then shows in the job panel.

import { useMemo, useState } from "preact/hooks";
import { callCommand } from "../../bridge.js";
import { Dialog } from "../../components/Dialog.jsx";
import { KEEP_OPEN, useWorking } from "../../components/useWorking.js";
import { roleLabel } from "../../folders.js";
import { formatCount } from "../../format.js";
import { TEXT } from "../../texts.js";

export const EXPORT_TEXT = Object.freeze({
  title: "Export mail",
  mbox: "One .mbox file per folder",
  eml: "One .eml file per message",
  note: "These files are not encrypted. Anyone who can open them can read your mail.",
  start: "Choose where and export",
});

// How a folder is named in the list.
export function exportFolderLabel(folder) {
  if (folder.local) return `On this computer › ${String(folder.name).replaceAll("/", " › ")}`;
  if (folder.role) return roleLabel(folder.role);
  return folder.name;
}

export function ExportDialog({ accounts, folders, only, onClose }) {
  const offered = useMemo(() => folders.filter((f) => f.selectable), [folders]);
  const [chosen, setChosen] = useState(() => new Set(only ?? offered.map((f) => f.id)));
  const [format, setFormat] = useState("mbox");
  const { busy, error, work } = useWorking(onClose);
  const groups = accounts
    .map((a) => ({ account: a, folders: offered.filter((f) => f.account_id === a.id) }))
    .filter((g) => g.folders.length > 0);

  function toggle(ids, on) {
    const next = new Set(chosen);
    for (const id of ids) (on ? next.add(id) : next.delete(id));
    setChosen(next);
  }
  // true: the job started and shows in the panel; false: the file dialog was cancelled.
  const start = () => work(async () => ((await callCommand("export_mail", { folderIds: [...chosen], format })) ? undefined : KEEP_OPEN));
  return (
    <Dialog
      title={EXPORT_TEXT.title}
      wide
      onClose={onClose}
      error={error}
      foot={
        <>
          <button type="button" class="btn" onClick={onClose}>
            {TEXT.cancel}
          </button>
          <button type="button" class="btn primary" disabled={busy || chosen.size === 0} onClick={start}>
            {EXPORT_TEXT.start}
          </button>
        </>
      }
    >
      <p class="hint">
        Writes standard files that any email app can open: one <b>.mbox</b> file per folder (Thunderbird, Apple Mail
        and most others import these), or one <b>.eml</b> file per message.
      </p>
      <div class="export-list">
        {groups.map(({ account, folders: list }) => {
          const ids = list.map((f) => f.id);
          const all = ids.every((id) => chosen.has(id));
          return (
            <div class="export-group" key={account.id}>
              <label class="check">
                <input type="checkbox" checked={all} onChange={() => toggle(ids, !all)} />
                <b>{account.name}</b>
              </label>
              {list.map((f) => (
                <label class="check indented" key={f.id}>
                  <input type="checkbox" checked={chosen.has(f.id)} onChange={() => toggle([f.id], !chosen.has(f.id))} />
                  {exportFolderLabel(f)} <small>{formatCount(f.total ?? 0)}</small>
                </label>
              ))}
            </div>
          );
        })}
      </div>
      <div class="export-formats">
        {["mbox", "eml"].map((value) => (
          <label class="check" key={value}>
            <input type="radio" name="export-format" checked={format === value} onChange={() => setFormat(value)} />
            {EXPORT_TEXT[value]}
          </label>
        ))}
      </div>
      <p class="note">{EXPORT_TEXT.note}</p>
    </Dialog>
  );
}
