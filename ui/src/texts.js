// Every text the frame itself shows: window buttons, the shared dialogs, role labels and the page
// shown when it is opened outside the program. Screens keep their own texts next to their code.

export const TEXT = Object.freeze({
  close: "Close",
  minimise: "Minimise",
  maximise: "Maximise",
  cancel: "Cancel",
  working: "Working…",
  notInProgram: "This page is part of Quillstork and must be opened by the program.",
  yesterday: "Yesterday",
  todayAt: "Today at ",
  yesterdayAt: "Yesterday at ",
  at: " at ",
});

export const ROLE_LABELS = Object.freeze({
  inbox: "Inbox",
  starred: "Starred",
  drafts: "Drafts",
  sent: "Sent",
  archive: "Archive",
  junk: "Spam",
  trash: "Bin",
});
