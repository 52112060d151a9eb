// Where a popup lands: at the point asked for, moved so that it lies at least 8 px inside the window.

const MARGIN = 8;

export function placeInside(x, y, width, height, viewWidth, viewHeight) {
  return {
    left: Math.max(MARGIN, Math.min(x, viewWidth - width - MARGIN)),
    top: Math.max(MARGIN, Math.min(y, viewHeight - height - MARGIN)),
  };
}
