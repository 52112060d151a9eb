// The product logo: the mark and the name set in the page's font, `height` pixels high.
// `LogoMark` is the mark alone.

import markUrl from "../assets/logo-mark.svg";

// The mark's own proportions (193 x 167).
const MARK_RATIO = 193 / 167;

export function LogoMark({ size = 24, class: className }) {
  return (
    <img
      class={className ? `logo-mark ${className}` : "logo-mark"}
      src={markUrl}
      width={Math.round(size * MARK_RATIO)}
      height={size}
      alt=""
      draggable={false}
    />
  );
}

export function Logo({ height = 32 }) {
  const style = { fontSize: `${Math.round(height * 0.62)}px`, height: `${height}px` };
  return (
    <span class="logo" role="img" aria-label="Quillstork" style={style}>
      <LogoMark size={height} />
      <span class="logo-word" aria-hidden="true">
        Quillstork
      </span>
    </span>
  );
}
