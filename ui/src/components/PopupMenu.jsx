// A menu at a point, moved to lie at least 8 px inside the window. Items are {label, icon or dot
// (a colour), danger, run}; an item without a label is a separator. A backdrop closes it on mouse
// down or right-click; choosing an item closes the menu first, then runs the item.

import { useLayoutEffect, useRef } from "preact/hooks";
import { Icon } from "./Icon.jsx";
import { placeInside } from "../placement.js";

export function PopupMenu({ x, y, items, onClose }) {
  const menu = useRef(null);
  useLayoutEffect(() => {
    const el = menu.current;
    if (!el) return;
    const { left, top } = placeInside(x, y, el.offsetWidth, el.offsetHeight, window.innerWidth, window.innerHeight);
    el.style.left = `${left}px`;
    el.style.top = `${top}px`;
    el.style.visibility = "visible";
  }, [x, y, items]);
  function choose(item) {
    onClose();
    item.run?.();
  }
  function closeOnRightClick(e) {
    e.preventDefault();
    onClose();
  }
  return (
    <>
      <div class="menu-backdrop" onMouseDown={onClose} onContextMenu={closeOnRightClick} />
      <div class="menu" role="menu" ref={menu} onContextMenu={(e) => e.preventDefault()}>
        {items.map((item, i) =>
          item.label ? (
            <button
              key={i}
              type="button"
              role="menuitem"
              class={item.danger ? "menu-item danger" : "menu-item"}
              disabled={item.disabled}
              onClick={() => choose(item)}
            >
              {item.icon ? (
                <Icon name={item.icon} size={16} />
              ) : item.dot ? (
                <span class="dot" style={{ background: item.dot }} />
              ) : (
                <span class="menu-item-gap" />
              )}
              <span class="menu-item-label">{item.label}</span>
            </button>
          ) : (
            <div key={i} class="menu-sep" role="separator" />
          ),
        )}
      </div>
    </>
  );
}
