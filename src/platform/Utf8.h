// The program's texts are wide strings; files, terminals and logs take UTF-8. One conversion for
// both systems: on Windows a wide string is UTF-16, elsewhere UTF-32.
#pragma once

#include <string>

// Code points that cannot be encoded (lone surrogates, values past U+10FFFF) become U+FFFD.
std::string WideToUtf8(const std::wstring& text);
// Malformed bytes become U+FFFD, one per byte.
std::wstring Utf8ToWide(const std::string& text);
