// The composer: sender, recipients, subject, a rich-text body, attachments and pictures in the
// text; prepared by the core (or taken from the stash), saved as a draft, sent or discarded. It
// runs alone in a compose window or inline in a reading pane (`inline`, with a head and pop-out).
//
// The host gets an interface through `apiRef`: isDirty(), save(), requestClose(), addFiles(paths).
// Host actions: onClosed(), onPopOut(draft), onSubject(text).

import { useEffect, useRef, useState } from "preact/hooks";
import { callCommand, inShell } from "../../bridge.js";
import { releaseKeys } from "../../window_ops.js";
import { Dialog } from "../../components/Dialog.jsx";
import { Icon } from "../../components/Icon.jsx";
import { errorText } from "../../errors.js";
import { formatSize } from "../../format.js";
import { AddressField } from "./AddressField.jsx";
import {
  COMPOSE_TEXT as T, EMPTY_BODY, FONT_SIZES, LINK_START, accountLabel, caretInBody, draftInput, focusTo,
  hasRecipient, inlineTitle, linkFieldPlace, linkTarget, mergeAttachments, prepareMode, savedNote,
} from "./compose_logic.js";
import {
  caretAtStart, focusWith, insertLink, insertPicture, isPictureFile, rangeIn, readAsDataUrl, setUpEditor,
} from "./editor.js";

const TOOLS = [
  ["bold", T.bold, "bold"],
  ["italic", T.italic, "italic"],
  ["underline", T.underline, "underline"],
  ["insertUnorderedList", T.bullets, "list"],
  ["insertOrderedList", T.numbers, "listOl"],
  ["indent", T.indent, "indent"],
  ["outdent", T.outdent, "outdent"],
];

const FIRST = {
  accounts: [],
  accountId: null,
  to: "",
  cc: "",
  bcc: "",
  subject: "",
  showCc: false,
  attachments: [],
  refs: {},
  draftId: null,
  dirty: false,
  busy: "",
  status: "",
  error: "",
  ready: false,
  asking: false,
  link: null,
};

export function Composer({ mode = "new", id = null, accountId = null, to = null, stash = null, inline = false, apiRef, onClosed, onPopOut, onSubject }) {
  const [s, setS] = useState(FIRST);
  const latest = useRef(s);
  latest.current = s;
  const editor = useRef(null);
  const savedRange = useRef(null);
  const linkInput = useRef(null);
  const root = useRef(null);
  const [focusField, setFocusField] = useState(false);
  const [focusCc, setFocusCc] = useState(false);
  const [size, setSize] = useState("3");

  const update = (patch) => {
    latest.current = { ...latest.current, ...(typeof patch === "function" ? patch(latest.current) : patch) };
    setS(latest.current);
  };
  const edited = (patch = {}) => update({ ...patch, dirty: true, status: "" });
  const fail = (e) => update({ error: errorText(e) });
  const html = () => (editor.current ? editor.current.innerHTML : "");
  const draft = () => draftInput(latest.current, html());

  // Opening: the stashed draft, else the core's prepared one.
  useEffect(() => {
    let gone = false;
    setUpEditor();
    if (editor.current) editor.current.innerHTML = EMPTY_BODY;
    (async () => {
      let fromStash = false;
      let prepared = null;
      try {
        const accounts = await callCommand("get_accounts");
        if (gone) return;
        update({ accounts: Array.isArray(accounts) ? accounts : [] });
        if (stash) {
          prepared = await callCommand("stash_take", { key: stash });
          fromStash = prepared !== null && typeof prepared === "object";
          if (!fromStash) prepared = null;
        }
        prepared ??= await callCommand("compose_prepare", { mode: prepareMode(mode), id, accountId, to });
        if (gone) return;
        fill(prepared, fromStash);
      } catch (e) {
        if (!gone) fail(e);
      }
      if (gone) return;
      update({ ready: true });
      if (prepared && caretInBody(mode, prepared) && editor.current) caretAtStart(editor.current);
      else if (focusTo(mode)) setFocusField(true);
    })();
    return () => {
      gone = true;
    };
  }, []);

  // Keys typed into a compose window before now waited in the program; they go to the field just
  // focused (To, or the body), in the order typed. The effects of the fields ran first.
  useEffect(() => {
    if (s.ready && !inline) releaseKeys().catch(() => {});
  }, [s.ready]);

  function fill(d, fromStash) {
    const accounts = latest.current.accounts;
    const cc = d.cc ?? "";
    const bcc = d.bcc ?? "";
    update({
      accountId: d.account_id ?? accounts[0]?.id ?? null,
      to: d.to ?? "",
      cc,
      bcc,
      showCc: cc !== "" || bcc !== "",
      subject: d.subject ?? "",
      attachments: mergeAttachments([], d.attachments),
      refs: { in_reply_to: d.in_reply_to ?? null, references: d.references ?? null, reply_to_id: d.reply_to_id ?? null },
      draftId: d.draft_id ?? null,
      dirty: fromStash,
    });
    onSubject?.(d.subject ?? "");
    if (editor.current) editor.current.innerHTML = d.html || EMPTY_BODY;
  }

  async function save() {
    const cur = latest.current;
    if (cur.busy) return false;
    if (cur.accountId == null) {
      fail(T.noAccount);
      return false;
    }
    update({ busy: "save", error: "" });
    try {
      const draftId = await callCommand("save_draft", { draft: draft() });
      update({ draftId, dirty: false, status: savedNote(new Date()), busy: "" });
      return true;
    } catch (e) {
      update({ error: errorText(e), busy: "" });
      return false;
    }
  }

  async function send() {
    const cur = latest.current;
    if (cur.busy) return;
    if (cur.accountId == null) return fail(T.noAccount);
    if (!hasRecipient(cur)) return fail(T.noRecipient);
    update({ busy: "send", error: "" });
    try {
      await callCommand("send_message", { draft: draft() });
    } catch (e) {
      update({ error: errorText(e), busy: "" });
      return;
    }
    update({ dirty: false });
    onClosed?.();
  }

  // The host may look the message up again once the composer closes: by then the draft is gone.
  async function discard() {
    const cur = latest.current;
    if (cur.busy) return;
    if (cur.draftId != null) {
      update({ busy: "discard" });
      await callCommand("discard_draft", { id: cur.draftId }).catch(() => {});
    }
    update({ dirty: false, busy: "" });
    onClosed?.();
  }

  function requestClose() {
    if (latest.current.dirty) update({ asking: true });
    else onClosed?.();
  }

  async function addFiles(paths) {
    if (!paths || paths.length === 0) return;
    try {
      const found = await callCommand("file_info", { paths });
      addAttachments(found);
    } catch (e) {
      fail(e);
    }
  }

  function addAttachments(found) {
    const merged = mergeAttachments(latest.current.attachments, found);
    if (merged.length !== latest.current.attachments.length) edited({ attachments: merged });
  }

  async function attach() {
    if (!inShell()) return;
    try {
      addAttachments(await callCommand("pick_attachments"));
    } catch (e) {
      fail(e);
    }
  }

  if (apiRef) apiRef.current = { isDirty: () => latest.current.dirty, save, requestClose, addFiles };

  // ---- The editor ----

  useEffect(() => {
    const keep = () => {
      const r = rangeIn(editor.current);
      if (r) savedRange.current = r;
    };
    document.addEventListener("selectionchange", keep);
    return () => document.removeEventListener("selectionchange", keep);
  }, []);

  function format(command, value = null) {
    const el = editor.current;
    if (!el) return;
    focusWith(el, rangeIn(el) ?? savedRange.current);
    document.execCommand(command, false, value);
    edited();
  }

  async function picture() {
    if (!inShell()) return;
    const range = savedRange.current;
    try {
      const url = await callCommand("pick_image");
      if (!url || !editor.current) return;
      focusWith(editor.current, range);
      insertPicture(editor.current, url);
      edited();
    } catch (e) {
      fail(e);
    }
  }

  async function pictures(files) {
    for (const f of files) {
      try {
        const url = await readAsDataUrl(f);
        if (!editor.current) return;
        focusWith(editor.current, null);
        insertPicture(editor.current, url);
        edited();
      } catch (e) {
        fail(e);
      }
    }
  }

  function onPaste(e) {
    const files = [...(e.clipboardData?.files ?? [])].filter(isPictureFile);
    if (files.length === 0) return;
    e.preventDefault();
    pictures(files);
  }

  // Files dropped on the text become attachments through the window's own drop, not pictures.
  function onDrop(e) {
    if (e.dataTransfer?.types?.includes("Files")) e.preventDefault();
  }

  function openLink(button) {
    const r = rangeIn(editor.current) ?? savedRange.current;
    const place = linkFieldPlace(button.getBoundingClientRect(), window.innerWidth);
    update({ link: { ...place, text: LINK_START, range: r } });
    setTimeout(() => {
      linkInput.current?.focus();
      linkInput.current?.select();
    });
  }

  function addLink() {
    const link = latest.current.link;
    if (!link) return;
    update({ link: null });
    const target = linkTarget(link.text);
    if (!target) return;
    if (target.error) return fail(target.error);
    const el = editor.current;
    if (!el) return;
    focusWith(el, link.range);
    insertLink(el, target.url);
    edited();
  }

  // ---- Keys ----

  function onKeyDown(e) {
    const ctrl = e.ctrlKey || e.metaKey;
    if (ctrl && e.key === "Enter") {
      e.preventDefault();
      send();
    } else if (ctrl && !e.shiftKey && !e.altKey && e.key.toLowerCase() === "s") {
      e.preventDefault();
      save();
    } else if (e.key === "Escape" && (latest.current.link || latest.current.asking)) {
      e.preventDefault();
      e.stopPropagation();
      update({ link: null, asking: false });
    }
  }

  const { accounts, busy, ready } = s;
  const locked = !ready || busy !== "";
  const keepSelection = (e) => e.preventDefault();

  return (
    <div ref={root} class={inline ? "composer inline" : "composer"} onKeyDown={onKeyDown}>
      {inline && (
        <div class="composer-head">
          <h2 class="composer-title">{inlineTitle(mode)}</h2>
          <button type="button" class="icon-btn" title={T.popOut} disabled={locked} onClick={() => onPopOut?.(draft())}>
            <Icon name="popout" size={18} />
          </button>
          <button type="button" class="icon-btn" title={T.close} onClick={requestClose}>
            <Icon name="x" size={18} />
          </button>
        </div>
      )}
      <div class="compose-fields">
        {accounts.length > 1 && (
          <div class="compose-row">
            <label class="compose-label">
              <span>{T.from}</span>
              <select
                class="compose-input"
                value={s.accountId ?? ""}
                onChange={(e) => edited({ accountId: Number(e.currentTarget.value) })}
              >
                {accounts.map((a) => (
                  <option key={a.id} value={a.id}>
                    {accountLabel(a)}
                  </option>
                ))}
              </select>
            </label>
          </div>
        )}
        {/* Tab goes from To to Subject: the switch is for the mouse, and typing goes on in Cc. */}
        <AddressField label={T.to} value={s.to} onChange={(v) => edited({ to: v })} focus={focusField}>
          {!s.showCc && (
            <button
              type="button"
              class="btn link cc-toggle"
              tabIndex={-1}
              onMouseDown={keepSelection}
              onClick={() => {
                update({ showCc: true });
                setFocusCc(true);
              }}
            >
              {T.ccBcc}
            </button>
          )}
        </AddressField>
        {s.showCc && <AddressField label={T.cc} value={s.cc} onChange={(v) => edited({ cc: v })} focus={focusCc} />}
        {s.showCc && <AddressField label={T.bcc} value={s.bcc} onChange={(v) => edited({ bcc: v })} />}
        <div class="compose-row">
          <label class="compose-label">
            <span>{T.subject}</span>
            <input
              class="compose-input"
              type="text"
              value={s.subject}
              onInput={(e) => {
                const v = e.currentTarget.value;
                edited({ subject: v });
                onSubject?.(v);
              }}
            />
          </label>
        </div>
      </div>
      {/* The tools stay out of the Tab order: Tab goes from Subject to the text. */}
      <div class="compose-tools" onMouseDown={(e) => e.target.closest("button") && keepSelection(e)}>
        <select
          class="compose-size"
          tabIndex={-1}
          title={T.textSize}
          value={size}
          onChange={(e) => {
            setSize(e.currentTarget.value);
            format("fontSize", e.currentTarget.value);
          }}
        >
          {FONT_SIZES.map(([label, value]) => (
            <option key={value} value={value}>
              {label}
            </option>
          ))}
        </select>
        {TOOLS.map(([command, title, icon]) => (
          <button type="button" key={command} class="icon-btn tool" tabIndex={-1} title={title} onClick={() => format(command)}>
            {icon === "bold" || icon === "italic" || icon === "underline" ? (
              <span class={`tool-letter ${icon}`}>{icon[0].toUpperCase()}</span>
            ) : (
              <Icon name={icon} size={18} />
            )}
          </button>
        ))}
        <button type="button" class="icon-btn tool" tabIndex={-1} title={T.link} onClick={(e) => openLink(e.currentTarget)}>
          <Icon name="link" size={18} />
        </button>
        <button type="button" class="icon-btn tool" tabIndex={-1} title={T.picture} onClick={picture}>
          <Icon name="image" size={18} />
        </button>
        <button type="button" class="icon-btn tool" tabIndex={-1} title={T.clear} onClick={() => format("removeFormat")}>
          <Icon name="eraser" size={18} />
        </button>
      </div>
      <div
        ref={editor}
        class="compose-editor"
        contentEditable
        spellcheck
        role="textbox"
        aria-multiline="true"
        onInput={() => edited()}
        onPaste={onPaste}
        onDrop={onDrop}
        onClick={(e) => e.target.closest?.("a") && e.preventDefault()}
      />
      {s.attachments.length > 0 && (
        <div class="compose-attachments">
          {s.attachments.map((a) => (
            <span class="attachment-chip" key={a.path} title={a.path}>
              <Icon name="clip" size={14} />
              <span class="attachment-name">{a.name}</span>
              <span class="attachment-size">{formatSize(a.size)}</span>
              <button
                type="button"
                class="icon-btn small"
                title={T.remove}
                onClick={() => edited({ attachments: latest.current.attachments.filter((x) => x.path !== a.path) })}
              >
                <Icon name="x" size={12} />
              </button>
            </span>
          ))}
        </div>
      )}
      <div class="compose-foot">
        <button type="button" class="btn primary" title={T.sendTitle} disabled={locked} onClick={send}>
          <Icon name="send" size={16} />
          {busy === "send" ? T.sending : T.send}
        </button>
        <button type="button" class="btn" title={T.saveTitle} disabled={locked} onClick={save}>
          {busy === "save" ? T.saving : T.save}
        </button>
        <button type="button" class="btn" title={T.attachTitle} disabled={locked} onClick={attach}>
          <Icon name="clip" size={16} />
          {T.attach}
        </button>
        <div class={s.error ? "compose-status error-text" : "compose-status"} role="status">
          {s.error || s.status}
        </div>
        <button type="button" class="btn danger" title={T.discardTitle} disabled={busy !== ""} onClick={discard}>
          {T.discard}
        </button>
      </div>
      {s.link && (
        <div class="link-field" style={{ left: `${s.link.left}px`, top: `${s.link.top}px` }}>
          <input
            ref={linkInput}
            class="input"
            type="text"
            value={s.link.text}
            onInput={(e) => update({ link: { ...latest.current.link, text: e.currentTarget.value } })}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                addLink();
              }
            }}
          />
          <button type="button" class="btn primary" onClick={addLink}>
            {T.addLink}
          </button>
        </div>
      )}
      {s.asking && (
        <Dialog
          title={T.closeTitle}
          onClose={() => update({ asking: false })}
          foot={
            <div class="dialog-buttons">
              <button type="button" class="btn" onClick={() => update({ asking: false })}>
                {T.keepWriting}
              </button>
              <button
                type="button"
                class="btn danger"
                onClick={() => {
                  update({ asking: false, dirty: false });
                  onClosed?.();
                }}
              >
                {T.dontSave}
              </button>
              <button
                type="button"
                class="btn primary"
                disabled={busy !== ""}
                onClick={async () => {
                  if (await save()) {
                    update({ asking: false });
                    onClosed?.();
                  }
                }}
              >
                {busy === "save" ? T.saving : T.save}
              </button>
            </div>
          }
          error={s.asking && s.error}
        >
          <p class="dialog-text">{T.closeText}</p>
        </Dialog>
      )}
    </div>
  );
}
