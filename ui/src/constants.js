// Values several screens share: account colours, the drag type of message rows and the two
// fixed sizes of the main window's grid that scripts sizing the list rely on.

export const ACCOUNT_COLOURS = Object.freeze([
  "#f26a1b", "#4e8f6e", "#3b7dd8", "#a855c7", "#d9a514", "#d9485f", "#2aa3a3", "#6b655e",
]);

// HTML drag-and-drop type of message rows; the data is a JSON array of message ids.
export const DRAG_TYPE = "application/x-quillstork";

export const SIDEBAR_WIDTH = 252;
export const TOPBAR_HEIGHT = 72;
