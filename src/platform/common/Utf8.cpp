#include "platform/Utf8.h"

#include <cstdint>

namespace {

constexpr std::uint32_t kReplacement = 0xFFFD;
// Where a byte that is not UTF-8 goes in a file name (Utf8Errors::KeepBytes): 0x80..0xFF map to
// the lone low surrogates U+DC80..U+DCFF, which well-formed text never holds.
constexpr std::uint32_t kByteEscape = 0xDC00;

bool IsSurrogate(std::uint32_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

bool IsEscapedByte(std::uint32_t c) {
    return c >= kByteEscape + 0x80 && c <= kByteEscape + 0xFF;
}

void Append(std::string& out, std::uint32_t c, Utf8Errors errors) {
    if (errors == Utf8Errors::KeepBytes && IsEscapedByte(c)) {
        out += static_cast<char>(c - kByteEscape);
        return;
    }
    if (c > 0x10FFFF || IsSurrogate(c)) {
        if (errors == Utf8Errors::KeepBytes) {
            out += '?';
            return;
        }
        c = kReplacement;
    }
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void Append(std::wstring& out, std::uint32_t c) {
    if constexpr (sizeof(wchar_t) == 2) {
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<wchar_t>(0xD800 + (c >> 10));
            out += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
            return;
        }
    }
    out += static_cast<wchar_t>(c);
}

// The sequence that starts at text[i]: its length (0 when the bytes there are no sequence: a
// byte that starts nothing, one cut off at the end, a continuation byte missing) and the value
// its bits spell, not yet checked for range.
struct Sequence {
    std::size_t length = 0;
    std::uint32_t value = 0;
};

Sequence ReadSequence(const std::string& text, std::size_t i) {
    const auto b = static_cast<unsigned char>(text[i]);
    const int extra = b < 0x80 ? 0 : (b >> 5) == 0x6 ? 1 : (b >> 4) == 0xE ? 2 : (b >> 3) == 0x1E ? 3 : -1;
    if (extra < 0 || i + static_cast<std::size_t>(extra) >= text.size())
        return {};
    std::uint32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k <= extra; ++k) {
        const auto n = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
        if ((n & 0xC0) != 0x80)
            return {};
        c = (c << 6) | (n & 0x3F);
    }
    return {static_cast<std::size_t>(extra) + 1, c};
}

// A value a file name may carry back and forth: the shortest form of a code point that is not a
// surrogate. Anything else would not turn back into the same bytes.
bool WellFormed(const Sequence& s) {
    static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    return s.value >= kSmallest[s.length] && s.value <= 0x10FFFF && !IsSurrogate(s.value);
}

} // namespace

std::string WideToUtf8(const std::wstring& text, Utf8Errors errors) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // wchar_t is a code unit, not a character byte; this clang-tidy takes it for a signed char.
        auto c = static_cast<std::uint32_t>(text[i]); // NOLINT(bugprone-signed-char-misuse)
        if constexpr (sizeof(wchar_t) == 2) {
            c &= 0xFFFF;
            // A high surrogate followed by a low one is one code point; alone, either is replaced.
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
                const auto low = static_cast<std::uint32_t>(text[i + 1]) & 0xFFFF;
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                    ++i;
                }
            }
        }
        Append(out, c, errors);
    }
    return out;
}

std::wstring Utf8ToWide(const std::string& text, Utf8Errors errors) {
    std::wstring out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const Sequence s = ReadSequence(text, i);
        if (errors == Utf8Errors::KeepBytes) {
            if (s.length == 0 || !WellFormed(s)) {
                Append(out, kByteEscape + static_cast<unsigned char>(text[i]));
                ++i;
            } else {
                Append(out, s.value);
                i += s.length;
            }
            continue;
        }
        // Texts have always been taken leniently: an overlong form or an encoded surrogate
        // passes as the value it spells, and a four-byte form past U+10FFFF is one U+FFFD.
        if (s.length == 0) {
            Append(out, kReplacement);
            ++i;
        } else {
            Append(out, s.value > 0x10FFFF ? kReplacement : s.value);
            i += s.length;
        }
    }
    return out;
}
