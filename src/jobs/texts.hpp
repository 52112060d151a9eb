// Every sentence the background jobs can say, and the fixed names they write.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qs::job_texts {

inline constexpr std::string_view kJobRunning =
    "Wait for the export, backup or import that is running to finish first.";
inline constexpr std::string_view kCancelled = "Cancelled";

// Import
inline constexpr std::string_view kFolderGone = "That folder no longer exists";
inline constexpr std::string_view kImportLocalOnly = "Mail can only be imported into a folder on this computer.";
inline constexpr std::string_view kImportTitle = "Choose mail to import";
inline constexpr std::string_view kImportFilter = "Mail (mbox, eml)";
inline constexpr std::string_view kAllFiles = "All files";

// Export
inline constexpr std::string_view kChooseExportFolder = "Choose at least one folder to export";
inline constexpr std::string_view kExportTitle = "Choose where to put the export";
inline constexpr std::string_view kOnThisComputer = "On this computer";
inline constexpr std::string_view kInbox = "Inbox";

// Backup and restore
inline constexpr std::string_view kPasswordShort = "Choose a password of at least 8 characters.";
inline constexpr std::string_view kNotBackup = "This is not a Quillstork backup file.";
inline constexpr std::string_view kMemoryCostSmall = "memory cost is too small";
inline constexpr std::string_view kTimeCostSmall = "time cost is too small";
inline constexpr std::string_view kPasswordLong = "password is too long";
inline constexpr std::string_view kWrongPassword = "That password does not open this backup.";
inline constexpr std::string_view kDamaged = "This backup file is damaged, so it cannot be restored completely.";
inline constexpr std::string_view kEncryptionFailed = "encryption failed";
inline constexpr std::string_view kBackupTooLarge = "backup too large";
inline constexpr std::string_view kRandomNumbers = "random numbers";
inline constexpr std::string_view kChooseBackupFirst = "Choose the backup file first";
inline constexpr std::string_view kFolderNoName = "a folder in the backup has no name";
inline constexpr std::string_view kBackupSaveTitle = "Save the backup";
inline constexpr std::string_view kBackupPickTitle = "Choose a Quillstork backup";
inline constexpr std::string_view kBackupFilter = "Quillstork backup";
inline constexpr std::string_view kBackupExtension = "quillstork-backup";

inline std::string message_unreadable(std::int64_t id) {
  return "message " + std::to_string(id) + " could not be read";
}
inline std::string restored_before_damage(std::string_view error, std::uint64_t messages) {
  return std::string(error) + " " + std::to_string(messages) + " messages were restored before the damage.";
}

}  // namespace qs::job_texts
