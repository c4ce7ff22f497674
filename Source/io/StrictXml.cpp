/*
 * Checks a whole buffer for well-formed UTF-8 and stray control characters, then walks it once by
 * recursive descent, telling the caller's builder of each element and attribute as it is met. A
 * single cursor moves forward through the text: each parsing step begins where the last one
 * stopped. A failed step returns false straight up through the recursion, so the first fault found
 * is the one reported. The two number parsers at the end stand apart from the reader and check
 * their whole grammar before they store a value.
 */
#include "StrictXml.h"

#include "MessageText.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace quorvel
{
namespace
{
// ASCII only, which is narrower than XML itself: a name holding an accented letter is refused
// although its bytes are valid UTF-8.
bool isNameStart(char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':'; }

bool isNameChar(char c) noexcept { return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

bool isSpace(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A name from the document as a message shows it: names hold no control
// characters, but nothing limits their length.
juce::String shown(const std::string& name)
{
    return printableText(juce::String::fromUTF8(name.data(), (int) name.size()));
}

// Characters XML 1.0 allows, as the framework's writer may reference them.
bool isXmlChar(uint32_t c) noexcept
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// Expects a code point that isXmlChar has passed, as nothing here turns away a surrogate or a
// value past 10FFFF. The size of c picks the length: E9 needs two bytes, C3 A9, and 20AC needs
// three, E2 82 AC.
void appendUtf8(std::string& out, uint32_t c)
{
    if (c < 0x80)
        out += (char) c;
    else if (c < 0x800)
    {
        out += (char) (0xC0 | (c >> 6));
        out += (char) (0x80 | (c & 0x3F));
    }
    else if (c < 0x10000)
    {
        out += (char) (0xE0 | (c >> 12));
        out += (char) (0x80 | ((c >> 6) & 0x3F));
        out += (char) (0x80 | (c & 0x3F));
    }
    else
    {
        out += (char) (0xF0 | (c >> 18));
        out += (char) (0x80 | ((c >> 12) & 0x3F));
        out += (char) (0x80 | ((c >> 6) & 0x3F));
        out += (char) (0x80 | (c & 0x3F));
    }
}

// Good for one document: the cursor, the element count and the remembered names are never reset.
// It keeps references to the shape, builder and error and a pointer to the text, so all four must
// outlive it.
class Reader
{
  public:
    Reader(const char* text, size_t size, const XmlShape& s, XmlBuilder& b, juce::String& e)
        : begin(text), p(text), end(text + size), shape(s), builder(b), error(e)
    {
    }

    bool document()
    {
        skipSpace();
        // The declaration, and any other processing instruction before the root.
        while (startsWith("<?"))
        {
            // The search starts after the opening "<?" so that in "<?>" one question mark cannot
            // both open and close. What lies between is skipped unread, a stated encoding
            // included.
            const auto* close = find("?>", p + 2);
            if (close == nullptr)
                return fail("unterminated \"<?\"");
            p = close + 2;
            skipSpace();
        }
        if (p == end)
            return fail("no root element");
        // Has to come before the element is read, since "<!" also starts with '<' and would be
        // reported as a missing element name.
        if (startsWith("<!"))
            return markup();
        if (*p != '<')
            return fail("text before the root element");
        if (!element(1))
            return false;
        skipSpace();
        // Only white space may follow the root. A trailing comment or processing instruction,
        // which XML would allow, is refused as well.
        if (p != end)
            return startsWith("<!") ? markup() : fail("content after the root element");
        return true;
    }

  private:
    const char* const begin;
    const char* p;
    const char* const end;
    const XmlShape& shape;
    XmlBuilder& builder;
    juce::String& error;
    // Counts elements over the whole document and never goes down, unlike the depth, which is
    // passed along as an argument.
    int elements = 0;
    // The open element's attributes so far: an element's come before its
    // children, so one list serves every level.
    std::vector<juce::Identifier> attributeNames;
    // The names met so far: a document repeats a few names many times, and
    // making each one afresh is a look-up in the shared pool under its lock.
    static constexpr size_t rememberedNames = 32;
    std::vector<std::pair<std::string, juce::Identifier>> names;

    juce::Identifier identifierOf(const std::string& text)
    {
        for (const auto& [known, id] : names)
            if (known == text)
                return id;
        juce::Identifier id{juce::String::fromUTF8(text.data(), (int) text.size())};
        // Past 32 names a new one is still returned but not kept, so the linear search above stays
        // short however many different names a document uses.
        if (names.size() < rememberedNames)
            names.emplace_back(text, id);
        return id;
    }

    // Returns false so that a caller can report and give up in one statement. The offset is where
    // the cursor stands, which may be a little past the start of the fault.
    bool fail(const juce::String& what)
    {
        error = what + " at byte " + juce::String((juce::int64)(p - begin));
        return false;
    }

    bool markup()
    {
        // Starts past the "<!" the caller has matched and takes at most ten bytes, to keep the
        // message short: "<!DOCTYPE x" shows "<!DOCTYPE" and "<![CDATA[" shows "<![". Just ASCII
        // is taken, so no multi-byte character is cut in half.
        size_t n = 2;
        while (p + n < end && n < 10 && isNameChar(p[n]))
            ++n;
        if (p + n < end && p[n] == '[' && n < 10)
            ++n;
        return fail("markup the format never has (" + quotedText(juce::String(p, n)) + ")");
    }

    bool startsWith(const char* s) const noexcept
    {
        const auto n = std::strlen(s);
        return (size_t) (end - p) >= n && std::memcmp(p, s, n) == 0;
    }

    // Needs from at or before end: beyond it, the cast would turn a negative distance into a huge
    // one and the comparison would read outside the buffer.
    const char* find(const char* s, const char* from) const noexcept
    {
        const auto n = std::strlen(s);
        for (auto* q = from; (size_t) (end - q) >= n; ++q)
            if (std::memcmp(q, s, n) == 0)
                return q;
        return nullptr;
    }

    void skipSpace() noexcept
    {
        while (p != end && isSpace(*p))
            ++p;
    }

    // On failure neither the cursor, out nor the error is changed. The caller words the message,
    // and a string that was empty before stays empty.
    bool name(std::string& out)
    {
        if (p == end || !isNameStart(*p))
            return false;
        const auto* start = p;
        while (p != end && isNameChar(*p))
            ++p;
        out.assign(start, p);
        return true;
    }

    // After the '&': one reference, appended to out as UTF-8.
    bool reference(std::string& out)
    {
        // The semicolon is part of each name, so "&ltx" is not taken for "&lt;" and ends as an
        // unknown reference.
        static constexpr struct
        {
            const char* name;
            char value;
        } named[]{{"lt;", '<'}, {"gt;", '>'}, {"amp;", '&'}, {"quot;", '"'}, {"apos;", '\''}};
        for (const auto& n : named)
            if (startsWith(n.name))
            {
                out += n.value;
                p += std::strlen(n.name);
                return true;
            }
        if (p == end || *p != '#')
            return fail("unknown entity reference");
        ++p;
        const auto hex = p != end && *p == 'x';
        if (hex)
            ++p;
        uint32_t code = 0;
        int digits = 0;
        for (; p != end && *p != ';'; ++p, ++digits)
        {
            const auto c = *p;
            int d = -1;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (hex && c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            // Seven digits at most keep the sum inside 32 bits, since even FFFFFFF fits. Leading
            // zeros count too, so "&#00000065;" with its eight digits is refused.
            if (d < 0 || digits >= 7)
                return fail("malformed character reference");
            code = code * (hex ? 16u : 10u) + (uint32_t) d;
        }
        if (p == end || digits == 0 || !isXmlChar(code))
            return fail("malformed character reference");
        ++p;
        // The character goes straight to the value and is not scanned again: "&#60;" yields a '<'
        // that opens nothing, and "&amp;lt;" yields the text "&lt;".
        appendUtf8(out, code);
        return true;
    }

    // The cursor must be on the opening quote. Text is appended to out, so the caller clears it
    // first. The other kind of quote, '>' and line breaks are kept as they stand.
    bool attributeValue(std::string& out)
    {
        const auto quote = *p++;
        for (;;)
        {
            if (p == end)
                return fail("unterminated attribute value");
            const auto c = *p;
            if (c == quote)
            {
                ++p;
                return true;
            }
            if (c == '<')
                return fail("\"<\" inside an attribute value");
            if (c == '&')
            {
                ++p;
                if (!reference(out))
                    return false;
                continue;
            }
            out += c;
            ++p;
        }
    }

    bool element(int depth)
    {
        // Each level of nesting is one more call of this method, so the depth limit also bounds
        // the stack and is tested before anything else happens.
        if (depth > shape.maxDepth)
            return fail("elements nested deeper than the format has");
        if (++elements > shape.maxElements)
            return fail("more elements than the format has");
        ++p; // '<'
        std::string tag;
        if (!name(tag))
            return fail("element name missing");
        builder.openElement(identifierOf(tag));
        attributeNames.clear();

        int attributes = 0;
        std::string attribute, value;
        for (;;)
        {
            skipSpace();
            if (p == end)
                return fail("unterminated <" + shown(tag) + ">");
            if (startsWith("/>"))
            {
                p += 2;
                builder.closeElement();
                return true;
            }
            if (*p == '>')
            {
                ++p;
                break;
            }
            if (!name(attribute))
                return fail("malformed attribute in <" + shown(tag) + ">");
            skipSpace();
            if (p == end || *p != '=')
                return fail("attribute \"" + shown(attribute) + "\" without a value");
            ++p;
            skipSpace();
            if (p == end || (*p != '"' && *p != '\''))
                return fail("attribute \"" + shown(attribute) + "\" without a quoted value");
            value.clear();
            if (!attributeValue(value))
                return false;
            // Tested before the search for a repeated name, which therefore looks through fewer
            // than maxAttributes earlier names.
            if (++attributes > shape.maxAttributes)
                return fail("more attributes on <" + shown(tag) + "> than the format has");
            auto id = identifierOf(attribute);
            if (std::find(attributeNames.begin(), attributeNames.end(), id) != attributeNames.end())
                return fail("attribute \"" + shown(attribute) + "\" repeated");
            builder.addAttribute(id, juce::String::fromUTF8(value.data(), (int) value.size()));
            // Moved, not copied: each copy of a name is a count taken and given back.
            attributeNames.push_back(std::move(id));
        }

        for (;;)
        {
            skipSpace();
            if (p == end)
                return fail("unterminated <" + shown(tag) + ">");
            if (startsWith("</"))
            {
                p += 2;
                std::string closing;
                // With no readable name after "</", closing is still empty and the message shows
                // "</>".
                if (!name(closing) || closing != tag)
                    return fail("</" + shown(closing) + "> closes <" + shown(tag) + ">");
                skipSpace();
                if (p == end || *p != '>')
                    return fail("malformed closing tag");
                ++p;
                builder.closeElement();
                return true;
            }
            if (startsWith("<!"))
                return markup();
            if (startsWith("<?"))
                return fail("processing instruction inside an element");
            if (*p != '<')
                return fail("text inside <" + shown(tag) + ">, which the format never has");
            if (!element(depth + 1))
                return false;
        }
    }
};
} // namespace

// The offset returned is that of the lead byte, even when a later byte of the sequence is the bad
// one.
size_t firstInvalidUtf8(const char* text, size_t size) noexcept
{
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < size)
    {
        const auto c = s[i];
        if (c < 0x80)
        {
            ++i;
            continue;
        }
        int extra = 0;
        uint32_t code = 0, lowest = 0;
        if (c >= 0xC2 && c <= 0xDF)
            extra = 1, code = c & 0x1F, lowest = 0x80;
        else if (c >= 0xE0 && c <= 0xEF)
            extra = 2, code = c & 0x0F, lowest = 0x800;
        else if (c >= 0xF0 && c <= 0xF4)
            extra = 3, code = c & 0x07, lowest = 0x10000;
        else
            return i;
        // size - i counts the lead byte too. With E2 82 at the very end it is 2 while two more
        // bytes are needed, so the sequence is cut short.
        if (size - i <= (size_t) extra)
            return i;
        for (int k = 1; k <= extra; ++k)
        {
            if ((s[i + (size_t) k] & 0xC0) != 0x80)
                return i;
            code = (code << 6) | (s[i + (size_t) k] & 0x3F);
        }
        // The lead byte alone does not settle it: E0 80 80 has the right form but decodes to 0,
        // under the 800 that three bytes are for.
        if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return i;
        i += (size_t) extra + 1;
    }
    return size;
}

bool parseStrictXml(const char* text, size_t size, const XmlShape& shape, XmlBuilder& builder, juce::String& error)
{
    // Both checks over the full buffer come before the reader, so the builder hears nothing of a
    // document that fails them, and the reader can make strings without meeting bad UTF-8 or a
    // zero byte.
    if (const auto bad = firstInvalidUtf8(text, size); bad != size)
    {
        error = "invalid UTF-8 at byte " + juce::String((juce::int64) bad);
        return false;
    }
    for (size_t i = 0; i < size; ++i)
    {
        // Unsigned, because where char is signed the bytes from 80 up would be negative and count
        // as control characters.
        const auto c = (unsigned char) text[i];
        if (c < 0x20 && !isSpace((char) c))
        {
            error = "control character at byte " + juce::String((juce::int64) i);
            return false;
        }
    }
    return Reader(text, size, shape, builder, error).document();
}

bool parseDecimal(const juce::String& text, double& value)
{
    const auto* s = text.toRawUTF8();
    const auto n = std::strlen(s);
    size_t i = 0;
    if (i < n && (s[i] == '+' || s[i] == '-'))
        ++i;
    // Counts digits on both sides of the point together, so "5." and ".5" pass while "." and "+"
    // do not.
    size_t mantissa = 0;
    while (i < n && s[i] >= '0' && s[i] <= '9')
        ++i, ++mantissa;
    if (i < n && s[i] == '.')
        for (++i; i < n && s[i] >= '0' && s[i] <= '9'; ++i)
            ++mantissa;
    if (mantissa == 0)
        return false;
    if (i < n && (s[i] == 'e' || s[i] == 'E'))
    {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-'))
            ++i;
        size_t exponent = 0;
        while (i < n && s[i] >= '0' && s[i] <= '9')
            ++i, ++exponent;
        if (exponent == 0)
            return false;
    }
    if (i != n)
        return false;
    // from_chars takes no '+'; the grammar above has already been checked.
    // Past a double's range (1e400, 1e-400) counts as no number at all.
    const auto* first = s[0] == '+' ? s + 1 : s;
    double parsed = 0.0;
    const auto result = std::from_chars(first, s + n, parsed);
    if (result.ec != std::errc() || result.ptr != s + n)
        return false;
    value = parsed;
    return true;
}

bool parseWholeNumber(const juce::String& text, int& value)
{
    const auto* s = text.toRawUTF8();
    const auto n = std::strlen(s);
    size_t i = 0;
    const auto negative = n > 0 && s[0] == '-';
    if (n > 0 && (s[0] == '-' || s[0] == '+'))
        ++i;
    if (i == n)
        return false;
    long long v = 0;
    for (; i < n; ++i)
    {
        if (s[i] < '0' || s[i] > '9')
            return false;
        // Stopping at 2147483648 keeps the next multiplication far from overflow however long the
        // text is. The one above INT_MAX is there so that -2147483648 comes out exactly. The loop
        // still checks later digits, so "99999999999x" fails rather than saturates.
        v = std::min<long long>(v * 10 + (s[i] - '0'), (long long) INT_MAX + 1);
    }
    value = (int) (negative ? std::max(-v, (long long) INT_MIN) : std::min(v, (long long) INT_MAX));
    return true;
}

} // namespace quorvel
