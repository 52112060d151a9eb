// Development builds only: outside the program, commands are answered by the preview mock, a
// sample mailbox kept in memory. The shipped build replaces this module with ./none.js.

export const PREVIEW_AVAILABLE = true;

export function loadPreview() {
  return import("./mock.js");
}
