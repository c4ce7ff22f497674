#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

namespace quorvel
{
// How big a document may be, as the caller's format has it: anything beyond
// is refused before it costs memory or time. Nothing is allowed unless said.
struct XmlShape
{
    int maxDepth = 0;      // the root counts as level 1
    int maxElements = 0;   // the root included
    int maxAttributes = 0; // on any one element
};

// What the reader hands on as it goes: an element opens, gets its attributes
// (never one name twice), then its child elements, and closes.
class XmlBuilder
{
  public:
    virtual ~XmlBuilder() = default;
    virtual void openElement(const juce::Identifier& name) = 0;
    virtual void addAttribute(const juce::Identifier& name, juce::String value) = 0;
    virtual void closeElement() = 0;
};

// Reads plain XML of elements and attributes only: an optional declaration,
// elements with quoted attributes, the five named entities and numeric
// character references, whitespace between elements. Anything else (invalid
// UTF-8, raw control characters, "<!" markup of any kind, text content,
// mismatched or unterminated tags, repeated attributes, more depth, elements
// or attributes than `shape` allows) is refused with `error` set to one line
// saying what and where. Nothing is expanded, so the time and memory it takes
// are linear in `size`. Returns false when refused; the builder may then hold
// part of the document and its elements need not be closed.
bool parseStrictXml(const char* text, size_t size, const XmlShape& shape, XmlBuilder& builder, juce::String& error);

// Offset of the first byte that is not well-formed UTF-8 (overlong forms,
// surrogates and code points past U+10FFFF included), or size when all is well.
size_t firstInvalidUtf8(const char* text, size_t size) noexcept;

// A plain decimal: optional sign, digits with an optional fraction, optional
// exponent, nothing else (no spaces, no "inf"). Read in the C locale whatever
// the host has set.
bool parseDecimal(const juce::String& text, double& value);
// Optional sign and digits; values past the int range saturate.
bool parseWholeNumber(const juce::String& text, int& value);

} // namespace quorvel
