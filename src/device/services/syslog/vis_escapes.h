// The escapes of the device's system log. The relay writes every byte of a
// message outside printable ASCII in the BSD vis style: "\M-" before a byte
// with the high bit set whose low seven bits are printable ("\M-D\M-1" is
// the UTF-8 of "ı"), "\M^" before one whose low bits are a control ("\M^_"
// for 0x9F, as in the "ş" of "\M-E\M^_"), "\^" before a control byte ("\^["
// for ESC), three octal digits for the rest ("\240"), and a backslash
// doubled. Pure; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quarnel::device::services::syslog {

// `raw` with the escapes of whole UTF-8 characters decoded into those
// characters, and escaped backslashes and printable ASCII into themselves.
// What would not read as text once decoded stays as it was written: an
// escaped byte that is not part of a valid UTF-8 sequence, and a control
// character (C0 but tab, DEL, C1), which a page would not show. Bytes that
// are not escapes are kept as they are, valid UTF-8 or not.
std::string decode_vis_escapes(std::string_view raw);

// The length of the part of `raw` (at most `limit` bytes, `limit` > 0) that
// can end a line cut there: `limit`, or less so that neither an escape nor a
// character written as several escapes is split. Never 0.
std::size_t vis_safe_cut(std::string_view raw, std::size_t limit);

} // namespace quarnel::device::services::syslog
