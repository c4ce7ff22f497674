#pragma once

#include "../io/StrictXml.h"

#include <juce_data_structures/juce_data_structures.h>

namespace quorvel
{
// The strict reader's document as a value tree, the form the melody and the
// plug-in state are checked in. It lives here rather than in io/, which sees
// nothing beyond juce_core; the state reader takes it from here. Returns an
// invalid tree, with `error` set as parseStrictXml sets it, when refused.
juce::ValueTree readStrictXml(const char* text, size_t size, const XmlShape& shape, juce::String& error);

} // namespace quorvel
