// Every sentence and fixed text of the recovery key commands: the confirmation messages, the
// answer when the key left the keyring, the save dialog, and the lines of the key file.
#pragma once

#include <string_view>

namespace qs::recovery_texts {

inline constexpr std::string_view kShowPrompt = "Quillstork wants to show your recovery key.";
inline constexpr std::string_view kNewPrompt = "Quillstork wants to make a new recovery key.";

inline constexpr std::string_view kKeyGone = "The recovery key is not on this computer any more. Make a new one.";

// The save dialog.
inline constexpr std::string_view kSaveTitle = "Save your recovery key";
inline constexpr std::string_view kProposedFileName = "Quillstork recovery key.txt";
inline constexpr std::string_view kTextFilterName = "Text";
inline constexpr std::string_view kTextExtension = "txt";

// The key file: nine lines, each ended by CR LF. Line 3 is four blanks and the key; line 5 is
// "Made " + date + " for the mail on " + computer + ".".
inline constexpr std::string_view kFileHeading = "Quillstork recovery key";
inline constexpr std::string_view kKeyIndent = "    ";
inline constexpr std::string_view kMadePrefix = "Made ";
inline constexpr std::string_view kForMailOn = " for the mail on ";
inline constexpr std::string_view kFileExplainLine1 =
    "Quillstork asks for this key if the system is reinstalled or the drive moves to another computer, to unlock";
inline constexpr std::string_view kFileExplainLine2 =
    "mail kept only on that computer. Mail on your email provider's servers can always be downloaded again.";
inline constexpr std::string_view kFileKeepSafe = "Keep it somewhere safe, away from the computer itself.";
// The computer's name when COMPUTERNAME is unset, empty or not valid UTF-8.
inline constexpr std::string_view kThisComputer = "this computer";

}  // namespace qs::recovery_texts
