// Small fixed rules for attachment files on disk and in outgoing mail: safe file names, the MIME
// type of a picked file, the downloaded-file mark, and the file types never opened directly.
// Pure functions (write_zone_identifier touches only the given file); any thread.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

namespace qs {

// Every file written under a name taken from mail content goes through this. The result is never
// empty, holds no path separator, control or bidirectional formatting character, does not end in
// a dot or space, does not name a device (an underscore goes in front of "CON", "com1.txt", ...),
// keeps at most 150 characters of the input, and is at most 255 bytes (the Linux name limit),
// cut on a character boundary with the extension kept. Invalid UTF-8 becomes U+FFFD.
std::string sanitize_file_name(std::string_view name);

// The MIME type of a file the user attaches, from its extension alone (case-insensitive);
// "application/octet-stream" when unknown.
std::string_view guess_mime_type(std::string_view file_name);

// Marks a saved or opened attachment as downloaded: the extended attribute
// `user.xdg.origin.url` (kDownloadMarkAttribute) with kDownloadMarkValue, and no exec bit on the
// file. Every error is ignored (a file system without user attributes keeps the file unmarked).
void write_zone_identifier(const std::filesystem::path& path);

inline constexpr const char* kDownloadMarkAttribute = "user.xdg.origin.url";
inline constexpr std::string_view kDownloadMarkValue = "quillstork:mail-attachment";

// File types the open-attachment operation refuses to hand to the system: Windows executables
// and scripts, and the Linux launchers, installers and shell scripts.
inline constexpr std::array<std::string_view, 72> kDangerousExtensions = {
    "exe",
    "com",
    "scr",
    "pif",
    "bat",
    "cmd",
    "msi",
    "msp",
    "mst",
    "msix",
    "appx",
    "appinstaller",
    "application",
    "appref-ms",
    "ps1",
    "ps1xml",
    "ps2",
    "psc1",
    "psm1",
    "psd1",
    "vbs",
    "vbe",
    "vb",
    "js",
    "jse",
    "ws",
    "wsf",
    "wsc",
    "wsh",
    "hta",
    "cpl",
    "jar",
    "lnk",
    "url",
    "website",
    "reg",
    "inf",
    "scf",
    "msc",
    "gadget",
    "chm",
    "hlp",
    "iso",
    "img",
    "vhd",
    "vhdx",
    "dll",
    "sys",
    "ocx",
    "xll",
    "wll",
    "py",
    "pyw",
    "sh",
    "diagcab",
    "settingcontent-ms",
    "library-ms",
    "search-ms",
    // Linux
    "desktop",
    "appimage",
    "run",
    "bin",
    "deb",
    "rpm",
    "flatpak",
    "flatpakref",
    "flatpakrepo",
    "snap",
    "bash",
    "zsh",
    "csh",
    "ksh",
};

// True when the text after the last "." of the name, in ASCII lower case, is one of
// kDangerousExtensions; a name without "." never matches.
bool has_dangerous_extension(std::string_view file_name);

}  // namespace qs
