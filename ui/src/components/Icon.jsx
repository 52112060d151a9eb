// A line icon from icons.js; `fill` fills its shapes (true for the text colour, or a colour).

import { ICONS } from "../icons.js";

export function Icon({ name, size = 20, fill, class: className }) {
  const paths = ICONS[name] || [];
  return (
    <svg
      class={className ? `icon ${className}` : "icon"}
      viewBox="0 0 24 24"
      width={size}
      height={size}
      fill={fill ? (fill === true ? "currentColor" : fill) : "none"}
      stroke="currentColor"
      stroke-width="1.7"
      stroke-linecap="round"
      stroke-linejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      {paths.map((d) => (
        <path key={d} d={d} />
      ))}
    </svg>
  );
}
