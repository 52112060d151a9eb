// The host's side of an inline composer (reading pane, message window): whether a compose request
// opens one, the arguments it gets, leaving it before a switch and handing its draft to a window.

// Replies, forwards and drafts of a message open inline unless the user wants them in a window.
export const opensInline = (mode, id, settings) => mode !== "new" && id != null && settings?.reply_window !== "1";

export const inlineComposer = (mode, id, key = Date.now()) => ({
  key,
  args: { mode, id, accountId: null, to: null, stash: null },
});

// Before the host shows something else: an unsaved composer is saved as a draft first; when that
// fails the host stays (the composer shows why). `api` is the composer's apiRef value.
// Answers {go, saved}.
export async function leaveComposer(open, api) {
  if (!open || !api?.isDirty()) return { go: true, saved: false };
  const saved = await api.save();
  return { go: saved, saved };
}

// The draft goes through the stash to a compose window of its own.
export async function popOutDraft(call, draft) {
  const key = await call("stash_put", { value: draft });
  await call("open_compose", { mode: "stash", id: null, accountId: null, to: null, stash: key });
}
