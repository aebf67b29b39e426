/*
 * Takes camera-roll paths apart, sorts extensions into media kinds and adds a folder-name test and
 * a UTF-8 cut. extension_of runs a path through file_name_of and then extension_of_name, on which
 * stem_of_name also builds. Extensions, stems and cuts are views into the caller's text, so they
 * last only as long as it does.
 */
#include "readers/photos/photo_names.h"

#include "backup/format/backup_sqlite.h"
#include "core/ascii_text.h"
#include "core/unicode_text.h"
#include "core/utf8.h"

#include <algorithm>

namespace quarnel::readers::photos {

std::optional<std::string_view> file_name_of(std::string_view path)
{
    return backup::format::last_path_component(path);
}

std::optional<std::string_view> extension_of_name(std::string_view name)
{
    // The last dot of ".." is at index 1, so the test for a leading dot would let it through with
    // an empty extension.
    if (name == "..") return std::nullopt;
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    // A name that ends in a dot has an empty extension, not none.
    return name.substr(dot + 1);
}

std::string_view stem_of_name(std::string_view name)
{
    auto extension = extension_of_name(name);
    if (!extension) return name;
    // The 1 is the dot: "IMG_1.JPG" has 9 bytes, less 3 and 1, which leaves "IMG_1".
    return name.substr(0, name.size() - extension->size() - 1);
}

std::optional<std::string_view> extension_of(std::string_view path)
{
    auto name = file_name_of(path);
    if (!name) return std::nullopt;
    return extension_of_name(*name);
}

namespace {

bool is_ascii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

} // namespace

std::string_view media_kind_for_extension(std::string_view extension)
{
    static constexpr std::string_view photo_extensions[]
        = { "jpg", "png", "gif", "dng", "raw", "bmp", "heic", "jpeg", "webp", "tiff" };
    static constexpr std::string_view video_extensions[] = { "mov", "mp4", "m4v", "avi", "3gp" };
    // An ASCII text maps letter by letter; a listing asks once a file.
    std::string lowered = is_ascii(extension) ? core::ascii_lower(extension) : core::unicode_lower(extension);
    for (auto candidate : photo_extensions)
        if (lowered == candidate) return "photo";
    for (auto candidate : video_extensions)
        if (lowered == candidate) return "video";
    return "other";
}

std::string upper_case_full(std::string_view text)
{
    if (!is_ascii(text)) return core::unicode_upper(text);
    std::string upper(text);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

bool is_dcim_folder_name(std::string_view name)
{
    if (name.empty() || name == ".." || name.front() == '.') return false;
    if (name.front() >= '0' && name.front() <= '9') return true;
    if (upper_case_full(name).find("APPLE") != std::string::npos) return true;
    return name.find(' ') == std::string_view::npos;
}

std::string_view cut_at_character(std::string_view text, std::size_t max_bytes)
{
    if (text.size() <= max_bytes) return text;
    // The size is above max_bytes here, so text[cut] is in range. "aé" is 61 C3 A9: with a cut at
    // 2, A9 moves it back to 1 and "a" remains.
    std::size_t cut = max_bytes;
    // A continuation byte (10xxxxxx) at the cut means a character is split.
    while (cut > 0 && core::is_utf8_continuation(text[cut]))
        --cut;
    return text.substr(0, cut);
}

} // namespace quarnel::readers::photos
