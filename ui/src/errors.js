// How a rejected command becomes the text the page shows. The core rejects with one sentence as a
// JSON string; other values (thrown Errors, the shell's own objects, numbers) are shown as text.

export function errorText(value) {
  if (typeof value === "string") return value;
  if (value !== null && typeof value === "object" && "message" in value) return String(value.message);
  return String(value);
}

// The one rejection that means "the user dismissed the confirmation" and is never shown.
export const CANCELLED = "cancelled";
