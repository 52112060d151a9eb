// The shipped build: there is no preview mock, so outside the program nothing answers.

export const PREVIEW_AVAILABLE = false;

export function loadPreview() {
  return Promise.reject(new Error("no preview in this build"));
}
