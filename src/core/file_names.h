// A name from a backup or a device made fit to stand in the user's folder:
// what would change the folder it lands in, hide part of the name or turn
// it around on screen is replaced or dropped, and the rest stays as it was.
// Pure; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quarnel::core {

// The longest name export_file_name gives, in bytes: room is left below a
// folder entry's 255 for what an export adds (a clash's "_N" or "_TAG", a
// photo's ".partial").
inline constexpr std::size_t max_export_name_bytes = 224;

// `name` (one component, as a backup or device names a file) as a file name
// for the user's folder:
//  - "/" and the characters that look like one or like a backslash (U+2215,
//    U+2044, U+FF0F, U+29F8, U+2571, U+FF3C, U+2216, U+29F9, U+FE68), and
//    "\" itself, become "_";
//  - control characters (U+0000 to U+001F, U+007F to U+009F) and the line
//    and paragraph separators (U+2028, U+2029) become "_";
//  - the bidirectional controls (U+061C, U+200E, U+200F, U+202A to U+202E,
//    U+2066 to U+2069) and the invisible U+200B, U+2060 and U+FEFF are
//    dropped;
//  - bytes that are not UTF-8 become U+FFFD;
//  - an empty name, ".", "..", or a name that nothing is left of, becomes "_";
//  - a name longer than max_export_name_bytes is cut at the start of a
//    character and marked with "…", its extension (a last "." and at most 16
//    bytes after it) kept.
// Every other name comes back unchanged.
std::string export_file_name(std::string_view name);

// `name` as the file systems of other systems take it (exFAT, FAT, NTFS as
// Debian mounts it, SMB shares), for a folder that refused it: the
// characters they refuse (" * : < > ? \ | and the controls below U+0020)
// become "_", a trailing "." or " " becomes "_", and a name those systems
// keep for devices (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with any extension,
// in any case) gets "_" after its stem. Every other name comes back unchanged.
std::string portable_file_name(std::string_view name);

// Whether the creation of `name` in a folder that exists failing with
// `error_number` tells that the folder's file system refuses the name
// (EINVAL, EILSEQ, ENOENT, as exFAT, ntfs-3g and vfat answer) and its
// portable name differs.
bool name_refused(std::string_view name, int error_number);

} // namespace quarnel::core
