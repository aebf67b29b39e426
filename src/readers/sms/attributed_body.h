// The plain text of a message's `attributedBody`: an NSAttributedString in
// the typedstream archive format of the platform's text classes, which
// current devices store in place of (or beside) the `text` column. Only the
// string is taken; attributes, fonts and links are ignored. Pure; any thread.
#pragma once

#include <optional>
#include <span>
#include <string>

namespace quarnel::readers::sms {

// The string archived after the first "NSString" class name: the first "+"
// (a counted byte string) among the 30 bytes at offsets 8 to 37 from the
// marker, then its length (one byte below 0x80; 0x81 and 2 bytes, 0x82 and 4,
// 0x83 and 4, little-endian) and that many UTF-8 bytes, invalid sequences
// replaced by U+FFFD. None when any of it is missing, the length is 0 or runs
// past the end, or the prefix is another tag. Later "NSString" markers are
// never examined.
std::optional<std::string> attributed_body_text(std::span<const unsigned char> bytes);

} // namespace quarnel::readers::sms
