// The "Export and backup" part of Settings, General: opens the export, backup and restore dialogs,
// and shows the job they start here, since Settings covers the sidebar's panel.

import { useState } from "preact/hooks";
import { BackupDialog } from "./BackupDialog.jsx";
import { ExportDialog } from "./ExportDialog.jsx";
import { JobPanel } from "./JobPanel.jsx";
import { RestoreDialog } from "./RestoreDialog.jsx";

export function ExportBackupSection({ accounts, folders }) {
  const [open, setOpen] = useState(null);
  const close = () => setOpen(null);
  return (
    <section class="settings-section">
      <h3>Export and backup</h3>
      <p class="hint">
        Mail kept only on this computer exists nowhere else. Back it up from time to time, or export it to files any
        email app can open.
      </p>
      <div class="button-row">
        <button type="button" class="btn" onClick={() => setOpen("export")}>
          Export mail…
        </button>
        <button type="button" class="btn" onClick={() => setOpen("backup")}>
          Back up…
        </button>
        <button type="button" class="btn" onClick={() => setOpen("restore")}>
          Restore a backup…
        </button>
      </div>
      <JobPanel />
      {open === "export" && <ExportDialog accounts={accounts} folders={folders} onClose={close} />}
      {open === "backup" && <BackupDialog onClose={close} />}
      {open === "restore" && <RestoreDialog onClose={close} />}
    </section>
  );
}
