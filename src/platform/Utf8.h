// The program's texts are wide strings; files, terminals and logs take UTF-8. One conversion for
// both systems: on Windows a wide string is UTF-16, elsewhere UTF-32.
#pragma once

#include <string>

// What becomes of what cannot be converted.
enum class Utf8Errors {
    // Texts for people: code points that cannot be encoded (lone surrogates, values past
    // U+10FFFF) become U+FFFD; malformed bytes become U+FFFD, one per byte.
    Replace,
    // File names on posix: a name is bytes, and every name the system hands out must open again.
    // A byte that is not part of well-formed UTF-8 (a directory named in another encoding; an
    // overlong form or an encoded surrogate counts as malformed here) becomes the lone surrogate
    // U+DC80..U+DCFF and turns back into the same byte. Other code points that cannot be encoded
    // become '?'.
    KeepBytes,
};

std::string WideToUtf8(const std::wstring& text, Utf8Errors errors = Utf8Errors::Replace);
std::wstring Utf8ToWide(const std::string& text, Utf8Errors errors = Utf8Errors::Replace);
