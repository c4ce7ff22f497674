// The LV2 state string reader against the framework's own writer, and the
// strings it must refuse before it takes any memory.

#include "processor/Lv2StateString.h"
#include "processor/StateLimits.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel
{
namespace
{
std::string encodedByTheFramework(const std::vector<unsigned char>& bytes)
{
    // The text is the byte count in decimal, a '.', then one character for each six bits, rounded
    // up: 7 bytes are 56 bits and give "7." and 10 characters.
    juce::MemoryBlock block(bytes.data(), bytes.size());
    return block.toBase64Encoding().toStdString();
}

// Every length up to a few blocks of six bytes, so each way the last
// character splits a byte is met, with bytes that set every bit.
TEST(Lv2StateString, ReadsBackWhatTheFrameworkWrites)
{
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    juce::Random random(7);
    for (size_t length = 1; length <= 40; ++length)
    {
        std::vector<unsigned char> original(length);
        for (auto& b : original)
            b = (unsigned char) random.nextInt(256);
        original[length / 2] = 0xff;
        const auto text = encodedByTheFramework(original);

        std::vector<unsigned char> decoded;
        std::string error;
        // The extra byte is the zero that ends c_str(). Both reads share decoded, so the second
        // comparison also shows that a successful read replaces the old contents instead of adding
        // to them.
        ASSERT_TRUE(decodeLv2StateString(text.c_str(), text.size() + 1, decoded, error)) << text << ": " << error;
        EXPECT_EQ(decoded, original) << text;
        // The atom's size is the end when the host sends no zero byte.
        ASSERT_TRUE(decodeLv2StateString(text.data(), text.size(), decoded, error)) << error;
        EXPECT_EQ(decoded, original) << text;
    }
}

TEST(Lv2StateString, TakesTheLargestStateTheLoaderAccepts)
{
    // Exactly the limit must pass, while the refusal table below declares one byte more and must
    // fail, so the bound is inclusive.
    const std::vector<unsigned char> original((size_t) maxStateBlobBytes, 0x5a);
    const auto text = encodedByTheFramework(original);
    std::vector<unsigned char> decoded;
    std::string error;
    ASSERT_TRUE(decodeLv2StateString(text.data(), text.size(), decoded, error)) << error;
    EXPECT_EQ(decoded, original);
}

// says holds only a part of the expected message, so the wording around it may change without
// breaking a case.
struct Refusal
{
    const char* name;
    std::string text;
    const char* says;
};

TEST(Lv2StateString, RefusesWhatTheFrameworkWouldMisread)
{
    const auto valid = encodedByTheFramework({1, 2, 3, 4, 5, 6, 7});
    const auto chars = valid.substr(valid.find('.') + 1);
    const auto overLimit = std::to_string(maxStateBlobBytes + 1);
    // Offsets count from the start of the whole text: after "7." the payload's index 4 is offset 6
    // and its index 9 is offset 11. The bad-character cases keep 10 characters, so the count fits
    // the declared 7 bytes and only the character can be refused. For the wrong counts, 8 bytes
    // are 64 bits and need 11 characters, 6 bytes are 48 bits and need 8.
    const Refusal refusals[] = {
        {"no text", "", "empty"},
        {"no dot", "12345", "no '.' after the length"},
        {"no length", "." + chars, "no length before the '.'"},
        {"a sign", "-1.A", "has 0x2d at offset 0, not a decimal digit"},
        {"a plus", "+7." + chars, "has 0x2b at offset 0"},
        {"a space", " 7." + chars, "has 0x20 at offset 0"},
        {"int max", "2147483647.", "declares more than 1048576 bytes"},
        {"twenty digits", "99999999999999999999.", "declares more than 1048576 bytes"},
        {"one over the limit", overLimit + ".", "declares more than 1048576 bytes"},
        {"zero", "0.", "declares no bytes"},
        {"one more", "8." + chars, "declares 8 bytes, which take 11 characters, but 10 follow"},
        {"one less", "6." + chars, "declares 6 bytes, which take 8 characters, but 10 follow"},
        {"a character short", "7." + chars.substr(1), "but 9 follow"},
        {"standard padding", "7." + chars.substr(0, 9) + "=", "character 0x3d at offset 11 is not in the state"},
        {"a slash", "7./" + chars.substr(1), "character 0x2f at offset 2"},
        {"a high byte", "7." + chars.substr(0, 4) + "\xc3" + chars.substr(5), "character 0xc3 at offset 6"},
    };
    ASSERT_EQ(chars.size(), 10u) << valid;
    for (const auto& r : refusals)
    {
        // Starts with a byte in it, so the check for empty below shows that a refusal clears old
        // contents.
        std::vector<unsigned char> decoded{9};
        std::string error;
        EXPECT_FALSE(decodeLv2StateString(r.text.data(), r.text.size(), decoded, error)) << r.name;
        EXPECT_NE(error.find(r.says), std::string::npos) << r.name << ": " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << r.name;
        EXPECT_TRUE(decoded.empty()) << r.name;
    }
}

// The string ends at the first zero byte, even when the atom goes on.
TEST(Lv2StateString, StopsAtTheFirstZeroByte)
{
    const auto valid = encodedByTheFramework({1, 2, 3, 4, 5, 6, 7});
    // The zero is added as a one-character std::string, because a literal starting with it would
    // append nothing.
    const auto atom = valid + std::string(1, '\0') + "AAAA";
    std::vector<unsigned char> decoded;
    std::string error;
    EXPECT_TRUE(decodeLv2StateString(atom.data(), atom.size(), decoded, error)) << error;
    // Leaves "7." and three characters before the zero, where 7 bytes need 10.
    const auto cut = valid.substr(0, 5) + std::string(1, '\0') + valid.substr(5);
    EXPECT_FALSE(decodeLv2StateString(cut.data(), cut.size(), decoded, error));
    EXPECT_NE(error.find("characters"), std::string::npos) << error;
}

} // namespace
} // namespace quorvel
