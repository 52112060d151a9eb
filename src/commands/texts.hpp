// Every sentence the command layer itself can answer: the argument-reading rejections, the refusal
// before the shared state exists, the shell's answer to an unknown name, and the command bodies'
// own refusals. Operations' sentences live with their operations.
#pragma once

#include <string>
#include <string_view>

namespace qs::command_texts {

// Wraps every argument-reading text: the argument key, the command name, the reader's text.
inline std::string invalid_args(std::string_view key, std::string_view command, std::string_view text) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(text);
}

inline std::string missing_key(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

inline std::string bytes_payload(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " expected a value for key " + std::string(key) +
         " but the IPC call used a bytes payload";
}

// A command that needs the shared state before the start routine registered it. Not framed by
// invalid_args.
inline std::string state_not_managed(std::string_view command) {
  return "state not managed for field `state` on command `" + std::string(command) +
         "`. You must call `.manage()` before using this command";
}

// The shell's answer to a name that is not a command.
inline std::string not_found(std::string_view command) { return "Command " + std::string(command) + " not found"; }

// A command whose operation this build does not have yet: it reads its arguments, then says so
// rather than pretending to succeed.
inline constexpr std::string_view kNotAvailableYet = "This is not available yet.";

// A command that needs the calling window, called from a web view that is not a window.
inline constexpr std::string_view kNotAWindow = "current webview is not a WebviewWindow";

inline constexpr std::string_view kOnlyWebLinks = "Only web links can be opened";

// An attachment that is a program or script: never opened, only saved.
inline std::string program_refused(std::string_view safe_name) {
  return "\"" + std::string(safe_name) +
         "\" is a program or script, which can harm your computer, so Quillstork will not open it. If you trust "
         "the sender, save it and open it yourself.";
}

inline constexpr std::string_view kSaveAttachmentTitle = "Save attachment";
inline constexpr std::string_view kAttachFilesTitle = "Attach files";
inline constexpr std::string_view kInsertPictureTitle = "Insert picture";
inline constexpr std::string_view kPicturesFilter = "Pictures";
inline constexpr std::string_view kNotAPicture = "That file is not a picture";

// A window request that could not be handed to the event loop.
inline constexpr std::string_view kEventLoopGone = "the event loop has ended";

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

}  // namespace qs::command_texts
