/*
 * Turns an LV2 state string back into bytes, refusing it with a one-line reason at the first rule
 * it breaks. The end of the text, the dot, the length and the number of characters are settled in
 * that order, since each check uses what an earlier one found. A separate pass then looks up every
 * character, so the final loop can use the table's entries without testing them. That table is the
 * alphabet turned around, built at compile time.
 */
#include "Lv2StateString.h"

#include "StateLimits.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <new>

namespace quorvel
{
namespace
{
constexpr char alphabet[] = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
constexpr int notInAlphabet = -1;

// Unlisted bytes need a marker of their own, because 0 is a real value here: '.' decodes to 0, 'A'
// to 1 and '+' to 63.
constexpr std::array<int, 256> makeDecodingTable()
{
    std::array<int, 256> table{};
    for (auto& entry : table)
        entry = notInAlphabet;
    for (int i = 0; i < 64; ++i)
        table[(unsigned char) alphabet[i]] = i;
    return table;
}
constexpr auto decodingTable = makeDecodingTable();

bool refuse(std::string& error, std::string why)
{
    error = "LV2 state string: " + std::move(why);
    return false;
}

std::string hexByte(unsigned char c)
{
    constexpr char digits[] = "0123456789abcdef";
    return std::string("0x") + digits[c >> 4] + digits[c & 15];
}
} // namespace

bool decodeLv2StateString(const void* atomBody, size_t atomSize, std::vector<unsigned char>& bytes,
                          std::string& error) noexcept
{
    bytes.clear();
    error.clear();
    try
    {
        if (atomBody == nullptr || atomSize == 0)
            return refuse(error, "empty");

        const auto* text = static_cast<const char*>(atomBody);
        const auto* zero = static_cast<const char*>(std::memchr(text, 0, atomSize));
        const auto size = zero != nullptr ? (size_t) (zero - text) : atomSize;
        if (size == 0)
            return refuse(error, "empty");

        const auto* dot = static_cast<const char*>(std::memchr(text, '.', size));
        if (dot == nullptr)
            return refuse(error, "no '.' after the length");
        const auto digits = (size_t) (dot - text);
        if (digits == 0)
            return refuse(error, "no length before the '.'");

        // Digit by digit, stopping as soon as it passes the limit, so no length overflows.
        int64_t length = 0;
        for (size_t i = 0; i < digits; ++i)
        {
            const auto c = (unsigned char) text[i];
            if (c < '0' || c > '9')
                return refuse(error, "the length before the '.' has " + hexByte(c) + " at offset " + std::to_string(i) +
                                         ", not a decimal digit");
            // Past the limit the sum stands still, yet the loop runs on, so a stray character
            // further along is still reported as a non-digit.
            if (length <= maxStateBlobBytes)
                length = length * 10 + (c - '0');
        }
        if (length > maxStateBlobBytes)
            return refuse(error, "declares more than " + std::to_string(maxStateBlobBytes) +
                                     " bytes, the most a state may have");
        if (length == 0)
            return refuse(error, "declares no bytes");

        // Rounds up to whole six-bit characters: 3 bytes are 24 bits and take 4, while 1 byte
        // takes 13 / 6 = 2.
        const auto expectedChars = ((size_t) length * 8 + 5) / 6;
        const auto chars = size - digits - 1;
        if (chars != expectedChars)
            return refuse(error, "declares " + std::to_string(length) + " bytes, which take " +
                                     std::to_string(expectedChars) + " characters, but " + std::to_string(chars) +
                                     " follow the '.'");

        const auto* encoded = dot + 1;
        for (size_t i = 0; i < chars; ++i)
            if (decodingTable[(unsigned char) encoded[i]] == notInAlphabet)
                return refuse(error, "character " + hexByte((unsigned char) encoded[i]) + " at offset " +
                                         std::to_string(digits + 1 + i) + " is not in the state alphabet");

        bytes.reserve((size_t) length);
        // New bits go in above those still waiting, and each full eight leave from the bottom. For
        // "1.AA" the two ones give 1 | 1 << 6 = 65, so the byte is 0x41 and four unused bits stay
        // behind.
        uint32_t pending = 0;
        int pendingBits = 0;
        for (size_t i = 0; i < chars; ++i)
        {
            pending |= (uint32_t) decodingTable[(unsigned char) encoded[i]] << pendingBits;
            pendingBits += 6;
            for (; pendingBits >= 8 && bytes.size() < (size_t) length; pendingBits -= 8, pending >>= 8)
                bytes.push_back((unsigned char) (pending & 0xff));
        }
        return true;
    }
    catch (const std::bad_alloc&)
    {
        bytes.clear();
        bytes.shrink_to_fit();
        return refuse(error, "not enough memory to decode it");
    }
}

} // namespace quorvel
