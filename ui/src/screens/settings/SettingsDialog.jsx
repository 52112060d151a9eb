// The settings dialog: the panes "Accounts", "General" and "Other computers". An unfinished account
// form is kept for the life of the page and comes back when the dialog opens again.
// `onSetting(key, value)` copies a setting into the host's map and writes it (a promise);
// `onAccountsChanged` runs after an account was saved or removed.

import { useState } from "preact/hooks";
import { AlertText } from "../../components/AlertText.jsx";
import { Dialog } from "../../components/Dialog.jsx";
import { Icon } from "../../components/Icon.jsx";
import { errorText } from "../../errors.js";
import { AccountForm } from "./AccountForm.jsx";
import { AccountsPane } from "./AccountsPane.jsx";
import { editAccountForm, newAccountForm } from "./account_form.js";
import { GeneralPane } from "./GeneralPane.jsx";
import { OtherComputersPane } from "../remote/OtherComputersPane.jsx";
import { SETTINGS_TEXT as T } from "./texts.js";

const PANES = Object.freeze([
  ["accounts", T.accounts, "users"],
  ["general", T.general, "settings"],
  ["computers", T.computers, "monitor"],
]);

// The account form being filled in, across openings of the dialog.
let unfinished = null;

export function SettingsDialog({ accounts, folders, settings, startAdding, onClose, onAccountsChanged, onSetting }) {
  const [pane, setPane] = useState("accounts");
  const [draft, setDraftState] = useState(() => {
    if (!unfinished && startAdding) unfinished = { values: newAccountForm(accounts.length), note: null, showServers: false };
    return unfinished;
  });
  const [error, setError] = useState("");

  const setDraft = (d) => {
    unfinished = d;
    setDraftState(d);
  };
  const setSetting = (key, value) => {
    setError("");
    Promise.resolve(onSetting(key, value)).catch((e) => setError(errorText(e)));
  };

  function content() {
    if (pane === "general") {
      return <GeneralPane accounts={accounts} folders={folders} settings={settings} setSetting={setSetting} />;
    }
    if (pane === "computers") return <OtherComputersPane />;
    if (draft) {
      return (
        <AccountForm
          draft={draft}
          onDraft={setDraft}
          onCancel={() => setDraft(null)}
          onSaved={() => {
            setDraft(null);
            onAccountsChanged();
          }}
        />
      );
    }
    return (
      <AccountsPane
        accounts={accounts}
        folders={folders}
        onError={setError}
        onAccountsChanged={onAccountsChanged}
        onAdd={() => setDraft({ values: newAccountForm(accounts.length), note: null, showServers: false })}
        onEdit={(a) => setDraft({ values: editAccountForm(a), note: null, showServers: true, name: a.name })}
      />
    );
  }

  return (
    <Dialog title={T.title} wide onClose={onClose}>
      <div class="settings">
        <nav class="settings-nav">
          {PANES.map(([key, label, icon]) => (
            <button
              type="button"
              key={key}
              class={pane === key ? "settings-nav-item on" : "settings-nav-item"}
              onClick={() => {
                setError("");
                setPane(key);
              }}
            >
              <Icon name={icon} size={18} />
              {label}
            </button>
          ))}
        </nav>
        <div class="settings-pane" data-pane={pane}>
          {content()}
          <AlertText class="note settings-error" text={error} />
        </div>
      </div>
    </Dialog>
  );
}
