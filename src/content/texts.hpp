// The sentences the content layer can say to the user. Code and tests cite these constants so
// the wording lives in one place.
#pragma once

#include <string_view>

namespace qs::content_texts {

inline constexpr std::string_view kMessageGone = "That message is no longer available";
inline constexpr std::string_view kAccountNotFound = "Account not found";
inline constexpr std::string_view kMessageUnreadable = "That message could not be read";
inline constexpr std::string_view kPictureRepeatsNotShown =
    "This message repeats its pictures too often; some of the repeats are not shown.";
inline constexpr std::string_view kMessageNotReadSafely =
    "This message could not be read safely, so its contents are not shown. It is kept as it came.";
// Followed by a blank and the cause, when reading it failed for a cause that is not the message's.
inline constexpr std::string_view kCannotShowNow = "This message cannot be shown right now.";

// Why no reader could read a message, for a cause that is not the message's (ReaderUnavailable).
inline constexpr std::string_view kReaderNotStarted = "Quillstork's reader could not be started: ";
inline constexpr std::string_view kReaderOfAnotherBuild =
    "Quillstork was updated while it ran; restart it to go on reading mail";
inline constexpr std::string_view kReaderEndedFromOutside = "Quillstork's reader was ended from outside: ";
inline constexpr std::string_view kReaderHeldUp = "Quillstork's reader was held up, stopped or given no time to run";
inline constexpr std::string_view kProgramEnding = "Quillstork is shutting down";

}  // namespace qs::content_texts
