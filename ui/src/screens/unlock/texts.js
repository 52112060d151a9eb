// Every text of the unlock window, the recovery key dialog and the encryption section, and the
// reading of the encryption status. Sentences that name parts of the system are in
// platform_texts.js.

import { PLATFORM_TEXT } from "../../platform_texts.js";

export const UNLOCK_TEXT = Object.freeze({
  closeQuillstork: "Close Quillstork",
  encryptingHeading: "Encrypting your mail",
  encryptingText:
    "Quillstork now encrypts everything it keeps on this computer. This happens only once, and takes a few seconds, or about a minute for a very large mailbox.",
  failedHeading: "Quillstork could not open",
  unlockHeading: "Unlock your mail",
  typeKey: "Type the recovery key you saved when you set up Quillstork.",
  keyPlaceholder: "XXXX-XXXX-XXXX-XXXX-XXXX-XXXX-XXXX",
  noKey: "I don't have the recovery key",
  unlock: "Unlock",
  unlocking: "Unlocking…",
  startAgainHeading: "Start again without the key?",
  startAgainText:
    "Quillstork starts with nothing on this computer. Add your accounts again and your mail is downloaded again from your email provider.",
  startAgainBold: "Mail kept only on this computer and unsent drafts cannot be read without the recovery key.",
  startAgainAfter:
    ' They are moved to a folder named "Locked mail, set aside…" in Quillstork\'s folder, in case the key turns up later.',
  back: "Back",
  startAgain: "Start again",
  starting: "Starting…",
});

export const RECOVERY_TEXT = Object.freeze({
  title: "Your recovery key",
  saveFile: "Save to a file",
  saved: "Saved. Keep the file somewhere other than this computer, such as a USB stick.",
  print: "Print",
  printHeading: "Quillstork recovery key",
  copy: "Copy",
  copied: "Copied. Paste it somewhere safe, such as a password manager.",
  remindLater: "Remind me later",
  close: "Close",
  savedIt: "I've saved it",
  encryption: "Encryption",
  encrypted: "Encrypted.",
  notFully: "Not fully encrypted:",
  olderMail: " Mail stored by an older Quillstork is being encrypted in the background",
  show: "Show recovery key",
  makeNew: "Make a new recovery key",
  makeNewTitle: "Make a new recovery key?",
  makeNewText: "The recovery key you saved before stops working. Save the new one in its place.",
  makeNewOk: "Make a new key",
});

// The encryption status as {bold, rest}: "on", "encrypting 40%", "on (remark)" or "off: reason".
export function encryptionHint(status) {
  const s = status ?? "on";
  if (s === "on") return { bold: RECOVERY_TEXT.encrypted, rest: PLATFORM_TEXT.encryptedWithKeyring };
  if (s.startsWith("encrypting") || s.startsWith("on")) {
    let tail = ".";
    if (s.startsWith("on (")) tail = `: ${s.slice(4).replace(/\)$/, "")}`;
    else if (s.startsWith("encrypting")) tail = ` (${s.slice("encrypting ".length)})`;
    return { bold: RECOVERY_TEXT.encrypted, rest: RECOVERY_TEXT.olderMail + tail };
  }
  return { bold: RECOVERY_TEXT.notFully, rest: ` ${s.replace(/^off:\s*/, "")}` };
}

// The error of a failed start, from the unlock state "failed: …".
export function failedText(state) {
  return state.replace(/^failed:\s*/, "");
}
