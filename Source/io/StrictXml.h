#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>

namespace quorvel
{
// How big a document may be: anything beyond what the format itself has is
// refused before it costs memory or time.
struct XmlShape
{
    int maxDepth = 2;       // the root counts as level 1
    int maxElements = 1;    // the root included
    int maxAttributes = 64; // on any one element
};

// Reads the plain XML our state and melody documents are made of: an optional
// declaration, elements with quoted attributes, the five named entities and
// numeric character references, whitespace between elements. Anything else
// (invalid UTF-8, raw control characters, "<!" markup of any kind, text
// content, mismatched or unterminated tags, repeated attributes, more depth,
// elements or attributes than `shape` allows) is refused with `error` set to
// one line saying what and where. Nothing is expanded, so the time and memory
// it takes are linear in `size`. Returns an invalid tree when refused.
juce::ValueTree readStrictXml(const char* text, size_t size, const XmlShape& shape, juce::String& error);

// Offset of the first byte that is not well-formed UTF-8 (overlong forms,
// surrogates and code points past U+10FFFF included), or size when all is well.
size_t firstInvalidUtf8(const char* text, size_t size) noexcept;

// Numbers as the state stores them: optional sign, digits with an optional
// fraction, optional exponent, nothing else (no spaces, no "inf"). Read in the
// C locale whatever the host has set.
bool parseDecimal(const juce::String& text, double& value);
// Optional sign and digits; values past the int range saturate.
bool parseWholeNumber(const juce::String& text, int& value);

} // namespace quorvel
