// A path as the page holds it: text that names the very folder, whatever its
// bytes. A path whose name is not UTF-8 (a zip unpacked with another
// system's code page, a stick mounted with another iocharset) has no text
// of its own; its handle writes every byte that is not part of valid UTF-8
// as U+FFFD followed by the byte in two upper-case hexadecimal digits
// ("Yedek\xFEler" is "Yedek\uFFFDFEler"), and a U+FFFD of the name itself
// as its three bytes so written, so that the commands take every handle back
// to the same bytes. A valid UTF-8 path without U+FFFD is its own handle.
// Shown to the user, a handle reads as the lossy text the listing has always
// shown (core/utf8.h). Pure; any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quarnel::core {

std::string path_handle(std::string_view bytes);
inline std::string handle_of(const std::filesystem::path& path)
{
    return path_handle(std::string_view(path.native()));
}

// The bytes a handle stands for: each U+FFFD followed by two upper-case
// hexadecimal digits becomes that byte; every other text, a lossy text of
// an older listing among them, is taken as it is.
std::string path_from_handle(std::string_view handle);

// The handle as the user sees it: the lossy text of its bytes.
std::string handle_display_text(std::string_view handle);

} // namespace quarnel::core
