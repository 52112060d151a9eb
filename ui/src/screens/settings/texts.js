// Every text of the settings dialog: its panes, the account list and form, the removal questions
// and the general settings. Sentences that name parts of the system are in platform_texts.js.

import { formatCount } from "../../format.js";

export const SETTINGS_TEXT = Object.freeze({
  title: "Settings",
  accounts: "Accounts",
  general: "General",
  computers: "Other computers",

  mailAccounts: "Mail accounts",
  archiveTag: "Archive",
  edit: "Edit",
  remove: "Remove",
  keepArchive: "Keep those as an archive",
  deleteEverything: "Delete everything",
  deleteArchiveQuestion: "Delete this archive for good?",
  removeQuestion: "Remove from this computer?",
  delete: "Delete",
  keep: "Keep",
  cancel: "Cancel",
  noAccounts: "No accounts yet.",
  addAccount: "Add account",
  removingHint:
    'Removing an account deletes its local copy only. Nothing is deleted from the mail server. Mail in its "On this computer" folders can be kept as an archive.',

  addHeading: "Add an account",
  editHeading: "Edit ",
  email: "Email address",
  emailPlaceholder: "you@example.com",
  password: "Password",
  passwordKeep: " (leave empty to keep the saved one)",
  displayName: "Your name, as recipients see it",
  label: "Account label in Quillstork",
  labelPlaceholder: "Work, Personal…",
  colour: "Colour",
  serversFromAddress: "Server details are filled in from your address.",
  showServers: "Show server settings",
  incoming: "Incoming mail (IMAP)",
  outgoing: "Outgoing mail (SMTP)",
  server: "Server",
  security: "Security",
  port: "Port",
  signInName: "Sign-in name (usually your email address)",
  selfSigned: "Accept self-signed certificates",
  // The box pins the certificate the server shows when the account is saved.
  selfSignedHint:
    "Only for a server you run yourself. Leave off for any public mail provider. The certificate the server shows now is remembered, and a different one is refused later.",
  checking: "Checking the servers…",
  saveChanges: "Save changes",

  reading: "Reading",
  hidePictures: "Hide pictures hosted on the web until I ask",
  hidePicturesHint: "Stops senders from seeing when and where you open their mail. Pictures inside the message always show.",
  picturesFor: "Pictures always show for",
  archiveButton: "Archive button",
  archiveMovesTo: "Archive moves mail to",
  serverArchive: "The Archive folder on the mail server",
  onThisComputer: " (on this computer)",
  writing: "Writing",
  replyWindow: "Open replies and forwards in a separate window",
  replyWindowHint:
    "When off, they open in the reading pane, with a button to move them to their own window. New messages always open in a window.",
  search: "Search",
  searchAttachments: "Also search inside attachments",
  searchAttachmentsHint:
    "Indexes the text of PDF, Word, Excel, PowerPoint and text attachments in the background. Uses more disk space; turn it on once and existing mail is indexed too.",
  storage: "Storage",
  storageHint: "Mail, the search index and settings are kept on this computer in",
});

export const SECURITY_CHOICES = Object.freeze([
  ["tls", "SSL/TLS"],
  ["starttls", "STARTTLS"],
]);

export function accountLine(account) {
  return account.archive
    ? `${account.email} · kept on this computer only, not connected to a mail server`
    : `${account.email} · ${account.imap_host}`;
}

export function keptLocallyText(count) {
  const where = 'kept only on this computer, in "On this computer" folders.';
  return count === 1 ? `1 message is ${where}` : `${formatCount(count)} messages are ${where}`;
}

export function hidePicturesTitle(address) {
  return `Hide pictures from ${address} again`;
}

export function archiveChoiceLabel(name, several) {
  return several ? `${name}: archive moves mail to` : SETTINGS_TEXT.archiveMovesTo;
}
