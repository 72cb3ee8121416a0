// The path-name helpers: one table of cases each.
#include <clocale>
#include <string>

#include <gtest/gtest.h>

#include "paths.h"

namespace {

struct Case {
    const char* input;
    const char* expected;
};

TEST(Mangle, KeepsAlnumRunsAndJoinsThemWithOneDash) {
    // The plug-in never sets a locale, so the process runs in "C".
    ASSERT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
    const Case cases[] = {
        {"z_varmo", "z-varmo"},
        {"chunk", "chunk"},
        {"  Gain (dB) ", "Gain-dB"},
        {"__x__", "x"},
        {"a--b", "a-b"},
        {"a b_c", "a-b-c"},
        {"Ab3", "Ab3"},
        {"!!!", ""},
        {"", ""},
        {"a/b//c", "a-b-c"},          // "/" is a separator like any other
        {"a\xc3\xa9z", "a-z"},        // UTF-8 "é": two separator bytes, one dash
        {"\xc3\xa9t\xc3\xa9", "t"},   // leading and trailing multi-byte letters vanish
        {"a\xff" "b\x80", "a-b"},     // bytes above 0x7f are separators, not negative indices
        {"9-lives", "9-lives"},
    };
    for (const Case& c : cases) EXPECT_EQ(mangle(c.input), c.expected) << '"' << c.input << '"';
    EXPECT_EQ(mangle(nullptr), "");
}

TEST(Normpath, PutsOneSlashInFrontAndCollapsesRuns) {
    const Case cases[] = {
        {"", "/"},
        {"a", "/a"},
        {"/a", "/a"},
        {"a//b///c", "/a/b/c"},
        {"a/", "/a/"},
        {"///", "/"},
        {"//a//", "/a/"},
        {"./a/../b", "/./a/../b"},  // dots are ordinary segments
        {"a b\t-c", "/a b\t-c"},    // other bytes are left alone
    };
    for (const Case& c : cases) EXPECT_EQ(normpath(c.input), c.expected) << '"' << c.input << '"';
}

TEST(Pathcat, JoinsNonEmptyPartsWithOneSlash) {
    const struct {
        const char* first;
        const char* second;
        const char* expected;
    } cases[] = {
        {"", "", "/"},
        {"", "chunk", "/chunk"},
        {"z-varmo", "", "/z-varmo"},
        {"z-varmo", "chunk", "/z-varmo/chunk"},
        {"left/z-varmo", "chunk", "/left/z-varmo/chunk"},
        {"z-varmo/", "chunk", "/z-varmo/chunk"},
        {"z-varmo/", "", "/z-varmo/"},
        {"/", "x", "/x"},
        {"/", "", "/"},
        {"a//b/", "z-varmo", "/a/b/z-varmo"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pathcat(c.first, c.second), c.expected) << '"' << c.first << "\" + \"" << c.second << '"';
}

TEST(Pathcat, LongPartsAreNotCut) {
    const std::string first(300, 'a'), second(300, 'b');
    EXPECT_EQ(pathcat(first, second), "/" + first + "/" + second);
}

}  // namespace
