// Chooses the list's columns, their order and the sort; a menu 270 px wide by its button.

import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { Icon } from "../../components/Icon.jsx";
import { COLUMNS, COLUMN_BY_KEY, DEFAULT_COLUMNS, DEFAULT_SORT, pickerSections } from "./list_logic.js";

const SORT_NAMES = [
  ["date", "Date"],
  ["from", "Sender"],
  ["subject", "Subject"],
  ["size", "Size"],
];
const DIRECTIONS = {
  date: ["Newest first", "Oldest first"],
  size: ["Largest first", "Smallest first"],
  other: ["Z to A", "A to Z"],
};
const defaultDesc = (key) => key === "date" || key === "size";

export function ColumnPicker({ x, y, columns, sort, onColumns, onSort, onClose }) {
  const box = useRef(null);
  useLayoutEffect(() => {
    const left = Math.max(8, Math.min(x, window.innerWidth - 290));
    if (box.current) box.current.style.left = `${left}px`;
  }, [x]);
  const [opened] = useState(() => ({
    shown: [...columns],
    hidden: COLUMNS.map((c) => c.key).filter((k) => !columns.includes(k)),
  }));
  const sections = pickerSections(columns, opened);
  const toggle = (key, on) => onColumns(on ? columns.filter((k) => k !== key) : [...columns, key]);
  const move = (i, d) => {
    const next = [...columns];
    [next[i], next[i + d]] = [next[i + d], next[i]];
    onColumns(next);
  };
  const dirs = DIRECTIONS[sort.key] ?? DIRECTIONS.other;
  return (
    <>
      <div class="menu-backdrop" onMouseDown={onClose} />
      <div class="menu column-picker" ref={box} style={{ top: `${y}px`, maxHeight: `calc(100vh - ${y}px - 8px)` }} role="dialog" aria-label="Columns">
        <div class="picker-head">Columns, left to right</div>
        {sections.shown.map(({ key, on, at: i }) => {
          const c = COLUMN_BY_KEY[key];
          const lower = c.label.toLowerCase();
          return (
            <div class="picker-row" key={key}>
              <label class="check">
                <input
                  type="checkbox"
                  checked={on}
                  disabled={on && columns.length === 1}
                  onChange={() => toggle(key, on)}
                />
                {c.label}
              </label>
              {c.sort && on && (
                <button
                  type="button"
                  class={sort.key === c.sort ? "icon-btn small on" : "icon-btn small"}
                  title={sort.key === c.sort ? `Sorted by ${lower}: click to reverse` : `Sort by ${lower}`}
                  onClick={() =>
                    onSort(sort.key === c.sort ? { key: c.sort, desc: !sort.desc } : { key: c.sort, desc: defaultDesc(c.sort) })
                  }
                >
                  <Icon name={sort.key === c.sort && !sort.desc ? "arrowUp" : "arrowDown"} size={13} />
                </button>
              )}
              <button type="button" class="icon-btn small" title="Move left" disabled={i <= 0} onClick={() => move(i, -1)}>
                <Icon name="arrowLeft" size={13} />
              </button>
              <button
                type="button"
                class="icon-btn small"
                title="Move right"
                disabled={i < 0 || i === columns.length - 1}
                onClick={() => move(i, 1)}
              >
                <Icon name="arrowRight" size={13} />
              </button>
            </div>
          );
        })}
        {sections.hidden.length > 0 && <div class="picker-head">Not shown</div>}
        {sections.hidden.map(({ key, on }) => (
          <div class="picker-row" key={key}>
            <label class="check">
              <input type="checkbox" checked={on} disabled={on && columns.length === 1} onChange={() => toggle(key, on)} />
              {COLUMN_BY_KEY[key].label}
            </label>
          </div>
        ))}
        <div class="picker-head">Sort by</div>
        <div class="picker-row">
          <select
            class="input small"
            value={sort.key}
            onChange={(e) => onSort({ key: e.currentTarget.value, desc: defaultDesc(e.currentTarget.value) })}
          >
            {SORT_NAMES.map(([k, label]) => (
              <option key={k} value={k}>
                {label}
              </option>
            ))}
          </select>
          <select
            class="input small"
            value={sort.desc ? "desc" : "asc"}
            onChange={(e) => onSort({ key: sort.key, desc: e.currentTarget.value === "desc" })}
          >
            <option value="desc">{dirs[0]}</option>
            <option value="asc">{dirs[1]}</option>
          </select>
        </div>
        <button
          type="button"
          class="btn small"
          onClick={() => {
            onColumns([...DEFAULT_COLUMNS]);
            onSort({ ...DEFAULT_SORT });
          }}
        >
          Reset to default
        </button>
      </div>
    </>
  );
}
