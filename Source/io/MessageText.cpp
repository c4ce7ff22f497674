#include "MessageText.h"

#include <locale>
#include <sstream>

namespace quorvel
{
namespace
{
// What stands for one character in a message; empty when it shows as itself.
juce::String escapeOf(juce::juce_wchar c)
{
    switch (c)
    {
        case '\n': return "\\n";
        case '\r': return "\\r";
        case '\t': return "\\t";
        default: break;
    }
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
        return "\\x" + juce::String::toHexString((int) c).paddedLeft('0', 2).toUpperCase();
    // Line and paragraph separators break a line as well, and the direction
    // marks and overrides can make a line read as something else.
    const auto invisible = c == 0x2028 || c == 0x2029 || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
                           (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
    if (invisible)
        return "\\u{" + juce::String::toHexString((int) c).toUpperCase() + "}";
    return {};
}
} // namespace

juce::String printableText(const juce::String& text, int maxCharacters)
{
    juce::String shown;
    int length = 0;
    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        const auto escape = escapeOf(c);
        const auto width = escape.isEmpty() ? 1 : escape.length();
        // An escape is never split: a cut one would read as another character.
        if (length + width > maxCharacters)
            return shown + "...";
        if (escape.isEmpty())
            shown += juce::String::charToString(c);
        else
            shown += escape;
        length += width;
    }
    return shown;
}

juce::String quotedText(const juce::String& text, int maxCharacters)
{
    return "\"" + printableText(text, maxCharacters) + "\"";
}

std::string plainNumberText(double x)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << x;
    return out.str();
}

} // namespace quorvel
