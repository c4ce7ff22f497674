#pragma once

#include "processor/QuorvelProcessor.h"

#include <memory>

namespace quorvel::test
{
// The state blob an instance saves now.
inline juce::MemoryBlock stateOf(QuorvelProcessor& p)
{
    juce::MemoryBlock blob;
    p.getStateInformation(blob);
    return blob;
}

// That blob's document, to edit in a test.
inline std::unique_ptr<juce::XmlElement> documentOf(QuorvelProcessor& p)
{
    const auto blob = stateOf(p);
    return juce::AudioProcessor::getXmlFromBinary(blob.getData(), (int) blob.getSize());
}

// A document back in the framework's binary container, as a host hands it over.
inline juce::MemoryBlock blobOf(const juce::XmlElement& xml)
{
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary(xml, blob);
    return blob;
}
} // namespace quorvel::test
