#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace quorvel
{
// The accepted span of a number typed as text.
struct NumberRange
{
    double low;
    double high;
    bool lowExclusive = false;
    bool wholeNumber = false;
    // Compared as the float the value becomes, so a bound stored as a float
    // (0.95f is a little under 0.95) accepts the decimal it was written as.
    bool asFloat = false;
};

// A plain decimal in range. On refusal why says what is wrong, starting with
// the quoted text ("\"12x\" is not a number", "... is out of range (0 to 1)").
bool readNumberText(const std::string& text, const NumberRange& range, double& value, std::string& why);

// Text that from_chars takes whole as an integer (overflowing ones included).
bool isWholeNumberText(const std::string& text);

// "; did you mean \"X\"?" when a candidate differs from given only in case.
std::string didYouMean(const juce::String& given, const juce::StringArray& candidates);

// A parameter value (catalogue index) in its own units, as the renderer's
// --param and the editor's "Enter value..." take it: a number within the row,
// or for a choice its name or its index.
bool parseParameterValue(int index, const std::string& text, float& value, std::string& why);

// The text parseParameterValue reads back as exactly this value: a choice's
// name, else the shortest number that gives the same float.
juce::String parameterValueText(int index, float value);

} // namespace quorvel
