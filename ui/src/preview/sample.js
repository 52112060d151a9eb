// The sample mailbox of the preview: two accounts with their folders and a few dozen messages,
// dated relative to the moment the preview starts.

const HOUR = 3600;
const DAY = 24 * HOUR;

export const ACCOUNTS = [
  {
    id: 1, name: "Work", email: "ada@northwind.example", display_name: "Ada Lindqvist", color: "#f26a1b",
    auth_type: "password", username: "ada@northwind.example", imap_host: "imap.northwind.example",
    imap_port: 993, imap_security: "tls", smtp_host: "smtp.northwind.example", smtp_port: 465,
    smtp_security: "tls", accept_invalid_certs: false, archive: false,
  },
  {
    id: 2, name: "Personal", email: "ada.l@mailbox.example", display_name: "Ada", color: "#4e8f6e",
    auth_type: "password", username: "ada.l@mailbox.example", imap_host: "imap.mailbox.example",
    imap_port: 993, imap_security: "tls", smtp_host: "smtp.mailbox.example", smtp_port: 587,
    smtp_security: "starttls", accept_invalid_certs: false, archive: false,
  },
];

const folder = (id, account_id, name, role = "", extra = {}) => ({
  id, account_id, path: name, name, delim: "/", role, selectable: true, unread: 0, total: 0, local: false,
  ...extra,
});

export const FOLDERS = [
  folder(1, 1, "INBOX", "inbox"),
  folder(2, 1, "Drafts", "drafts"),
  folder(3, 1, "Sent", "sent"),
  folder(4, 1, "Archive", "archive"),
  folder(5, 1, "Junk", "junk"),
  folder(6, 1, "Trash", "trash"),
  folder(7, 1, "Projects"),
  folder(8, 1, "Projects/Harbour bridge"),
  folder(9, 1, "Projects/Harbour bridge/Drawings"),
  folder(10, 1, "Receipts", "", { path: "\u0000local/Receipts", local: true }),
  folder(11, 2, "INBOX", "inbox"),
  folder(12, 2, "Drafts", "drafts"),
  folder(13, 2, "Sent", "sent"),
  folder(14, 2, "Trash", "trash"),
  folder(15, 2, "Travel"),
];

const PEOPLE = [
  ["Jonas Berg", "jonas@northwind.example"],
  ["Maria Ojala", "maria.ojala@harbour.example"],
  ["Tuomas Kivi", "tuomas@kivi.example"],
  ["Support", "help@service.example"],
  ["Lena Holm", "lena@holm.example"],
  ["", "noreply@tickets.example"],
];

const TOPICS = [
  ["Drawings for the harbour bridge", "The revised drawings are attached. The main change is the railing height on the east side."],
  ["Lunch on Friday?", "Are you free on Friday around noon? The new place by the market has a lunch menu."],
  ["Your invoice for March", "Thank you for your payment. Your invoice for March is attached as a PDF."],
  ["Re: Site visit", "Tuesday works for me. Bring the survey from last year, I could not find my copy."],
  ["Train tickets", "Your tickets from Helsinki to Turku are confirmed. Show the code on your phone."],
  ["Quarterly report, draft 2", "I went through the numbers again; the summary on page two needs another look."],
  ["Photos from the weekend", "Here are the photos from the lake. The one with the heron came out well."],
  ["Meeting notes", "Notes from today: the schedule holds, the budget review moves to next week."],
];

export function sampleMessages(now = Math.floor(Date.now() / 1000)) {
  const messages = [];
  let id = 1;
  const inboxes = [1, 11];
  for (let i = 0; i < 36; i++) {
    const [name, addr] = PEOPLE[i % PEOPLE.length];
    const [subject, text] = TOPICS[(i * 3) % TOPICS.length];
    const account = i % 3 === 2 ? 2 : 1;
    const folder_id = i % 11 === 5 ? (account === 1 ? 8 : 15) : i === 7 ? 10 : inboxes[account - 1];
    messages.push({
      id: id++, account_id: account, folder_id,
      from: [{ name, addr }],
      to: [{ name: ACCOUNTS[account - 1].display_name, addr: ACCOUNTS[account - 1].email }],
      cc: i % 5 === 0 ? [{ name: "Jonas Berg", addr: "jonas@northwind.example" }] : [],
      subject, text,
      date: now - i * i * 2 * HOUR - (i % 4) * 7 * 60,
      seen: i > 4 && i % 6 !== 0, flagged: i % 7 === 1, answered: i % 9 === 3, draft: false,
      attachments: i % 4 === 0 ? [{ index: 0, name: "drawings-rev2.pdf", mime: "application/pdf", size: 482133 }] : [],
      has_remote: i % 8 === 3,
    });
  }
  messages.push({
    id: id++, account_id: 1, folder_id: 3, from: [{ name: "Ada Lindqvist", addr: "ada@northwind.example" }],
    to: [{ name: "Maria Ojala", addr: "maria.ojala@harbour.example" }], cc: [],
    subject: "Re: Drawings for the harbour bridge", text: "Thanks, the railing change looks right to me.",
    date: now - 3 * DAY, seen: true, flagged: false, answered: false, draft: false, attachments: [], has_remote: false,
  });
  messages.push({
    id: id++, account_id: 1, folder_id: 2, from: [{ name: "Ada Lindqvist", addr: "ada@northwind.example" }],
    to: [{ name: "Tuomas Kivi", addr: "tuomas@kivi.example" }], cc: [],
    subject: "Survey from last year", text: "Hi Tuomas, I found the survey after all",
    date: now - 5 * HOUR, seen: true, flagged: false, answered: false, draft: true, attachments: [], has_remote: false,
  });
  return messages;
}
