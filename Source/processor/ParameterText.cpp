/*
 * Reads typed text into parameter values and writes values as text meant to read back the same. A
 * float is parsed as a double, checked against its row and only then narrowed; a choice is looked
 * up by name, then by index, and otherwise refused with the list of names. A refusal returns
 * false, puts the reason in why and leaves the caller's value as it was, so value may be used only
 * after true.
 */
#include "ParameterText.h"

#include "../engine/ParameterTable.h"
#include "../io/MessageText.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <locale>
#include <sstream>
#include <system_error>

namespace quorvel
{
namespace
{
std::string quoted(const std::string& s) { return quotedText(juce::String::fromUTF8(s.c_str())).toStdString(); }
} // namespace

// from_chars is locale-free and takes no whitespace, so "12x", " 12" and "0x10"
// fail here; it does accept "nan" and "inf", which are refused explicitly.
bool readNumberText(const std::string& text, const NumberRange& range, double& value, std::string& why)
{
    double parsed = 0.0;
    const auto* first = text.data();
    const auto* last = first + text.size();
    const auto [end, error] = std::from_chars(first, last, parsed);
    // Well-formed text too large for a double, such as 1e999, leaves parsed at 0, so this flag
    // alone sends it to the range message.
    const bool outOfRange = error == std::errc::result_out_of_range && end == last;
    if (!outOfRange && (error != std::errc() || end != last || !std::isfinite(parsed)))
    {
        why = quoted(text) + " is not a number";
        return false;
    }
    if (!outOfRange && range.wholeNumber && parsed != std::floor(parsed))
    {
        why = quoted(text) + " is not a whole number";
        return false;
    }
    const auto fitsFloat = std::abs(parsed) <= (double) std::numeric_limits<float>::max();
    // A bound that began as a float is slightly off its decimal: 0.1f widens to about
    // 0.1000000015, and a typed 0.1 would fall below it as a double. Rounding the input to float
    // too makes them equal. Values beyond float's range stay doubles, since converting them is
    // undefined.
    const auto compared = range.asFloat && fitsFloat ? (double) (float) parsed : parsed;
    const bool belowLow = range.lowExclusive ? compared <= range.low : compared < range.low;
    if (outOfRange || belowLow || compared > range.high)
    {
        const auto bounds = range.lowExclusive
                                ? "more than " + plainNumberText(range.low) + ", up to " + plainNumberText(range.high)
                                : plainNumberText(range.low) + " to " + plainNumberText(range.high);
        why = quoted(text) + " is out of range (" + bounds + ")";
        return false;
    }
    value = parsed;
    return true;
}

// Overflow still counts as whole, so a choice index with too many digits is answered with its
// range, not with the list of names.
bool isWholeNumberText(const std::string& text)
{
    long long ignored = 0;
    const auto* last = text.data() + text.size();
    const auto [end, error] = std::from_chars(text.data(), last, ignored);
    return !text.empty() && end == last && error != std::errc::invalid_argument;
}

std::string didYouMean(const juce::String& given, const juce::StringArray& candidates)
{
    for (const auto& c : candidates)
        if (c.equalsIgnoreCase(given))
            return "; did you mean " + quoted(c.toStdString()) + "?";
    return {};
}

bool parseParameterValue(int index, const std::string& text, float& value, std::string& why)
{
    if (index < 0 || index >= numParameters)
    {
        why = "no such parameter";
        return false;
    }
    const auto& row = parameterCatalogue[(size_t) index];
    double parsed = 0.0;
    if (!row.isChoice())
    {
        if (!readNumberText(text, {row.min, row.max, false, false, true}, parsed, why))
            return false;
        value = (float) parsed;
        return true;
    }

    // A choice is stored as its index, so the index is its value in its own units too.
    const auto choices = juce::StringArray::fromTokens(row.choices, "|", "");
    // Names go first and must match in case, so a choice whose name is itself a number wins over
    // the index of that number.
    if (const auto byName = choices.indexOf(juce::String::fromUTF8(text.c_str())); byName >= 0)
    {
        value = (float) byName;
        return true;
    }
    if (isWholeNumberText(text))
    {
        if (!readNumberText(text, {row.min, row.max, false, true}, parsed, why))
            return false;
        value = (float) parsed;
        return true;
    }
    why = quoted(text) + " is not one of " + choices.joinIntoString(", ").toStdString() +
          didYouMean(juce::String::fromUTF8(text.c_str()), choices);
    return false;
}

juce::String parameterValueText(int index, float value)
{
    if (index >= 0 && index < numParameters && parameterCatalogue[(size_t) index].isChoice())
    {
        const auto choices = juce::StringArray::fromTokens(parameterCatalogue[(size_t) index].choices, "|", "");
        const auto i = (int) std::lround(value);
        if (i >= 0 && i < choices.size())
            return choices[i];
    }
    // The float's shortest form reads back as the same float almost always;
    // where it would not, the double's shortest form does.
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof(buffer), value);
    // Reads the text as parseParameterValue does, to a double and then down to float, because
    // rounding twice can land on a neighbouring float.
    double back = 0.0;
    std::from_chars(buffer, end, back);
    if ((float) back != value)
        end = std::to_chars(buffer, buffer + sizeof(buffer), (double) value).ptr;
    (void) error;
    // to_chars writes no terminating zero, so the length is passed.
    return juce::String(buffer, (size_t) (end - buffer));
}

} // namespace quorvel
