// The form that adds or edits an account. Its draft {values, note, showServers, name (the stored
// name of the account being edited), filled (keys filled in from the address)} is held by the owner
// so that an unfinished form outlives the dialog; `onDraft` receives every change.

import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { callCommand } from "../../bridge.js";
import { AlertText } from "../../components/AlertText.jsx";
import { ACCOUNT_COLOURS } from "../../constants.js";
import { errorText } from "../../errors.js";
import { canSave, changeSecurity, filledKeys, leaveEmail, portProblem, portValue } from "./account_form.js";
import { SECURITY_CHOICES, SETTINGS_TEXT as T } from "./texts.js";

export function AccountForm({ draft, onDraft, onCancel, onSaved }) {
  const [saving, setSaving] = useState(false);
  // {text, field}: a port check names its field; the core's refusal (field null) spoke of the
  // values as they were, so any change takes it away.
  const [error, setError] = useState(null);
  const { values, note, showServers } = draft;
  const first = useRef(null);
  // Keys typed as soon as the form shows belong in its first field.
  useLayoutEffect(() => first.current?.focus(), []);
  const isNew = values.id == null;
  // Fields filled in from the address and not touched since: their text is selected when they get
  // the focus, so what the user types replaces it instead of joining it.
  const filled = draft.filled ?? [];
  const changed = (keys) => {
    if (error && (error.field == null || keys.includes(error.field))) setError(null);
  };
  const set = (patch) => {
    changed(Object.keys(patch));
    onDraft({ ...draft, values: { ...values, ...patch }, filled: filled.filter((k) => !(k in patch)) });
  };
  const justFocused = useRef(null);
  const text = (key) => ({
    value: values[key],
    onInput: (e) => set({ [key]: e.currentTarget.value }),
    onFocus: (e) => {
      if (!filled.includes(key)) return;
      e.currentTarget.select();
      justFocused.current = e.currentTarget;
    },
    // The click that gave the focus would put the caret down and lose the selection.
    onMouseUp: (e) => {
      if (justFocused.current === e.currentTarget) e.preventDefault();
      justFocused.current = null;
    },
  });

  function leftEmail() {
    if (!isNew) return;
    const out = leaveEmail(values);
    if (!out) return;
    onDraft({
      ...draft,
      values: out.form,
      note: out.note,
      showServers: showServers || out.showServers,
      filled: [...new Set([...filled, ...filledKeys(values, out.form)])],
    });
  }

  async function save(e) {
    e.preventDefault();
    if (!canSave(values, saving)) return;
    const port = portProblem(values);
    if (port) {
      setError(port);
      if (!showServers) onDraft({ ...draft, showServers: true });
      return;
    }
    setSaving(true);
    setError(null);
    try {
      await callCommand("save_account", { input: values });
    } catch (err) {
      setError({ text: errorText(err), field: null });
      setSaving(false);
      onDraft({ ...draft, showServers: true });
      return;
    }
    setSaving(false);
    onSaved();
  }

  const server = (side, heading) => (
    // A plain group with a heading rather than a fieldset, whose legend the engine lays out by rules
    // of its own: the rows below must keep their place while a field is edited.
    <div class="server-group" role="group" aria-label={heading}>
      <h4 class="settings-subhead">{heading}</h4>
      <div class="server-row">
        <label class="field server-host">
          <span class="field-label">{T.server}</span>
          <input class="input" type="text" spellcheck={false} name={`${side}_host`} {...text(`${side}_host`)} />
        </label>
        <label class="field">
          <span class="field-label">{T.security}</span>
          <select
            class="input"
            name={`${side}_security`}
            value={values[`${side}_security`]}
            onChange={(e) => {
              changed([`${side}_security`, `${side}_port`]);
              onDraft({ ...draft, values: changeSecurity(values, side, e.currentTarget.value) });
            }}
          >
            {SECURITY_CHOICES.map(([value, label]) => (
              <option key={value} value={value}>
                {label}
              </option>
            ))}
          </select>
        </label>
        <label class="field server-port">
          <span class="field-label">{T.port}</span>
          <input
            class="input"
            type="text"
            inputMode="numeric"
            name={`${side}_port`}
            aria-invalid={error?.field === `${side}_port`}
            value={String(values[`${side}_port`])}
            onInput={(e) => set({ [`${side}_port`]: portValue(e.currentTarget.value) })}
          />
        </label>
      </div>
    </div>
  );

  return (
    <form class="account-form" onSubmit={save}>
      <h3>{isNew ? T.addHeading : T.editHeading + draft.name}</h3>
      <div class="form-grid">
        <label class="field">
          <span class="field-label">{T.email}</span>
          <input
            class="input"
            type="email"
            name="email"
            spellcheck={false}
            placeholder={T.emailPlaceholder}
            ref={first}
            {...text("email")}
            onBlur={leftEmail}
          />
        </label>
        <label class="field">
          <span class="field-label">{isNew ? T.password : T.password + T.passwordKeep}</span>
          <input class="input" type="password" name="password" autocomplete="off" {...text("password")} />
        </label>
        <label class="field">
          <span class="field-label">{T.displayName}</span>
          <input class="input" type="text" name="display_name" {...text("display_name")} />
        </label>
        <label class="field">
          <span class="field-label">{T.label}</span>
          <input class="input" type="text" name="name" placeholder={T.labelPlaceholder} {...text("name")} />
        </label>
      </div>
      <div class="field">
        <span class="field-label">{T.colour}</span>
        <div class="swatches">
          {ACCOUNT_COLOURS.map((c) => (
            <button
              type="button"
              key={c}
              class={values.color === c ? "swatch on" : "swatch"}
              title={c}
              style={{ background: c }}
              onClick={() => set({ color: c })}
            />
          ))}
        </div>
      </div>
      {note && <p class="note">{note}</p>}
      {!isNew || showServers ? (
        <div class="server-settings">
          {server("imap", T.incoming)}
          {server("smtp", T.outgoing)}
          <label class="field">
            <span class="field-label">{T.signInName}</span>
            <input class="input" type="text" name="username" spellcheck={false} {...text("username")} />
          </label>
          <label class="check">
            <input
              type="checkbox"
              name="accept_invalid_certs"
              checked={values.accept_invalid_certs}
              onChange={(e) => set({ accept_invalid_certs: e.currentTarget.checked })}
            />
            <span>
              {T.selfSigned}
              <small class="hint check-hint">{T.selfSignedHint}</small>
            </span>
          </label>
        </div>
      ) : (
        <p class="hint server-hint">
          {T.serversFromAddress}{" "}
          <button type="button" class="btn link" onClick={() => onDraft({ ...draft, showServers: true })}>
            {T.showServers}
          </button>
        </p>
      )}
      <AlertText class="error-text form-error" text={error?.text ?? ""} />
      <div class="button-row form-buttons">
        <button type="button" class="btn" disabled={saving} onClick={onCancel}>
          {T.cancel}
        </button>
        <button type="submit" class="btn primary" disabled={!canSave(values, saving)}>
          {saving ? T.checking : isNew ? T.addAccount : T.saveChanges}
        </button>
      </div>
    </form>
  );
}
