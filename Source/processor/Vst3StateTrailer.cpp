#include "Vst3StateTrailer.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace quorvel
{
namespace
{
constexpr std::string_view identifier{"JUCEPrivateData"};
constexpr size_t sizeFieldBytes = 8;
constexpr size_t paddingBytes = 8;

// What JUCE's var writes in front of each value (juce_Variant.cpp).
enum VarMarker : unsigned char
{
    varInt = 1,
    varBoolTrue = 2,
    varBoolFalse = 3,
    varDouble = 4,
    varString = 5,
    varInt64 = 6,
    varArray = 7,
    varBinary = 8,
    varUndefined = 9,
};

std::uint64_t littleEndian64(const unsigned char* p) noexcept
{
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// One flat JUCE value tree, every count checked against the bytes left
// before it is used, so no claim in the bytes can make it allocate or loop.
class TreeReader
{
  public:
    TreeReader(const unsigned char* bytes, size_t size) : p(bytes), left(size) {}

    bool read(std::optional<bool>& bypass, std::string& why)
    {
        std::string_view type;
        if (!string("the tree's type", type, why))
            return false;
        if (type != identifier)
            return fail(why, "the tree is a \"" + std::string(type) + "\", not \"" + std::string(identifier) + "\"");

        std::uint32_t properties = 0;
        if (!count("the property count", properties, why))
            return false;
        // Each property takes at least a one-letter name, its zero and a size byte.
        if (properties > left / 3)
            return fail(why, "the tree claims " + std::to_string(properties) + " properties in " +
                                 std::to_string(left) + " bytes");
        for (std::uint32_t i = 0; i < properties; ++i)
            if (!property(bypass, why))
                return false;

        std::uint32_t children = 0;
        if (!count("the child count", children, why))
            return false;
        if (children != 0)
            return fail(why, "the tree claims " + std::to_string(children) + " child trees; it has none");
        if (left != 0)
            return fail(why, std::to_string(left) + " bytes follow the tree");
        return true;
    }

  private:
    static bool fail(std::string& why, std::string text)
    {
        why = std::move(text);
        return false;
    }

    bool truncated(std::string& why, const char* what) { return fail(why, std::string(what) + " is cut off"); }

    // OutputStream::writeCompressedInt: a byte giving the sign and 0..4
    // little-endian bytes to follow. A count is never negative.
    bool count(const char* what, std::uint32_t& value, std::string& why)
    {
        if (left < 1)
            return truncated(why, what);
        const auto head = *p++;
        --left;
        const auto bytes = (size_t) (head & 0x7f);
        if (bytes > 4)
            return fail(why, std::string(what) + " has a " + std::to_string(bytes) + "-byte length (at most 4)");
        if (bytes > left)
            return truncated(why, what);
        value = 0;
        for (size_t i = bytes; i-- > 0;)
            value = (value << 8) | p[i];
        p += bytes;
        left -= bytes;
        if ((head & 0x80) != 0 && value != 0)
            return fail(why, std::string(what) + " is negative");
        return true;
    }

    // A string runs to its zero byte, which must come before the end.
    bool string(const char* what, std::string_view& text, std::string& why)
    {
        const auto* zero = left > 0 ? static_cast<const unsigned char*>(std::memchr(p, 0, left)) : nullptr;
        if (zero == nullptr)
            return fail(why, std::string(what) + " has no end");
        text = std::string_view(reinterpret_cast<const char*>(p), (size_t) (zero - p));
        if (text.empty())
            return fail(why, std::string(what) + " is empty");
        left -= text.size() + 1;
        p = zero + 1;
        return true;
    }

    // One name and its var; only single values are taken, never arrays,
    // binary blocks or objects, whose counts would have to be trusted.
    bool property(std::optional<bool>& bypass, std::string& why)
    {
        std::string_view name;
        if (!string("a property name", name, why))
            return false;
        const auto where = "property \"" + std::string(name) + "\"";
        std::uint32_t size = 0;
        if (!count(where.c_str(), size, why))
            return false;
        if (size > left)
            return fail(why,
                        where + " claims " + std::to_string(size) + " bytes; " + std::to_string(left) + " are left");
        if (size == 0)
            return fail(why, where + " has no value");
        const auto marker = p[0];
        const auto* payload = p + 1;
        const auto payloadSize = (size_t) size - 1;
        p += size;
        left -= size;

        const auto expect = [&](size_t bytes)
        {
            return payloadSize == bytes ? true
                                        : fail(why, where + " holds " + std::to_string(payloadSize) + " bytes for a " +
                                                        std::to_string(bytes) + "-byte value");
        };
        std::optional<bool> flag;
        switch (marker)
        {
            case varBoolTrue:
            case varBoolFalse:
                if (!expect(0))
                    return false;
                flag = marker == varBoolTrue;
                break;
            case varInt:
                if (!expect(4))
                    return false;
                flag = payload[0] != 0 || payload[1] != 0 || payload[2] != 0 || payload[3] != 0;
                break;
            case varInt64:
                if (!expect(8))
                    return false;
                flag = littleEndian64(payload) != 0;
                break;
            case varDouble:
            {
                if (!expect(8))
                    return false;
                const auto bits = littleEndian64(payload);
                double d = 0.0;
                std::memcpy(&d, &bits, sizeof d);
                if (!std::isfinite(d))
                    return fail(why, where + " is not a finite number");
                flag = d != 0.0;
                break;
            }
            case varString:
                if (payloadSize == 0 || payload[payloadSize - 1] != 0)
                    return fail(why, where + " is a string without its end");
                break;
            case varUndefined:
                if (!expect(0))
                    return false;
                break;
            default:
                return fail(why, where + " is of var type " + std::to_string(marker) +
                                     " (only numbers, flags and strings are read)");
        }

        if (name == "Bypass")
        {
            if (!flag.has_value())
                return fail(why, where + " is neither a number nor a flag");
            if (bypass.has_value())
                return fail(why, where + " appears twice");
            bypass = flag;
        }
        return true;
    }

    const unsigned char* p;
    size_t left;
};

// Where the document ends when the trailer's size cannot be trusted: at the
// trailer's zero padding, the last eight of the last run of at least eight
// zero bytes before the size field. None found: everything before that field.
size_t documentEndBefore(const unsigned char* bytes, size_t end) noexcept
{
    size_t run = 0;
    for (size_t i = end; i-- > 0;)
    {
        if (bytes[i] != 0)
        {
            if (run >= paddingBytes)
                return i + 1 + run - paddingBytes;
            run = 0;
            continue;
        }
        ++run;
    }
    return run >= paddingBytes ? run - paddingBytes : end;
}
} // namespace

Vst3ComponentState splitVst3ComponentState(const void* data, size_t size)
{
    Vst3ComponentState result;
    result.documentSize = data != nullptr ? size : 0;
    const auto* bytes = static_cast<const unsigned char*>(data);
    // No trailer: a plain document, as a JUCE before bypass support saved it.
    if (bytes == nullptr || size < identifier.size() + sizeFieldBytes ||
        std::memcmp(bytes + size - identifier.size(), identifier.data(), identifier.size()) != 0)
        return result;

    const auto before = size - identifier.size() - sizeFieldBytes;
    const auto treeSize = littleEndian64(bytes + before);
    std::string why;
    if (before < paddingBytes || treeSize > before - paddingBytes)
    {
        why = "its size field says " + std::to_string(treeSize) + " bytes, but only " +
              std::to_string(before < paddingBytes ? 0 : before - paddingBytes) + " come before it after its padding";
    }
    else
    {
        const auto treeStart = before - (size_t) treeSize;
        const auto padding = treeStart - paddingBytes;
        bool zeros = true;
        for (size_t i = padding; i < treeStart; ++i)
            zeros = zeros && bytes[i] == 0;
        if (!zeros)
        {
            why = "its " + std::to_string(treeSize) + "-byte tree has no zero padding before it";
        }
        else
        {
            // The bounds hold, so the document ends at the padding whatever the tree holds.
            result.documentSize = padding;
            if (treeSize > 0)
            {
                std::optional<bool> bypass;
                if (TreeReader(bytes + treeStart, (size_t) treeSize).read(bypass, why))
                    result.bypass = bypass;
                else
                    result.error = "JUCE's private data ignored: " + why;
            }
            return result;
        }
    }
    result.documentSize = documentEndBefore(bytes, before);
    result.error = "JUCE's private data ignored: " + why;
    return result;
}

} // namespace quorvel
