// The sentences that name parts of the operating system, worded for Linux. The core keeps its own
// copies in src/util/platform_texts.hpp; screens take these from here so that they stay in one place.

export const PLATFORM_TEXT = Object.freeze({
  unlockKeyMissing:
    "The key that unlocks the mail on this computer is missing. That happens when the system has been " +
    "reinstalled, this drive has moved to another computer, or you are signed in to a different account.",
  // The note over a local folder once the recovery key is saved.
  localFolderNoteKeySaved:
    "Kept only on this computer, not on the mail server. Your recovery key can unlock it if the system is " +
    "reinstalled.",
  recoveryKeyIntro:
    "Quillstork encrypts the mail it keeps on this computer. If the system is reinstalled or this drive " +
    "moves to another computer, you'll need this key to read mail that is kept only here. Mail on your " +
    "email provider's servers can always be downloaded again.",
  recoveryKeyPrintNote:
    "Quillstork asks for this key if the system is reinstalled or the drive moves to another computer, to " +
    "unlock mail kept only on that computer. Keep it somewhere safe, away from the computer itself.",
  encryptedWithKeyring:
    " Your mail, the search index and settings on this computer are encrypted with a key kept in the " +
    "system keyring, which only your account can use.",
  recoveryKeyNotSaved:
    "You haven't saved your recovery key yet. Without it, mail kept only on this computer can't be read " +
    "if the system is reinstalled.",
  recoveryKeySaved: "Your recovery key is saved. Showing it again asks for your account password first.",
  passwordsInKeyring: "Passwords are kept in the system keyring.",
  localFolderNote:
    "Kept only on this computer, not on the mail server. Save your recovery key (Settings → General) so " +
    "it can be unlocked if the system is reinstalled.",
});

// Linux desktops do not ask whether a program may accept connections; a firewall, when one runs,
// simply drops them.
export const firewallHint = (port) =>
  `If a firewall runs on this computer, it must allow incoming TCP connections on port ${port}.`;
