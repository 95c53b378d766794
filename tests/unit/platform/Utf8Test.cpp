#include "platform/Utf8.h"

#include <gtest/gtest.h>

// Texts reach logs, traces and the terminal as UTF-8: a file name with an accent or a status text
// must come out readable, and bytes that are not UTF-8 must not be dropped silently or overrun.
TEST(Utf8, EncodesEveryLengthAndRoundTrips) {
    struct Case {
        std::wstring wide;
        std::string utf8;
    };
    const Case cases[] = {
        {L"", ""},
        {L"FLASH.bin", "FLASH.bin"},
        {L"caf\u00e9", "caf\xc3\xa9"},
        {L"\u20ac 5", "\xe2\x82\xac 5"},
        {L"\U0001F4F1", "\xf0\x9f\x93\xb1"}, // four bytes (a surrogate pair where wide is UTF-16)
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WideToUtf8(c.wide), c.utf8);
        EXPECT_EQ(Utf8ToWide(c.utf8), c.wide);
    }
}

TEST(Utf8, MalformedBytesBecomeReplacementCharacters) {
    struct Case {
        std::string utf8;
        std::wstring wide;
    };
    const Case cases[] = {
        {"a\xff"
         "b",
         L"a\uFFFDb"},                      // a byte that starts nothing
        {"\xc3", L"\uFFFD"},                // cut off at the end
        {"\xe2\x28\xa1", L"\uFFFD(\uFFFD"}, // a continuation byte missing
    };
    for (const Case& c : cases)
        EXPECT_EQ(Utf8ToWide(c.utf8), c.wide);
}

// File names keep their bytes: a name the system hands out, whatever its encoding, must turn into
// wide text and back into the very same bytes, or the file it names cannot be opened again.
TEST(Utf8, FileNamesKeepBytesThatAreNotUtf8) {
    struct Case {
        const char* what;
        std::string bytes;
        std::wstring wide;
    };
    const Case cases[] = {
        {"well-formed", "caf\xc3\xa9", L"caf\u00e9"},
        {"Latin-1", "bild\xe4r", L"bild\xdce4r"},
        {"cut off at the end", "a\xe2\x82", L"a\xdce2\xdc82"},
        {"continuation missing", "\xe2\x28\xa1", L"\xdce2(\xdca1"},
        {"overlong slash", "\xc0\xaf", L"\xdcc0\xdcaf"},
        {"encoded surrogate", "\xed\xa0\x80", L"\xdced\xdca0\xdc80"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", L"\xdcf4\xdc90\xdc80\xdc80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Utf8ToWide(c.bytes, Utf8Errors::KeepBytes), c.wide);
        EXPECT_EQ(WideToUtf8(c.wide, Utf8Errors::KeepBytes), c.bytes);
    }
}

// Wide text UTF-8 has no form for: '?' in a file name, U+FFFD in a text for people; only the
// surrogates that stand for a kept byte turn back into that byte, and only in a file name.
TEST(Utf8, CodePointsWithoutEncoding) {
    struct Case {
        std::wstring wide;
        std::string name;
        std::string text;
    };
    const Case cases[] = {
        {std::wstring(1, static_cast<wchar_t>(0xD800)), "?", "\xef\xbf\xbd"}, // a lone high surrogate
        {L"\xdc41", "?", "\xef\xbf\xbd"}, // a low surrogate that stands for no byte
        {L"\xdce4", "\xe4", "\xef\xbf\xbd"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WideToUtf8(c.wide, Utf8Errors::KeepBytes), c.name);
        EXPECT_EQ(WideToUtf8(c.wide), c.text);
    }
}
