// The "Accounts" pane when no form is open: one card per account with Edit and Remove, the removal
// questions, and "Add account".

import { useState } from "preact/hooks";
import { callCommand } from "../../bridge.js";
import { Icon } from "../../components/Icon.jsx";
import { errorText } from "../../errors.js";
import { accountColour } from "../main/sidebar_logic.js";
import { removalQuestion } from "./account_form.js";
import { accountLine, keptLocallyText, SETTINGS_TEXT as T } from "./texts.js";

export function AccountsPane({ accounts, folders, onEdit, onAdd, onAccountsChanged, onError }) {
  const [asking, setAsking] = useState(null);
  const [busy, setBusy] = useState(false);

  async function remove(id, keepLocal) {
    if (busy) return;
    setBusy(true);
    onError("");
    try {
      await callCommand("delete_account", { id, keepLocal });
      setAsking(null);
      onAccountsChanged();
    } catch (e) {
      onError(errorText(e));
    } finally {
      setBusy(false);
    }
  }

  function actions(account) {
    if (asking !== account.id) {
      return (
        <div class="card-actions">
          {!account.archive && (
            <button type="button" class="btn small" onClick={() => onEdit(account)}>
              {T.edit}
            </button>
          )}
          <button type="button" class="btn small danger" onClick={() => setAsking(account.id)}>
            {T.remove}
          </button>
        </div>
      );
    }
    const q = removalQuestion(account, folders);
    const cancel = (label) => (
      <button type="button" class="btn small" disabled={busy} onClick={() => setAsking(null)}>
        {label}
      </button>
    );
    if (q.kind === "keep") {
      return (
        <div class="card-question">
          <p>{keptLocallyText(q.count)}</p>
          <div class="card-actions">
            <button type="button" class="btn small primary" disabled={busy} onClick={() => remove(account.id, true)}>
              {T.keepArchive}
            </button>
            <button type="button" class="btn small danger" disabled={busy} onClick={() => remove(account.id, false)}>
              {T.deleteEverything}
            </button>
            {cancel(T.cancel)}
          </div>
        </div>
      );
    }
    const archive = q.kind === "archive";
    return (
      <div class="card-question">
        <p>{archive ? T.deleteArchiveQuestion : T.removeQuestion}</p>
        <div class="card-actions">
          <button type="button" class="btn small danger" disabled={busy} onClick={() => remove(account.id, false)}>
            {archive ? T.delete : T.remove}
          </button>
          {cancel(T.keep)}
        </div>
      </div>
    );
  }

  return (
    <div class="accounts-pane">
      <h3>{T.mailAccounts}</h3>
      {accounts.length === 0 && <p class="hint">{T.noAccounts}</p>}
      {accounts.map((a, i) => (
        <div class="account-card" key={a.id} data-account-id={a.id}>
          <span class="dot" style={{ background: accountColour(a, i) }} />
          <div class="account-card-text">
            <div>
              <strong>{a.name}</strong>
              {a.archive && <span class="tag">{T.archiveTag}</span>}
            </div>
            <div class="hint">{accountLine(a)}</div>
          </div>
          {actions(a)}
        </div>
      ))}
      <div class="button-row">
        <button type="button" class="btn primary" onClick={onAdd}>
          <Icon name="plus" size={16} />
          {T.addAccount}
        </button>
      </div>
      <p class="hint">{T.removingHint}</p>
    </div>
  );
}
