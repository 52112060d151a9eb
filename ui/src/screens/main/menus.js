// The menus of the main window as item lists for PopupMenu: a list row's context menu, the
// reader's "More", the account chooser, a folder's menu and the new-folder road.

import { callCommand } from "../../bridge.js";
import { folderLabel, leafName } from "../../folders.js";
import { accountColour, deleteFolderTexts, newFolderLabel, newFolderTitle } from "./sidebar_logic.js";

const SEP = Object.freeze({});

// The context menu of a row; `ids` is the selection it acts on.
export function rowMenu(row, ids, ops) {
  const one = ids.length === 1;
  const items = [];
  if (one && row.draft) items.push({ label: "Edit draft", icon: "edit", run: () => ops.openCompose("draft", row.id) });
  else if (one) {
    items.push(
      { label: "Reply", icon: "reply", run: () => ops.openCompose("reply", row.id) },
      { label: "Reply to all", icon: "replyAll", run: () => ops.openCompose("reply_all", row.id) },
      { label: "Forward", icon: "forward", run: () => ops.openCompose("forward", row.id) },
    );
  }
  if (one) items.push({ label: "Open in new window", icon: "popout", run: () => ops.openWindow(row.id) }, SEP);
  items.push(
    row.seen
      ? { label: "Mark as unread", icon: "mail", run: () => ops.setFlag("seen", false, ids) }
      : { label: "Mark as read", icon: "mailOpen", run: () => ops.setFlag("seen", true, ids) },
    row.flagged
      ? { label: "Remove star", icon: "star", run: () => ops.setFlag("flagged", false, ids) }
      : { label: "Add star", icon: "star", run: () => ops.setFlag("flagged", true, ids) },
    SEP,
    { label: "Move to…", icon: "folder", run: () => ops.openMoveDialog(ids) },
  );
  if (row.folder_role !== "archive") items.push({ label: "Archive", icon: "archive", run: () => ops.moveToRole("archive", ids) });
  if (row.folder_role !== "junk") items.push({ label: "Mark as spam", icon: "spam", run: () => ops.moveToRole("junk", ids) });
  items.push({
    label: row.folder_role === "trash" ? "Delete forever" : "Delete",
    icon: "trash",
    danger: true,
    run: () => ops.moveToRole("trash", ids),
  });
  return items;
}

// The question before messages kept only on this computer go to the Bin, which deletes them.
export function deleteForGood(count) {
  return {
    title: count === 1 ? "Delete this message for good?" : `Delete ${count} messages for good?`,
    text: "They are kept only on this computer, not on the mail server, so they cannot be downloaded again.",
    ok: "Delete",
    danger: true,
  };
}

// The reader's "More" menu, on the shown message alone.
export function readerMenu(detail, ops) {
  const ids = [detail.id];
  return [
    { label: "Reply to all", icon: "replyAll", run: () => ops.openCompose("reply_all", detail.id) },
    { label: "Mark as unread", icon: "mail", run: () => ops.setFlag("seen", false, ids) },
    SEP,
    { label: "Move to…", icon: "folder", run: () => ops.openMoveDialog(ids) },
    { label: "Archive", icon: "archive", run: () => ops.moveToRole("archive", ids) },
    { label: "Mark as spam", icon: "spam", run: () => ops.moveToRole("junk", ids) },
    {
      label: detail.folder_role === "trash" ? "Delete forever" : "Delete",
      icon: "trash",
      danger: true,
      run: () => ops.moveToRole("trash", ids),
    },
  ];
}

export function accountMenuItems(accounts, ops, colour) {
  const items = [];
  if (accounts.length > 1) items.push({ label: "All accounts", icon: "users", run: () => ops.setViewAccount(null) });
  accounts.forEach((a, i) => items.push({ label: a.name, dot: colour(a, i), run: () => ops.setViewAccount(a.id) }));
  return items;
}

// The new-folder prompt for an account (asking which first when there are several and none is
// given); a local folder becomes the view once made.
export function newFolderPrompt({ accountId, parent, local }, m, ui) {
  const { accounts, ops } = m;
  if (accountId == null) {
    if (accounts.length === 1) accountId = accounts[0].id;
    else {
      ui.menu(
        150,
        320,
        accounts.map((a, i) => ({
          label: `In ${a.name}`,
          dot: accountColour(a, i),
          run: () => newFolderPrompt({ accountId: a.id, parent, local }, m, ui),
        })),
      );
      return;
    }
  }
  ui.prompt({
    title: newFolderTitle(local, parent),
    label: newFolderLabel(local),
    value: "",
    ok: "Create",
    run: async (name) => {
      const made = await callCommand("create_folder", { accountId, name, parentId: parent ? parent.id : null, local });
      ops.refresh();
      if (local && made) ops.setView({ account_id: m.view.account_id, kind: "folder", folder_id: made.id });
    },
  });
}

// The "New folder" buttons: a menu of where (or straight to a local folder).
export function newFolderFlow({ el, localOnly, m, ui }) {
  const accountId = m.view.account_id;
  if (localOnly) return newFolderPrompt({ accountId, parent: null, local: true }, m, ui);
  const r = el ? el.getBoundingClientRect() : { left: 150, bottom: 320 };
  ui.menu(r.left, r.bottom + 6, [
    { label: "On the mail server", icon: "folder", run: () => newFolderPrompt({ accountId, parent: null, local: false }, m, ui) },
    { label: "On this computer only", icon: "monitor", run: () => newFolderPrompt({ accountId, parent: null, local: true }, m, ui) },
  ]);
}

// A folder's right-click menu.
export function folderMenu(folder, m, ui) {
  const { ops } = m;
  const leaf = leafName(folder.name, folder.delim);
  const items = [
    {
      label: "New subfolder…",
      icon: "plus",
      run: () => newFolderPrompt({ accountId: folder.account_id, parent: folder, local: folder.local }, m, ui),
    },
    {
      label: "Rename…",
      icon: "edit",
      run: () =>
        ui.prompt({
          title: "Rename folder",
          label: "Folder name",
          value: leaf,
          ok: "Rename",
          run: async (name) => {
            await callCommand("rename_folder", { folderId: folder.id, name });
            ops.refresh();
          },
        }),
    },
  ];
  if (!folder.local) {
    items.push({
      label: "New folder on this computer…",
      icon: "monitor",
      run: () => newFolderPrompt({ accountId: folder.account_id, parent: null, local: true }, m, ui),
    });
  }
  items.push(SEP);
  if (folder.local) items.push({ label: "Import mail into this folder…", icon: "download", run: () => ui.importInto(folder.id) });
  items.push({ label: "Export this folder…", icon: "file", run: () => ui.exportFolder(folder.id) }, SEP);
  const { title, text } = deleteFolderTexts(folder, leaf || folderLabel(folder));
  items.push({
    label: "Delete folder…",
    icon: "trash",
    danger: true,
    run: () =>
      ui.confirm({
        title,
        text,
        ok: "Delete folder",
        danger: true,
        run: async () => {
          await callCommand("delete_folder", { folderId: folder.id });
          const v = m.view;
          if (v.kind === "folder" && v.folder_id === folder.id) ops.setView({ account_id: v.account_id, kind: "role", role: "inbox" });
          ops.refresh();
        },
      }),
  });
  return items;
}
