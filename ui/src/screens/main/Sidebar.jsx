// The left column: accounts, folders by role, "Projects" (server folders without a role), the
// folders kept on this computer, the job panel, the sync box and Settings. Folder items take
// dragged message rows; right-clicking a folder opens its menu (built by the main window).

import { useState } from "preact/hooks";
import { ActivityBars } from "../../components/ActivityBars.jsx";
import { Icon } from "../../components/Icon.jsx";
import { DRAG_TYPE } from "../../constants.js";
import { folderTree, ROLE_ICONS, roleLabel } from "../../folders.js";
import { formatCount } from "../../format.js";
import { JobPanel } from "../jobs/JobPanel.jsx";
import {
  accountColour,
  accountUnread,
  droppedIds,
  folderKey,
  foldersInScope,
  roleDrop,
  roleItems,
  roleKey,
  SIDEBAR_TEXT,
  syncLine,
} from "./sidebar_logic.js";

const BAR_HEIGHTS = [7, 13, 18, 22, 15, 9, 6, 3, 4, 3, 5, 3, 3, 4, 3, 3, 5, 3, 3, 4, 3, 5];

export function Sidebar({ m, onSettings, onNewFolderMenu, onFolderMenu }) {
  const { accounts, folders, view, statuses, ops } = m;
  const { searching } = m.list;
  const [closed, setClosed] = useState({ roles: false, projects: false, local: false });
  const [over, setOver] = useState(null);
  const scoped = foldersInScope(folders, view);
  const several = accounts.length > 1;
  const names = new Map(accounts.map((a, i) => [a.id, { name: a.name, colour: accountColour(a, i) }]));
  const sync = syncLine(statuses, accounts);
  const toggle = (k) => setClosed((c) => ({ ...c, [k]: !c[k] }));

  // Drop target props for a key; `take(ids)` acts on the dropped ids, null when no target.
  function dropTarget(key, take) {
    if (!take) return {};
    const carries = (e) => Array.from(e.dataTransfer?.types ?? []).includes(DRAG_TYPE);
    return {
      onDragOver(e) {
        if (!carries(e)) return;
        e.preventDefault();
        e.dataTransfer.dropEffect = "move";
        if (over !== key) setOver(key);
      },
      onDragLeave() {
        setOver((k) => (k === key ? null : k));
      },
      onDrop(e) {
        if (!carries(e)) return;
        e.preventDefault();
        setOver(null);
        const ids = droppedIds(e.dataTransfer.getData(DRAG_TYPE));
        if (ids && ids.length) take(ids);
      },
    };
  }

  function folderItems(local) {
    const tree = folderTree(folders, view.account_id, local);
    return tree.map((f) => {
      const acc = names.get(f.account_id);
      const base = several ? `${f.name} — ${acc?.name ?? ""}` : f.name;
      const enabled = local || f.selectable;
      const on = !searching && view.kind === "folder" && view.folder_id === f.id;
      const key = folderKey(f.id);
      return (
        <button
          type="button"
          key={f.id}
          class={["side-item", on && "on", over === key && "drop"].filter(Boolean).join(" ")}
          style={{ paddingLeft: `${18 + 18 * f.depth}px` }}
          title={local ? `${base}, on this computer` : base}
          disabled={!enabled}
          data-folder-id={f.id}
          onClick={() => ops.setView({ account_id: view.account_id, kind: "folder", folder_id: f.id })}
          onContextMenu={(e) => {
            e.preventDefault();
            onFolderMenu(f, e.clientX, e.clientY);
          }}
          {...dropTarget(key, enabled ? (ids) => ops.moveToFolder(f.id, ids) : null)}
        >
          <Icon name={local ? "monitor" : "folder"} size={16} />
          <span class="side-label">{f.leaf}</span>
          {several && view.account_id == null && <span class="dot small" style={{ background: acc?.colour }} />}
          {f.unread > 0 && <span class="badge">{formatCount(f.unread)}</span>}
        </button>
      );
    });
  }

  const projects = folderItems(false);
  const locals = folders.some((f) => f.local) ? folderItems(true) : null;

  return (
    <nav class="sidebar" aria-label="Folders">
      <div class="side-scroll">
        <div class="side-head">
          <span>{SIDEBAR_TEXT.accounts}</span>
          <ActivityBars size={18} muted active={sync.state === "syncing"} error={sync.state === "error"} />
        </div>
        {several && (
          <button
            type="button"
            class={view.account_id == null ? "side-item on" : "side-item"}
            onClick={() => ops.setViewAccount(null)}
          >
            <Icon name="users" size={16} />
            <span class="side-label">{SIDEBAR_TEXT.allAccounts}</span>
          </button>
        )}
        {accounts.map((a, i) => {
          const n = accountUnread(folders, a.id);
          return (
            <button
              type="button"
              key={a.id}
              class={view.account_id === a.id ? "side-item on" : "side-item"}
              title={a.email}
              onClick={() => ops.setViewAccount(a.id)}
            >
              <span class="dot" style={{ background: accountColour(a, i) }} />
              <span class="side-label">{a.name}</span>
              {n > 0 && <span class="badge">{formatCount(n)}</span>}
            </button>
          );
        })}

        <SectionHead title={SIDEBAR_TEXT.folders} closed={closed.roles} onToggle={() => toggle("roles")} />
        {!closed.roles &&
          roleItems(scoped).map((item) => {
            const on =
              !searching && (item.role === "starred" ? view.kind === "starred" : view.kind === "role" && view.role === item.role);
            const drop = roleDrop(item);
            const key = roleKey(item.role);
            const take = drop && ((ids) => (drop.role ? ops.moveToRole(drop.role, ids) : ops.moveToFolder(drop.folderId, ids)));
            return (
              <button
                type="button"
                key={item.role}
                class={["side-item", on && "on", over === key && "drop"].filter(Boolean).join(" ")}
                data-role={item.role}
                onClick={() =>
                  ops.setView(
                    item.role === "starred"
                      ? { account_id: view.account_id, kind: "starred" }
                      : { account_id: view.account_id, kind: "role", role: item.role },
                  )
                }
                {...dropTarget(key, take)}
              >
                <Icon name={ROLE_ICONS[item.role]} size={16} />
                <span class="side-label">{roleLabel(item.role)}</span>
                {item.count > 0 && <span class="badge">{formatCount(item.count)}</span>}
              </button>
            );
          })}

        <SectionHead
          title={SIDEBAR_TEXT.projects}
          closed={closed.projects}
          onToggle={() => toggle("projects")}
          add={{ title: SIDEBAR_TEXT.newFolder, run: (e) => onNewFolderMenu(e.currentTarget) }}
        />
        {!closed.projects &&
          (projects.length ? (
            projects
          ) : (
            <button type="button" class="side-item faint" onClick={(e) => onNewFolderMenu(e.currentTarget)}>
              <Icon name="plus" size={16} />
              <span class="side-label">{SIDEBAR_TEXT.newFolder}</span>
            </button>
          ))}

        {locals && (
          <>
            <SectionHead
              title={SIDEBAR_TEXT.onThisComputer}
              hint={SIDEBAR_TEXT.onThisComputerTitle}
              closed={closed.local}
              onToggle={() => toggle("local")}
              add={{ title: SIDEBAR_TEXT.newLocalFolder, run: () => onNewFolderMenu(null, true) }}
            />
            {!closed.local && locals}
          </>
        )}
      </div>
      <JobPanel />
      <button
        type="button"
        class={`sync-box ${sync.state}`}
        title={`${sync.text}\n${SIDEBAR_TEXT.syncHint}`}
        onClick={() => ops.syncNow()}
      >
        <span class={sync.state === "syncing" ? "sync-bars active" : "sync-bars"} aria-hidden="true">
          {BAR_HEIGHTS.map((h, i) => (
            <span key={i} style={{ height: `${h}px` }} />
          ))}
        </span>
        <span class="sync-title">{SIDEBAR_TEXT.mailSync}</span>
        <span class="sync-line">
          <span class="dot" />
          <span class="sync-text">{sync.text}</span>
        </span>
      </button>
      <button type="button" class="side-item side-foot" onClick={onSettings}>
        <Icon name="settings" size={16} />
        <span class="side-label">{SIDEBAR_TEXT.settings}</span>
      </button>
    </nav>
  );
}

function SectionHead({ title, hint, closed, onToggle, add }) {
  return (
    <div class="side-head" title={hint}>
      <span>{title}</span>
      <span class="side-head-buttons">
        {add && (
          <button type="button" class="icon-btn small" title={add.title} onClick={add.run}>
            <Icon name="plus" size={14} />
          </button>
        )}
        <button
          type="button"
          class="icon-btn small"
          title={closed ? SIDEBAR_TEXT.expand : SIDEBAR_TEXT.collapse}
          onClick={onToggle}
        >
          <Icon name={closed ? "chevDown" : "chevUp"} size={14} />
        </button>
      </span>
    </div>
  );
}
