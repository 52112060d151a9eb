// Which page component a window shows, read once from the query of its URL. The native side builds
// the URLs; anything it did not mean (an unknown view, a missing id) falls back rather than failing.

function numberOrNull(text) {
  if (text === null || text === "") return null;
  const n = Number(text);
  return Number.isFinite(n) ? n : null;
}

export function parseRoute(search) {
  const q = new URLSearchParams(search);
  switch (q.get("view")) {
    case "compose":
      return {
        view: "compose",
        args: {
          mode: q.get("mode") || "new",
          id: numberOrNull(q.get("id")),
          accountId: numberOrNull(q.get("account")),
          to: q.get("to"),
          stash: q.get("stash"),
        },
      };
    case "message":
      return { view: "message", args: { id: numberOrNull(q.get("id")) } };
    case "unlock":
      return { view: "unlock", args: {} };
    default:
      return { view: "main", args: {} };
  }
}
