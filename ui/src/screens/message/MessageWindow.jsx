// The page of a window "message-…": one message, read by its id from the URL, in the reader, with
// its own title bar. Its actions change only this message; moving it away or marking it unread
// closes the window. Errors stay in the toast until another replaces them.

import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { callCommand } from "../../bridge.js";
import { ConfirmDialog } from "../../components/ConfirmDialog.jsx";
import { PopupMenu } from "../../components/PopupMenu.jsx";
import { TitleBar } from "../../components/TitleBar.jsx";
import { Toast, useToast } from "../../components/Toast.jsx";
import { errorText } from "../../errors.js";
import { destroy, onCloseRequested, setTitle } from "../../window_ops.js";
import { Composer } from "../compose/Composer.jsx";
import { inlineComposer, opensInline, popOutDraft } from "../compose/inline_host.js";
import { deleteForGood } from "../main/menus.js";
import { accountColour } from "../main/sidebar_logic.js";
import { Reader } from "../reader/Reader.jsx";
import { picturesShown, withRemoteSender } from "../reader/reader_logic.js";
import { messageMenu, windowTitle } from "./message_logic.js";

export const MESSAGE_TEXT = Object.freeze({
  opening: "Opening…",
  appName: "Quillstork",
});

const close = () => destroy().catch(() => {});

export function MessageWindow({ id }) {
  const [accounts, setAccounts] = useState([]);
  const [settings, setSettings] = useState({});
  const [detail, setDetail] = useState(null);
  const [error, setError] = useState(null);
  const [choice, setChoice] = useState(false);
  const [menu, setMenu] = useState(null);
  const [confirm, setConfirm] = useState(null);
  const [inline, setInline] = useState(null);
  const composerApi = useRef(null);
  const { toast, show, hide } = useToast();
  const fail = (e) => show(errorText(e));

  useEffect(() => {
    (async () => {
      try {
        const [a, s] = await Promise.all([callCommand("get_accounts"), callCommand("get_settings")]);
        setAccounts(a ?? []);
        setSettings(s ?? {});
        const d = await callCommand("get_message", { id });
        setDetail(d);
        if (!d.seen) callCommand("set_flag", { ids: [id], flag: "seen", value: true }).catch(() => {});
      } catch (e) {
        setError(errorText(e));
      }
    })();
  }, [id]);

  const subject = detail?.subject;
  useEffect(() => {
    if (detail) setTitle(windowTitle(subject)).catch(() => {});
  }, [detail !== null, subject]);

  async function star() {
    const value = !detail.flagged;
    setDetail((d) => ({ ...d, flagged: value }));
    try {
      await callCommand("set_flag", { ids: [id], flag: "flagged", value });
    } catch (e) {
      setDetail((d) => ({ ...d, flagged: !value }));
      fail(e);
    }
  }

  // Replies and forwards are written here unless the user wants them in a window; a new message
  // gets a window of its own, addressed to the mail link's address.
  function compose(mode, to = null) {
    const target = mode === "new" ? null : id;
    if (opensInline(mode, target, settings)) {
      setInline(inlineComposer(mode, target));
      return;
    }
    callCommand("open_compose", {
      mode,
      id: target,
      accountId: detail?.account_id ?? null,
      to: to ?? null,
      stash: null,
    }).catch(fail);
  }

  // Closing the window with unsaved text in the composer asks the composer's question first.
  const closeWindow = () => (composerApi.current?.isDirty() ? composerApi.current.requestClose() : close());
  useEffect(
    () =>
      onCloseRequested((event) => {
        if (!composerApi.current?.isDirty()) return;
        event.preventDefault();
        composerApi.current.requestClose();
      }),
    [],
  );

  function removeComposer() {
    composerApi.current = null;
    setInline(null);
  }

  // Sent or discarded: the message may have changed; when it is gone there is nothing left to show.
  async function composerClosed() {
    removeComposer();
    try {
      setDetail(await callCommand("get_message", { id }));
    } catch {
      close();
    }
  }

  async function poppedOut(draft) {
    try {
      await popOutDraft(callCommand, draft);
    } catch (e) {
      fail(e);
      return;
    }
    removeComposer();
  }

  async function markUnread() {
    try {
      await callCommand("set_flag", { ids: [id], flag: "seen", value: false });
      close();
    } catch (e) {
      fail(e);
    }
  }

  async function moveToRole(role) {
    await callCommand("move_to_role", { ids: [id], role });
    close();
  }

  // The Bin deletes mail kept only on this computer, so that asks first.
  async function toRole(role) {
    try {
      if (role === "trash") {
        const folders = await callCommand("get_folders");
        if ((folders ?? []).find((f) => f.id === detail.folder_id)?.local) {
          setConfirm({ ...deleteForGood(1), run: () => moveToRole(role) });
          return;
        }
      }
      await moveToRole(role);
    } catch (e) {
      fail(e);
    }
  }

  // Ctrl+R and Ctrl+Shift+R reply, also while the body has the focus (the frame passes keys on).
  // Escape closes the window, as in other mail clients, but never under a composer, menu or dialog.
  // The handler is replaced as the render is committed, so a key just after a dialog opened sees it.
  useLayoutEffect(() => {
    function onKey(e) {
      if (inline || menu || confirm) return;
      if (e.key === "Escape" && !e.defaultPrevented) {
        close();
        return;
      }
      if (!detail || !(e.ctrlKey || e.metaKey) || e.key.toLowerCase() !== "r") return;
      e.preventDefault();
      compose(e.shiftKey ? "reply_all" : "reply");
    }
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  });

  const account = detail ? accounts.find((a) => a.id === detail.account_id) : undefined;
  let body;
  if (inline) {
    body = (
      <Composer
        key={inline.key}
        {...inline.args}
        inline
        apiRef={composerApi}
        onClosed={composerClosed}
        onPopOut={poppedOut}
      />
    );
  } else if (detail) {
    body = (
      <Reader
        detail={detail}
        account={account}
        accountColour={account ? accountColour(account, accounts.indexOf(account)) : undefined}
        showPictures={picturesShown(choice, settings, detail)}
        onShowPictures={() => setChoice(true)}
        onAlwaysShowPictures={(addr) => {
          const value = withRemoteSender(settings.remote_senders, addr);
          setSettings((s) => ({ ...s, remote_senders: value }));
          callCommand("set_setting", { key: "remote_senders", value }).catch(fail);
        }}
        onStar={star}
        onCompose={compose}
        onMore={(el) => {
          const r = el.getBoundingClientRect();
          setMenu({
            x: r.right - 200,
            y: r.bottom + 6,
            items: messageMenu(detail, { compose, markUnread, toRole }),
          });
        }}
        onFailure={fail}
      />
    );
  } else {
    body = <div class="message-window-note">{error ?? MESSAGE_TEXT.opening}</div>;
  }

  return (
    <div class="single-window message-window" data-message-id={id ?? ""}>
      <TitleBar title={subject || MESSAGE_TEXT.appName} onClose={closeWindow} />
      <main class={inline ? "single-window-body reader-surface composing" : "single-window-body reader-surface"}>{body}</main>
      {menu && <PopupMenu x={menu.x} y={menu.y} items={menu.items} onClose={() => setMenu(null)} />}
      {confirm && <ConfirmDialog {...confirm} onClose={() => setConfirm(null)} />}
      <Toast toast={toast} onHide={hide} stay />
    </div>
  );
}
