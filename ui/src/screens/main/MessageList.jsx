// The middle column: the head with the view's title and counts, the header of sortable columns,
// and the rows. Only the rows on screen (and a few around them) are drawn, so a list of tens of
// thousands of loaded rows scrolls as lightly as one page; scrolling near the end asks for more.

import { memo } from "preact/compat";
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { ActivityBars } from "../../components/ActivityBars.jsx";
import { Icon } from "../../components/Icon.jsx";
import { DRAG_TYPE } from "../../constants.js";
import { formatSize, listDate, snippetHtml } from "../../format.js";
import { PLATFORM_TEXT } from "../../platform_texts.js";
import {
  COLUMN_BY_KEY,
  footText,
  gridTemplate,
  headInfo,
  isOutgoingRole,
  LIST_TEXT,
  NEXT_PAGE_PX,
  ROW_HEIGHT,
  rowFolderLabel,
  viewRole,
  viewTitle,
  whoText,
} from "./list_logic.js";

// Rows drawn above and below the visible ones.
const OVERSCAN = 12;

export function MessageList({ m, actions, keySaved = false }) {
  const scroller = useRef(null);
  const header = useRef(null);
  const [scroll, setScroll] = useState({ top: 0, height: 600 });
  const frame = useRef(0);
  const { view, folders, accounts } = m;
  const { displayed, columns, sort, searching } = m.list;
  const { selection, current } = m.sel;
  const template = gridTemplate(columns);
  const outgoing = !searching && isOutgoingRole(viewRole(view, folders));

  // The list's geometry for the state's operations (keep in view, arrow keys, sort anchor).
  const index = useRef(null);
  index.current = useMemo(() => new Map(displayed.map((r, i) => [r.id, i])), [displayed]);
  m.refs.list = {
    setScrollTop(n) {
      if (scroller.current) scroller.current.scrollTop = n;
    },
    rowOffset(id) {
      const i = index.current.get(id);
      const el = scroller.current;
      if (i === undefined || !el) return null;
      const off = i * ROW_HEIGHT - el.scrollTop;
      return off >= 0 && off + ROW_HEIGHT <= el.clientHeight ? off : null;
    },
    scrollToRow(id, how) {
      const i = index.current.get(id);
      const el = scroller.current;
      if (i === undefined || !el) return;
      const top = i * ROW_HEIGHT;
      if (how === "center") el.scrollTop = top - (el.clientHeight - ROW_HEIGHT) / 2;
      else if (top < el.scrollTop) el.scrollTop = top;
      else if (top + ROW_HEIGHT > el.scrollTop + el.clientHeight) el.scrollTop = top + ROW_HEIGHT - el.clientHeight;
    },
  };

  function measure() {
    const el = scroller.current;
    if (el) setScroll({ top: el.scrollTop, height: el.clientHeight });
  }
  function onScroll() {
    if (!frame.current) {
      frame.current = requestAnimationFrame(() => {
        frame.current = 0;
        measure();
      });
    }
    const el = scroller.current;
    if (el && el.scrollHeight - el.scrollTop - el.clientHeight < NEXT_PAGE_PX) m.ops.nextPage();
  }
  useEffect(() => {
    measure();
    const el = scroller.current;
    const observer = new ResizeObserver(measure);
    if (el) observer.observe(el);
    return () => observer.disconnect();
  }, []);

  // Keep in view: after the displayed rows change, bring the kept row back where it was.
  useLayoutEffect(() => {
    const keep = m.list.keep;
    if (!keep) return;
    m.list.setKeep(null);
    const el = scroller.current;
    const i = index.current.get(keep.id);
    if (!el) return;
    if (i === undefined) el.scrollTop = 0;
    else if (keep.offset != null) el.scrollTop = i * ROW_HEIGHT - keep.offset;
    else el.scrollTop = i * ROW_HEIGHT - (el.clientHeight - ROW_HEIGHT) / 2;
    measure();
  }, [displayed]);

  // The header column under the pointer, widened by 5 px on each side.
  function columnAt(clientX) {
    const cells = header.current ? header.current.children : [];
    for (let i = 0; i < cells.length; i++) {
      const r = cells[i].getBoundingClientRect();
      if (clientX >= r.left - 5 && clientX <= r.right + 5) return cells[i].dataset.col;
    }
    return null;
  }
  actions.columnAt = columnAt;

  const first = Math.max(0, Math.floor(scroll.top / ROW_HEIGHT) - OVERSCAN);
  const last = Math.min(displayed.length, Math.ceil((scroll.top + scroll.height) / ROW_HEIGHT) + OVERSCAN);
  const shown = displayed.slice(first, last);
  // Rows keep their place in a ring of slots: a row scrolled in takes over the element of one
  // scrolled out, so scrolling patches text instead of building rows.
  const slots = Math.ceil(scroll.height / ROW_HEIGHT) + 2 * OVERSCAN + 2;
  const localView = !searching && view.kind === "folder" && folders.find((f) => f.id === view.folder_id)?.local;
  const foot = footText({
    ready: m.ready,
    pending: m.list.pending,
    failed: m.list.failed,
    rows: m.list.rows.length,
    total: m.list.total,
    query: m.list.query,
    searchTotal: m.list.searchInfo?.total ?? 0,
  });
  const accountName = new Map(accounts.map((a) => [a.id, a.name]));
  const known = Object.values(m.statuses).filter((s) => accountName.has(s.account_id));
  const syncing = known.some((s) => s.state === "syncing");
  const failing = known.some((s) => s.state === "error");

  return (
    <section class="list-column" tabIndex={-1} aria-label="Messages">
      {localView && (
        <div class="note local-note">
          <Icon name="monitor" size={16} />
          <span>{keySaved ? PLATFORM_TEXT.localFolderNoteKeySaved : PLATFORM_TEXT.localFolderNote}</span>
        </div>
      )}
      <div class="list-head">
        {searching ? (
          <h1 class="list-title">
            {LIST_TEXT.search}
            <span class="light">{LIST_TEXT.allMail}</span>
          </h1>
        ) : (
          <button
            type="button"
            class="list-title account-chooser"
            title={LIST_TEXT.chooseAccount}
            onClick={(e) => actions.accountMenu(e.currentTarget)}
          >
            {viewTitle(view, folders)}{" "}
            <span class="light">
              — {view.account_id == null ? LIST_TEXT.allAccounts : accountName.get(view.account_id) ?? ""}
            </span>
            <Icon name="chevDown" size={16} />
          </button>
        )}
        <span class="list-info">
          {headInfo({
            searching,
            pending: m.list.pending,
            failed: m.list.failed,
            searchInfo: m.list.searchInfo,
            selected: selection.size,
            unread: m.list.unread,
            total: m.list.total,
          })}
        </span>
        <ActivityBars size={20} muted active={syncing} error={failing} />
        <button
          type="button"
          class="icon-btn"
          title={LIST_TEXT.chooseColumns}
          onClick={(e) => actions.columnPicker(e.currentTarget)}
        >
          <Icon name="columns" size={18} />
        </button>
      </div>
      <div class="list-header" ref={header} style={{ gridTemplateColumns: template }}>
        {columns.map((key) => {
          const c = COLUMN_BY_KEY[key];
          const text = key === "from" && outgoing ? "To" : c.header;
          const on = c.sort && sort.key === c.sort;
          return (
            <button
              type="button"
              key={key}
              data-col={key}
              class={c.right ? "list-hcell right" : "list-hcell"}
              title={c.sort ? `Sort by ${text.toLowerCase()}` : undefined}
              onClick={() => m.ops.headerClick(key, Boolean(c.sort))}
            >
              {text}
              {on && <Icon name={sort.desc ? "arrowDown" : "arrowUp"} size={13} />}
            </button>
          );
        })}
      </div>
      <div class="list-scroll" ref={scroller} onScroll={onScroll}>
        <div class="list-rows" style={{ height: `${displayed.length * ROW_HEIGHT}px` }}>
          <div class="list-window" style={{ transform: `translateY(${first * ROW_HEIGHT}px)` }}>
            {shown.map((row, n) => {
              const selected = selection.size ? selection.has(row.id) : row.id === current;
              return (
                <ListRow
                  key={(first + n) % slots}
                  row={row}
                  selected={selected}
                  columns={columns}
                  template={template}
                  account={accountName.get(row.account_id) ?? ""}
                  folder={rowFolderLabel(row, folders)}
                  drag={selected && selection.size ? selection : null}
                  actions={actions}
                />
              );
            })}
          </div>
        </div>
        {foot && (
          <div class={m.list.failed ? "list-foot error-text" : "list-foot"} role={m.list.failed ? "alert" : undefined}>
            {foot}
          </div>
        )}
        {foot && !m.list.failed && m.ready && m.list.rows.length === 0 && m.list.query.trim() && (
          <div class="list-foot">{LIST_TEXT.tryFewer}</div>
        )}
      </div>
    </section>
  );
}

const sameRow = (a, b) => {
  for (const k in a) if (a[k] !== b[k]) return false;
  return true;
};

// One 38 px row; redrawn only when something it shows changed.
const ListRow = memo(
  function ListRow({ row, selected, columns, template, account, folder, drag, actions }) {
    const who = whoText(row);
    const cls = ["list-row", selected && "selected", !row.seen && "unread"].filter(Boolean).join(" ");
    function dragStart(e) {
      const ids = drag ? [...drag] : [row.id];
      e.dataTransfer.setData(DRAG_TYPE, JSON.stringify(ids));
      e.dataTransfer.effectAllowed = "move";
    }
    return (
      <div
        class={cls}
        role="row"
        aria-selected={selected}
        data-id={row.id}
        draggable
        style={{ gridTemplateColumns: template }}
        onClick={(e) => actions.click(row, e)}
        onDblClick={(e) => !e.target.closest(".star-btn") && actions.dblClick(row)}
        onContextMenu={(e) => actions.context(row, e)}
        onDragStart={dragStart}
      >
        {columns.map((key) => (
          <Cell key={key} col={key} row={row} who={who} account={account} folder={folder} actions={actions} />
        ))}
      </div>
    );
  },
  (a, b) =>
    a.selected === b.selected &&
    a.columns === b.columns &&
    a.template === b.template &&
    a.account === b.account &&
    a.folder === b.folder &&
    a.drag === b.drag &&
    a.actions === b.actions &&
    sameRow(a.row, b.row),
);

function Cell({ col, row, who, account, folder, actions }) {
  switch (col) {
    case "status":
      return <span class="cell status">{!row.seen && <span class="dot unread-dot" />}</span>;
    case "star":
      return (
        <span class="cell star">
          <button
            type="button"
            class={row.flagged ? "star-btn on" : "star-btn"}
            title={row.flagged ? LIST_TEXT.removeStar : LIST_TEXT.addStar}
            onClick={(e) => {
              e.stopPropagation();
              actions.star(row);
            }}
          >
            <Icon name="star" size={15} fill={row.flagged} />
          </button>
        </span>
      );
    case "from":
      return (
        <span class="cell from" title={who.title}>
          {who.text}
        </span>
      );
    case "subject":
      return <span class="cell subject">{row.subject || LIST_TEXT.noSubject}</span>;
    case "preview":
      return row.snippet ? (
        <span class="cell preview" dangerouslySetInnerHTML={{ __html: snippetHtml(row.snippet) }} />
      ) : (
        <span class="cell preview">{row.preview}</span>
      );
    case "folder":
      return (
        <span class="cell">
          <span class="chip folder-chip">{folder}</span>
        </span>
      );
    case "account":
      return (
        <span class="cell">
          <span class="chip account-chip">{account}</span>
        </span>
      );
    case "attach":
      return <span class="cell attach">{row.has_attach && <Icon name="clip" size={14} />}</span>;
    case "date":
      return <span class="cell right date">{listDate(row.date)}</span>;
    case "size":
      return <span class="cell right size">{formatSize(row.size)}</span>;
    default:
      return <span class="cell" />;
  }
}

