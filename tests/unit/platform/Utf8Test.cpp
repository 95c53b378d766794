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
