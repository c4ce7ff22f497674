// A learned controller through the built VST3 in JUCE's hosting classes: a
// state carrying a mapping of CC 74 to the cutoff is handed to the component
// as a host restores a session, then a CC 74 sweep plays (the host turns the
// CCs into the wrapper's controller parameters and the wrapper back into
// MIDI). The cutoff the plug-in saves must follow the sweep block by block,
// the sound must brighten with it, and the mapping must be in the state saved
// after. (JUCE's host hands the output parameter changes the wrapper reports
// to the edit controller only, so its hosted parameter objects do not show them.)

#include "BuiltPlugin.h"

#include "engine/ParameterTable.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>
#undef JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace quorvel::host
{
namespace
{
using Bytes = std::vector<unsigned char>;

Steinberg::Vst::IComponent* componentOf(juce::AudioPluginInstance& instance)
{
    struct : juce::ExtensionsVisitor
    {
        Steinberg::Vst::IComponent* component = nullptr;
        void visitVST3Client(const VST3Client& client) override { component = client.getIComponentPtr(); }
    } visitor;
    instance.getExtensions(visitor);
    return visitor.component;
}

Bytes saveComponent(Steinberg::Vst::IComponent& component)
{
    Steinberg::MemoryStream stream;
    if (component.getState(&stream) != Steinberg::kResultOk)
        return {};
    return Bytes(stream.getData(), stream.getData() + stream.getSize());
}

Steinberg::tresult loadComponent(Steinberg::Vst::IComponent& component, const Bytes& bytes)
{
    Steinberg::MemoryStream stream;
    Steinberg::int32 written = 0;
    stream.write(const_cast<unsigned char*>(bytes.data()), (Steinberg::int32) bytes.size(), &written);
    stream.seek(0, Steinberg::IBStream::kIBSeekSet, nullptr);
    return component.setState(&stream);
}

std::unique_ptr<juce::XmlElement> documentOf(const Bytes& state)
{
    return juce::AudioProcessor::getXmlFromBinary(state.data(), (int) state.size());
}

// The saved state with its document replaced, the wrapper's trailer kept.
Bytes withDocument(const Bytes& saved, const juce::XmlElement& doc)
{
    const auto oldSize = 8 + (size_t) juce::ByteOrder::littleEndianInt(saved.data() + 4) + 1;
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary(doc, blob);
    Bytes out(static_cast<const unsigned char*>(blob.getData()),
              static_cast<const unsigned char*>(blob.getData()) + blob.getSize());
    out.insert(out.end(), saved.begin() + (long) std::min(oldSize, saved.size()), saved.end());
    return out;
}

// High-frequency share of a block: its first difference against itself.
double brightness(const juce::AudioBuffer<float>& block)
{
    double level = 0.0, edge = 0.0;
    const auto* x = block.getReadPointer(0);
    for (int i = 1; i < block.getNumSamples(); ++i)
    {
        level += (double) x[i] * x[i];
        edge += (double) (x[i] - x[i - 1]) * (x[i] - x[i - 1]);
    }
    return level > 0.0 ? std::sqrt(edge / level) : 0.0;
}
} // namespace

TEST(MidiLearnHost, AMappedSweepMovesTheHostedCutoffAndSurvivesTheState)
{
    juce::ScopedJuceInitialiser_GUI juce;
    BuiltPlugin mapped(Format::vst3), plain(Format::vst3);
    ASSERT_NE(mapped.instance, nullptr) << mapped.error;
    ASSERT_NE(plain.instance, nullptr) << plain.error;
    auto* component = componentOf(*mapped.instance);
    ASSERT_NE(component, nullptr);

    const auto saved = saveComponent(*component);
    auto doc = documentOf(saved);
    ASSERT_NE(doc, nullptr);
    doc->setAttribute("schemaVersion", 6);
    auto* learned = doc->createNewChildElement("MIDICC");
    learned->setAttribute("cc", 74);
    learned->setAttribute("id", "cutoff");
    ASSERT_EQ(loadComponent(*component, withDocument(saved, *doc)), Steinberg::kResultOk);

    std::vector<double> mappedBrightness, plainBrightness, savedCutoff;
    for (auto* p : {mapped.instance.get(), plain.instance.get()})
    {
        p->prepareToPlay(sampleRate, blockSize);
        juce::AudioBuffer<float> block(std::max(2, p->getTotalNumOutputChannels()), blockSize);
        // A held A2, the sweep from 0 to 127 in 16 blocks after the first.
        for (int b = 0; b < 18; ++b)
        {
            juce::MidiBuffer midi;
            if (b == 0)
                midi.addEvent(juce::MidiMessage::noteOn(1, 45, (juce::uint8) 110), 0);
            const auto value = juce::jlimit(0, 127, (b - 1) * 127 / 15);
            midi.addEvent(juce::MidiMessage::controllerEvent(1, 74, value), 0);
            block.clear();
            p->processBlock(block, midi);
            (p == mapped.instance.get() ? mappedBrightness : plainBrightness).push_back(brightness(block));
            if (p == mapped.instance.get())
            {
                // What the host would save now: the parameter has the controller's value.
                const auto now = documentOf(saveComponent(*component));
                ASSERT_NE(now, nullptr);
                savedCutoff.push_back(now->getChildByAttribute("id", "cutoff")->getDoubleAttribute("value"));
            }
        }
    }
    ASSERT_EQ(savedCutoff.size(), 18u);
    EXPECT_EQ(savedCutoff[1], 25.0);
    EXPECT_EQ(savedCutoff.back(), 18000.0);
    for (size_t b = 2; b < 17; ++b)
        EXPECT_GT(savedCutoff[b], savedCutoff[b - 1]) << "block " << b;
    // Closed at the start, open at the end; the unmapped sweep changes nothing.
    EXPECT_GT(mappedBrightness.back(), 4.0 * mappedBrightness[2]);
    EXPECT_NEAR(plainBrightness.back() / plainBrightness[2], 1.0, 0.25);

    // The host saves the session: the mapping is in it, and reopens.
    const auto again = documentOf(saveComponent(*component));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->getIntAttribute("schemaVersion"), 6);
    const auto* kept = again->getChildByName("MIDICC");
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->getStringAttribute("cc"), "74");
    EXPECT_EQ(kept->getStringAttribute("id"), "cutoff");
}

} // namespace quorvel::host

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
