#pragma once

#include <juce_core/juce_core.h>

#include <limits>
#include <string>

namespace quorvel
{
// How much of a text from a file or a host a message shows.
inline constexpr int shownTextLimit = 80;
// For a path the user gave: shown whole, since it is what they must act on.
inline constexpr int wholeText = std::numeric_limits<int>::max();

// Text taken from a file or a host, made fit for a one-line message: control
// characters (and the Unicode line breaks and direction overrides) escaped as
// \n, \r, \t, \xNN or \u{NNNN}, and anything past maxCharacters of that cut
// off with "..." after it. A message that quotes it stays one line whatever
// the text held.
juce::String printableText(const juce::String& text, int maxCharacters = shownTextLimit);

// The same in double quotes, as the messages quote such text.
juce::String quotedText(const juce::String& text, int maxCharacters = shownTextLimit);

// A number as a message shows it: the stream's shortest default form in the
// classic locale, so 145 is "145" and 0.5 is "0.5" whatever the user's locale.
std::string plainNumberText(double x);

} // namespace quorvel
