// The message window's title and its "More" menu.

import { READER_TEXT } from "../reader/reader_logic.js";

const SEP = Object.freeze({});

export const windowTitle = (subject) => `${subject || READER_TEXT.noSubject} - Quillstork`;

// `act`: {compose(mode), markUnread(), toRole(role)}.
export function messageMenu(detail, act) {
  return [
    { label: "Reply to all", icon: "replyAll", run: () => act.compose("reply_all") },
    { label: "Mark as unread", icon: "mail", run: () => act.markUnread() },
    SEP,
    { label: "Archive", icon: "archive", run: () => act.toRole("archive") },
    { label: "Mark as spam", icon: "spam", run: () => act.toRole("junk") },
    {
      label: detail.folder_role === "trash" ? "Delete forever" : "Delete",
      icon: "trash",
      danger: true,
      run: () => act.toRole("trash"),
    },
  ];
}
