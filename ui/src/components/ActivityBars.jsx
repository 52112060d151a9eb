// Four rising bars that pulse while something syncs; muted bars are grey with the first three green,
// or red while an account's sync fails.

const HEIGHTS = [9, 13, 18, 23];

export function ActivityBars({ size = 28, active = false, muted = false, error = false }) {
  const cls = ["activity-bars", active && "active", muted && "muted", error && "error"].filter(Boolean).join(" ");
  return (
    <svg class={cls} viewBox="0 0 28 28" width={size} height={size} aria-hidden="true" focusable="false">
      {HEIGHTS.map((h, i) => (
        <rect key={i} x={2 + i * 7} y={26 - h} width="4" height={h} rx="2" />
      ))}
    </svg>
  );
}
