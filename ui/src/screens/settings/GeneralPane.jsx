// The "General" pane: reading, the archive button, writing, search, storage with encryption, and
// export and backup. `setSetting(key, value)` writes one setting (the dialog shows its errors).

import { Icon } from "../../components/Icon.jsx";
import { PLATFORM_TEXT } from "../../platform_texts.js";
import { readRemoteSenders } from "../../settings.js";
import { ExportBackupSection } from "../jobs/ExportBackupSection.jsx";
import { EncryptionSection } from "../unlock/EncryptionSection.jsx";
import { archiveChoiceLabel, hidePicturesTitle, SETTINGS_TEXT as T } from "./texts.js";

function CheckSetting({ label, hint, checked, onChange }) {
  return (
    <label class="check settings-check">
      <input type="checkbox" checked={checked} onChange={(e) => onChange(e.currentTarget.checked)} />
      <span>
        {label}
        <small class="hint check-hint">{hint}</small>
      </span>
    </label>
  );
}

const flag = (on) => (on ? "1" : "0");

function ArchiveButtonSection({ accounts, folders, settings, setSetting }) {
  const withLocal = accounts.filter((a) => folders.some((f) => f.account_id === a.id && f.local));
  if (withLocal.length === 0) return null;
  const several = withLocal.length > 1 || accounts.length > 1;
  return (
    <section class="settings-section">
      <h4 class="settings-subhead">{T.archiveButton}</h4>
      {withLocal.map((a) => {
        const key = `archive_local_${a.id}`;
        const local = folders.filter((f) => f.account_id === a.id && f.local);
        return (
          <label class="field" key={a.id}>
            <span class="field-label">{archiveChoiceLabel(a.name, several)}</span>
            <select class="input" value={settings[key] ?? ""} onChange={(e) => setSetting(key, e.currentTarget.value)}>
              {!a.archive && <option value="">{T.serverArchive}</option>}
              {local.map((f) => (
                <option key={f.id} value={String(f.id)}>
                  {f.name.replaceAll("/", " › ") + T.onThisComputer}
                </option>
              ))}
            </select>
          </label>
        );
      })}
    </section>
  );
}

export function GeneralPane({ accounts, folders, settings, setSetting }) {
  const senders = readRemoteSenders(settings.remote_senders);
  return (
    <div class="general-pane">
      <section class="settings-section">
        <h4 class="settings-subhead">{T.reading}</h4>
        <CheckSetting
          label={T.hidePictures}
          hint={T.hidePicturesHint}
          checked={settings.block_remote !== "0"}
          onChange={(on) => setSetting("block_remote", flag(on))}
        />
        {senders.length > 0 && (
          <div class="field">
            <span class="field-label">{T.picturesFor}</span>
            {senders.map((s) => (
              <div class="sender-line" key={s}>
                <span class="selectable">{s}</span>
                <button
                  type="button"
                  class="icon-btn small"
                  title={hidePicturesTitle(s)}
                  onClick={() => setSetting("remote_senders", senders.filter((x) => x !== s).join("\n"))}
                >
                  <Icon name="x" size={14} />
                </button>
              </div>
            ))}
          </div>
        )}
      </section>
      <ArchiveButtonSection accounts={accounts} folders={folders} settings={settings} setSetting={setSetting} />
      <section class="settings-section">
        <h4 class="settings-subhead">{T.writing}</h4>
        <CheckSetting
          label={T.replyWindow}
          hint={T.replyWindowHint}
          checked={settings.reply_window === "1"}
          onChange={(on) => setSetting("reply_window", flag(on))}
        />
      </section>
      <section class="settings-section">
        <h4 class="settings-subhead">{T.search}</h4>
        <CheckSetting
          label={T.searchAttachments}
          hint={T.searchAttachmentsHint}
          checked={settings.index_attachments === "1"}
          onChange={(on) => setSetting("index_attachments", flag(on))}
        />
      </section>
      <section class="settings-section">
        <h4 class="settings-subhead">{T.storage}</h4>
        <p class="hint">
          {T.storageHint}
          <br />
          <strong class="selectable data-dir">{settings.data_dir}</strong>
          <br />
          {PLATFORM_TEXT.passwordsInKeyring}
        </p>
        <EncryptionSection status={settings.encryption || "on"} />
      </section>
      <ExportBackupSection accounts={accounts} folders={folders} />
    </div>
  );
}
