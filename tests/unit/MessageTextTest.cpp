/*
 * Runs one table of foreign texts through printableText and quotedText, which must agree except
 * for the surrounding quotes. The rows cover escaping, text that stays as it is, and cutting at a
 * limit.
 */
#include "io/MessageText.h"

#include <gtest/gtest.h>

namespace quorvel
{
TEST(MessageText, ForeignTextStaysOneShortLine)
{
    // Decodes the bytes as UTF-8; the row's own literals would otherwise be read as single-byte
    // characters.
    const auto utf8 = [](const char* s) { return juce::String::fromUTF8(s); };
    const struct
    {
        const char* what;
        juce::String text;
        // Counts characters of the escaped text, without the dots. At 4, "ab\n" becomes four
        // characters and fits, while "abc\n" would need five, so its escape is dropped whole.
        int limit;
        juce::String shown;
    } cases[]{
        {"plain", "cutoff", 80, "cutoff"},
        {"a forged second line", "x\nquorvel-render: Wrote song.wav", 80, "x\\nquorvel-render: Wrote song.wav"},
        {"carriage return and tab", "a\rb\tc", 80, "a\\rb\\tc"},
        {"other C0 controls and DEL", juce::String::charToString(1) + "\x1b[2J" + juce::String::charToString(0x7f), 80,
         "\\x01\\x1B[2J\\x7F"},
        {"a C1 control", utf8("next\xc2\x85line"), 80, "next\\x85line"},
        {"Unicode line separator",
         utf8("a\xe2\x80\xa8"
              "b"),
         80, "a\\u{2028}b"},
        {"a direction override", utf8("gpj.\xe2\x80\xaewav"), 80, "gpj.\\u{202E}wav"},
        {"letters beyond ASCII stay", utf8("S\xc3\xa4ge"), 80, utf8("S\xc3\xa4ge")},
        {"exactly at the limit", juce::String::repeatedString("x", 80), 80, juce::String::repeatedString("x", 80)},
        {"past the limit", juce::String::repeatedString("x", 81), 80, juce::String::repeatedString("x", 80) + "..."},
        {"an escape is never split", "abc\n", 4, "abc..."},
        {"an escape that fits", "ab\n", 4, "ab\\n"},
        {"a path is shown whole", juce::String::repeatedString("d/", 300), wholeText,
         juce::String::repeatedString("d/", 300)},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(printableText(c.text, c.limit), c.shown) << c.what;
        EXPECT_EQ(quotedText(c.text, c.limit), "\"" + c.shown + "\"") << c.what;
    }
    // Without a limit argument the cut falls at shownTextLimit, and the 3 is the length of the
    // dots.
    EXPECT_EQ(printableText(juce::String::repeatedString("y", 500)).length(), shownTextLimit + 3);
}

} // namespace quorvel
