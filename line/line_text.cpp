/*
 * Turns arbitrary bytes into UTF-8 text. SequenceAt tests whether a well-formed sequence starts at
 * a position, and LineText copies each such sequence unchanged. Every other byte is written as \x
 * followed by two uppercase hex digits.
 */
#include "line_text.h"

namespace {
// Length of the valid UTF-8 sequence at `s[i]` (RFC 3629: no overlong forms, no surrogates,
// nothing past U+10FFFF), 0 when there is none.
std::size_t SequenceAt(std::string_view s, std::size_t i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b = byte(i);
    // Byte 0x00 falls through to the final rejection, so NUL is escaped like any invalid byte.
    if (b >= 0x01 && b <= 0x7F)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // the second byte's range
    if (b >= 0xC2 && b <= 0xDF)
        length = 2;
    else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        // After E0 the second byte must be at least A0, which rules out overlong forms; after ED
        // it must be at most 9F, which rules out surrogates. F0 and F4 bound the four-byte forms
        // the same way.
        low = b == 0xE0 ? 0xA0 : 0x80;
        high = b == 0xED ? 0x9F : 0xBF;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        low = b == 0xF0 ? 0x90 : 0x80;
        high = b == 0xF4 ? 0x8F : 0xBF;
    } else
        return 0;
    if (i + length > s.size() || byte(i + 1) < low || byte(i + 1) > high)
        return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF)
            return 0;
    return length;
}
} // namespace

std::string LineText(std::string_view bytes)
{
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        if (const std::size_t n = SequenceAt(bytes, i)) {
            text.append(bytes.substr(i, n));
            i += n;
            continue;
        }
        // For example, 0xFF becomes \xFF, and a lone 0xC3 at the end of the input becomes \xC3.
        const auto b = static_cast<unsigned char>(bytes[i++]);
        text += "\\x";
        text += HEX[b >> 4];
        text += HEX[b & 0xF];
    }
    return text;
}
