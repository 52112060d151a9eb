// The page of the window "main": top bar, sidebar, message list and reading pane, the menus and
// dialogs opened from them, the keyboard shortcuts, the welcome screen without accounts and the
// reminder to save the recovery key. The state and its operations are in useMainState.js.

import { Fragment } from "preact";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { callCommand } from "../../bridge.js";
import { ConfirmDialog } from "../../components/ConfirmDialog.jsx";
import { Icon } from "../../components/Icon.jsx";
import { Logo } from "../../components/Logo.jsx";
import { PopupMenu } from "../../components/PopupMenu.jsx";
import { PromptDialog } from "../../components/PromptDialog.jsx";
import { Toast } from "../../components/Toast.jsx";
import { WindowControls } from "../../components/WindowControls.jsx";
import { ExportDialog } from "../jobs/ExportDialog.jsx";
import { JobPanel } from "../jobs/JobPanel.jsx";
import { SettingsDialog } from "../settings/SettingsDialog.jsx";
import { RecoveryKeyDialog } from "../unlock/RecoveryKeyDialog.jsx";
import { ColumnPicker } from "./ColumnPicker.jsx";
import { MessageList } from "./MessageList.jsx";
import { MoveDialog } from "./MoveDialog.jsx";
import { ReadingPane } from "./ReadingPane.jsx";
import { picturesShown, withRemoteSender } from "../reader/reader_logic.js";
import { rowMenu, folderMenu, newFolderFlow, readerMenu, accountMenuItems } from "./menus.js";
import { Sidebar } from "./Sidebar.jsx";
import { accountColour } from "./sidebar_logic.js";
import { keyAction, splitSize } from "./window_logic.js";
import { useMainState } from "./useMainState.js";

export const TOP_TEXT = Object.freeze({
  compose: "New message (Ctrl+N)",
  archive: "Archive",
  delete: "Delete (Del)",
  move: "Move to folder",
  markRead: "Mark as read",
  markUnread: "Mark as unread",
  search: "Search mail",
  clear: "Clear search (Esc)",
  side: "Message beside the list",
  stack: "Message below the list",
  welcome: "Welcome to Quillstork",
  welcomeText: "Add a mail account to get started. Your mail is copied to this computer",
  welcomeText2: "so reading and searching stay instant, even offline.",
  addAccount: "Add an account",
  settings: "Settings",
});

const REMINDER_MS = 2500;
const USER_INPUT = ["pointerdown", "pointermove", "keydown", "wheel"];

export function MainWindow() {
  const m = useMainState();
  const { ops, settings, accounts, folders, view, dialog, setDialog, menu, setMenu, picker, setPicker } = m;
  const search = useRef(null);
  const [sizes, setSizes] = useState({ side: 600, stack: 300 });
  const [drag, setDrag] = useState(null);
  const layout = settings.layout === "stack" ? "stack" : "side";
  const reminded = useRef(false);

  useEffect(() => {
    const side = parseInt(settings.list_side, 10);
    const stack = parseInt(settings.list_stack, 10);
    setSizes((s) => ({ side: side > 200 ? side : s.side, stack: stack > 100 ? stack : s.stack }));
  }, [settings.list_side, settings.list_stack]);

  // One object for the rows' actions that never changes, so rows redraw only when they change.
  const actions = useRef({}).current;
  Object.assign(actions, {
    click: (row, e) => ops.clickRow(row.id, e, actions.columnAt?.(e.clientX)),
    dblClick: (row) => ops.doubleClick(row),
    star: (row) => ops.setFlag("flagged", !row.flagged, [row.id]),
    context: (row, e) => {
      e.preventDefault();
      if (!(m.sel.selection.size ? m.sel.selection.has(row.id) : m.sel.current === row.id)) ops.clickRow(row.id, {});
      const ids = m.sel.selection.size && m.sel.selection.has(row.id) ? [...m.sel.selection] : [row.id];
      setMenu({ x: e.clientX, y: e.clientY, items: rowMenu(row, ids, ops) });
    },
    accountMenu: (el) => {
      const r = el.getBoundingClientRect();
      setMenu({ x: r.left, y: r.bottom + 6, items: accountMenuItems(accounts, ops, accountColour) });
    },
    columnPicker: (el) => {
      const r = el.getBoundingClientRect();
      setPicker({ x: r.right - 260, y: r.bottom + 6 });
    },
  });

  const folderOps = {
    prompt: (p) => setDialog({ kind: "prompt", ...p }),
    confirm: (p) => setDialog({ kind: "confirm", ...p }),
    menu: (x, y, items) => setMenu({ x, y, items }),
    exportFolder: (id) => setDialog({ kind: "export", only: [id] }),
    importInto: (id) => callCommand("import_mail", { folderId: id }).catch(ops.showError),
  };
  const newFolder = (el, localOnly) => newFolderFlow({ el, localOnly, m, ui: folderOps });

  // Keyboard shortcuts, one handler on the window. Replaced as the render is committed, not after
  // the next frame: a key typed just after a dialog opened must see the dialog (Ctrl+N then opens no
  // composer).
  useLayoutEffect(() => {
    function onKey(e) {
      const act = keyAction(e, {
        menu: Boolean(menu),
        picker: Boolean(picker),
        dialog: dialog?.kind ?? null,
        query: m.list.query,
        current: m.sel.current,
        inList: Boolean(document.activeElement?.closest?.(".list-column")),
        editing: isEditing(document.activeElement),
      });
      if (!act) return;
      if (act.prevent) e.preventDefault();
      switch (act.run) {
        case "search":
          search.current?.focus();
          search.current?.select();
          break;
        case "closeMenu":
          setMenu(null);
          break;
        case "closePicker":
          setPicker(null);
          break;
        case "closeDialog":
          setDialog(null);
          break;
        case "clearSearch":
          ops.changeQuery("");
          search.current?.blur();
          break;
        case "compose":
          ops.openCompose("new");
          break;
        case "reply":
          ops.openCompose(e.shiftKey ? "reply_all" : "reply", m.sel.current);
          break;
        case "selectAll":
          ops.selectAll();
          break;
        case "delete":
          ops.moveToRole("trash");
          break;
        case "down":
          ops.step(1);
          break;
        case "up":
          ops.step(-1);
          break;
        case "sync":
          ops.syncNow();
          break;
        case "type":
          // A space that would start a new text is left to the web view.
          if (!(e.key === " " && ops.typeAheadFresh())) e.preventDefault();
          ops.typeAhead(e.key);
          break;
        default:
      }
    }
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  });

  // The recovery key reminder: once per page load, after 2.5 s of quiet with an account. The user
  // counts too: it waits until nothing has been pressed, typed or moved for as long, so that it
  // does not open under a click on its way.
  const syncing = Object.values(m.statuses).some((s) => s.state === "syncing");
  const lastInput = useRef(-Infinity);
  useEffect(() => {
    const note = () => (lastInput.current = performance.now());
    for (const type of USER_INPUT) window.addEventListener(type, note, true);
    return () => {
      for (const type of USER_INPUT) window.removeEventListener(type, note, true);
    };
  }, []);
  useEffect(() => {
    if (reminded.current || !m.ready || accounts.length === 0 || syncing || dialog) return undefined;
    let timer;
    let gone = false;
    let code = null;
    const wait = (ms) => (timer = setTimeout(remind, ms));
    async function remind() {
      const quiet = performance.now() - lastInput.current;
      if (quiet < REMINDER_MS) return wait(REMINDER_MS - quiet);
      if (code === null) {
        reminded.current = true;
        try {
          const status = await callCommand("recovery_status");
          if (!status?.exists || status.saved) return;
          code = await callCommand("recovery_show");
        } catch {
          // The reminder is a courtesy; a refusal leaves it for another day.
          return;
        }
        if (gone) return;
        // The user may have started something meanwhile.
        return remind();
      }
      setDialog({ kind: "recovery", code });
    }
    wait(REMINDER_MS);
    return () => {
      gone = true;
      clearTimeout(timer);
    };
  }, [m.ready, accounts.length, syncing, dialog]);

  // Whether the recovery key is saved, for the note over a local folder: asked at the start and
  // whenever a dialog closes (the reminder and Settings are where it gets saved).
  const [keySaved, setKeySaved] = useState(false);
  useEffect(() => {
    if (!m.ready || dialog) return undefined;
    let gone = false;
    callCommand("recovery_status").then(
      (status) => !gone && setKeySaved(Boolean(status?.saved)),
      () => {},
    );
    return () => {
      gone = true;
    };
  }, [m.ready, dialog]);

  // The splitter: drag to size the list; saved on release.
  function startSplit(e) {
    e.preventDefault();
    const win = () => ({ width: window.innerWidth, height: window.innerHeight });
    // From the size shown, which a small window may hold below the saved one.
    const start = { x: e.clientX, y: e.clientY, size: splitSize(layout, sizes[layout], 0, win()) };
    setDrag(layout);
    let size = start.size;
    const move = (ev) => {
      const moved = layout === "side" ? ev.clientX - start.x : ev.clientY - start.y;
      size = splitSize(layout, start.size, moved, win());
      setSizes((s) => ({ ...s, [layout]: size }));
    };
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      setDrag(null);
      const key = layout === "side" ? "list_side" : "list_stack";
      ops.saveSetting(key, String(Math.round(size))).catch(() => {});
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  }

  // After the settings dialog saved or removed an account: a view of an account that is gone, or
  // the first account's arrival, leads to the inbox of the only account or of all accounts.
  async function accountsChanged() {
    let fresh;
    try {
      fresh = (await ops.reloadLists()).accounts;
    } catch (e) {
      ops.showError(e);
      return;
    }
    const gone = view.account_id != null && !fresh.some((a) => a.id === view.account_id);
    if (gone || (accounts.length === 0 && fresh.length === 1)) {
      ops.setView({ account_id: fresh.length === 1 ? fresh[0].id : null, kind: "role", role: "inbox" });
    } else {
      ops.refresh();
    }
  }

  const toastView = <Toast toast={m.toast} onHide={() => m.setToast(null)} />;
  // Keyed, so an open dialog (Settings after a restore brought the first accounts) stays as it is
  // when the welcome screen gives way to the window.
  const dialogView = <Fragment key="dialog">{renderDialog()}</Fragment>;

  if (m.ready && accounts.length === 0) {
    return (
      <div class="main-window welcome-window">
        <header class="top-bar" data-drag-region>
          <Logo height={30} />
          <div class="top-bar-fill" data-drag-region />
          <WindowControls />
        </header>
        <main class="welcome">
          <Logo height={96} />
          <h1>{TOP_TEXT.welcome}</h1>
          <p>
            {TOP_TEXT.welcomeText}
            <br />
            {TOP_TEXT.welcomeText2}
          </p>
          <button type="button" class="btn primary" onClick={() => setDialog({ kind: "settings", add: true })}>
            {TOP_TEXT.addAccount}
          </button>
          {/* A restore or backup started before any account has no sidebar to show in. */}
          <JobPanel />
        </main>
        {dialogView}
        {toastView}
      </div>
    );
  }

  const targets = ops.targets();
  const readerAccount = m.sel.detail ? accounts.find((a) => a.id === m.sel.detail.account_id) : undefined;
  const loadedTargets = m.list.rows.filter((r) => targets.includes(r.id));
  const anyUnread = loadedTargets.some((r) => !r.seen);
  // The saved size gives way in a small window, so the reading pane keeps its 340 (or 200) px; the
  // list's own least size wins over that, as while dragging.
  const panesStyle =
    layout === "side"
      ? { gridTemplateColumns: `clamp(300px, ${sizes.side}px, 100% - 340px) 1px minmax(0, 1fr)` }
      : { gridTemplateRows: `clamp(120px, ${sizes.stack}px, 100% - 200px) 1px minmax(0, 1fr)` };

  function renderDialog() {
    if (!dialog) return null;
    const close = () => setDialog(null);
    switch (dialog.kind) {
      case "move":
        return (
          <MoveDialog
            accounts={accounts}
            folders={folders}
            accountId={dialog.accountId}
            onClose={close}
            onPick={(folderId) => {
              close();
              ops.moveToFolder(folderId, dialog.ids);
            }}
          />
        );
      case "prompt":
        return <PromptDialog {...dialog} onClose={close} />;
      case "confirm":
        return <ConfirmDialog {...dialog} onClose={close} />;
      case "export":
        return <ExportDialog accounts={accounts} folders={folders} only={dialog.only} onClose={close} />;
      case "recovery":
        return <RecoveryKeyDialog code={dialog.code} first onClose={close} onSaved={close} />;
      case "settings":
        return (
          <SettingsDialog
            accounts={accounts}
            folders={folders}
            settings={settings}
            startAdding={dialog.add}
            onClose={close}
            onAccountsChanged={accountsChanged}
            onSetting={ops.saveSetting}
          />
        );
      default:
        return null;
    }
  }

  return (
    <div class={drag ? `main-window dragging-${drag}` : "main-window"}>
      <header class="top-bar" data-drag-region>
        <Logo height={30} />
        {/* The second click of a double click asks for no second composer. */}
        <button
          type="button"
          class="compose-btn"
          title={TOP_TEXT.compose}
          onClick={(e) => e.detail < 2 && ops.openCompose("new")}
        >
          <Icon name="edit" size={18} />
        </button>
        <span class="top-sep" />
        {[
          [TOP_TEXT.archive, "archive", () => ops.moveToRole("archive")],
          [TOP_TEXT.delete, "trash", () => ops.moveToRole("trash")],
          [TOP_TEXT.move, "folder", () => ops.openMoveDialog()],
          [anyUnread ? TOP_TEXT.markRead : TOP_TEXT.markUnread, anyUnread ? "mailOpen" : "mail", () => ops.setFlag("seen", anyUnread)],
        ].map(([title, icon, run]) => (
          <button type="button" key={icon} class="icon-btn" title={title} disabled={!targets.length} onClick={run}>
            <Icon name={icon} />
          </button>
        ))}
        <span class="top-sep" />
        <div class="top-bar-fill" data-drag-region />
        <div class="search-box">
          <Icon name="search" size={16} />
          <input
            ref={search}
            type="search"
            class="search-input"
            placeholder={TOP_TEXT.search}
            value={m.list.query}
            onInput={(e) => ops.changeQuery(e.currentTarget.value)}
          />
          {m.list.query ? (
            <button type="button" class="icon-btn small" title={TOP_TEXT.clear} onClick={() => ops.changeQuery("")}>
              <Icon name="x" size={14} />
            </button>
          ) : (
            <kbd class="search-hint">Ctrl+K</kbd>
          )}
        </div>
        <div class="layout-switch">
          {[
            ["side", TOP_TEXT.side, "cols"],
            ["stack", TOP_TEXT.stack, "rows"],
          ].map(([value, title, icon]) => (
            <button
              type="button"
              key={value}
              class={layout === value ? "icon-btn on" : "icon-btn"}
              title={title}
              onClick={() => ops.saveSetting("layout", value).catch(() => {})}
            >
              <Icon name={icon} size={18} />
            </button>
          ))}
        </div>
        <div class="top-bar-fill small" data-drag-region />
        <WindowControls />
      </header>
      <Sidebar
        m={m}
        onSettings={() => setDialog({ kind: "settings", add: false })}
        onNewFolderMenu={newFolder}
        onFolderMenu={(f, x, y) => setMenu({ x, y, items: folderMenu(f, m, folderOps) })}
      />
      <main class={`main-content panes ${layout}`} style={panesStyle}>
        <MessageList m={m} actions={actions} keySaved={keySaved} />
        <div class="splitter" onPointerDown={startSplit} />
        <ReadingPane
          composer={
            m.composer.inline && {
              ...m.composer.inline,
              apiRef: m.composer.apiRef,
              onClosed: ops.inlineClosed,
              onPopOut: ops.inlinePoppedOut,
            }
          }
          detail={m.sel.detail}
          selected={m.sel.selection.size}
          account={readerAccount}
          accountColour={readerAccount ? accountColour(readerAccount, accounts.indexOf(readerAccount)) : undefined}
          showPictures={picturesShown(m.sel.showPictures, settings, m.sel.detail)}
          onShowPictures={() => m.sel.setShowPictures(true)}
          onAlwaysShowPictures={(addr) =>
            ops.saveSetting("remote_senders", withRemoteSender(settings.remote_senders, addr)).catch(ops.showError)
          }
          onStar={() => ops.setFlag("flagged", !m.sel.detail.flagged, [m.sel.detail.id])}
          onCompose={(mode, to) => ops.openCompose(mode, mode === "new" ? null : m.sel.detail.id, to ?? null)}
          onPopout={() => ops.openWindow(m.sel.detail.id)}
          onMore={(el) => {
            const r = el.getBoundingClientRect();
            setMenu({ x: r.right - 200, y: r.bottom + 6, items: readerMenu(m.sel.detail, ops) });
          }}
          onFailure={ops.showError}
        />
      </main>
      {picker && (
        <ColumnPicker
          x={picker.x}
          y={picker.y}
          columns={m.list.columns}
          sort={m.list.sort}
          onColumns={ops.setColumns}
          onSort={ops.changeSort}
          onClose={() => setPicker(null)}
        />
      )}
      {menu && <PopupMenu x={menu.x} y={menu.y} items={menu.items} onClose={() => setMenu(null)} />}
      {dialogView}
      {toastView}
    </div>
  );
}

function isEditing(el) {
  if (!el) return false;
  const tag = el.tagName;
  return tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT" || el.isContentEditable;
}
