// The parts of a camera-roll path that the photo listing, export and
// thumbnails name files by, and the kind of media an extension stands for.
// Pure functions of text; any thread.
//
// A path is split at "/"; a leading "/" and empty or "." components are
// ignored. The file name is the last component (none for an empty path or one
// ending in ".."); its extension is the text after its last "." unless that
// dot is its first character (".hidden" has none); the stem is the name
// without "." and the extension.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quarnel::readers::photos {

inline constexpr std::string_view live_photo_id_prefix = "live:";

std::optional<std::string_view> file_name_of(std::string_view path);
std::optional<std::string_view> extension_of_name(std::string_view name);
std::string_view stem_of_name(std::string_view name);
// The extension of the path's file name; none when it has no file name.
std::optional<std::string_view> extension_of(std::string_view path);

// "photo" for jpg, png, gif, dng, raw, bmp, heic, jpeg, webp and tiff, "video"
// for mov, mp4, m4v, avi and 3gp, "other" for everything else; the extension
// is compared after full Unicode lower-casing.
std::string_view media_kind_for_extension(std::string_view extension);

// `text` upper-cased with the full Unicode mapping of the root locale;
// invalid UTF-8 becomes U+FFFD.
std::string upper_case_full(std::string_view text);

// True for a top-level folder of "DCIM" that the device walk enters: not
// empty, not "..", not beginning with "."; and then one that begins with an
// ASCII digit, holds "APPLE" once upper-cased, or holds no space.
bool is_dcim_folder_name(std::string_view name);

// `text` cut to at most `max_bytes`, moved back to the start of a UTF-8
// character that the cut would split.
std::string_view cut_at_character(std::string_view text, std::size_t max_bytes);

} // namespace quarnel::readers::photos
