/*
 * Checks how MIDI controllers are tied to parameters, from the mapping table up to sound, saved
 * state and patch files. The first tests drive MidiLearn directly: learning is armed for a
 * parameter, the next usable controller takes it, and each side of a mapping belongs to one
 * partner at a time. The following ones send controller events through a whole processor and watch
 * its parameters, samples and sustain pedal. The last two edit, load and save documents, where a
 * state carries the mappings and a patch does not.
 */
#include "support/Observed.h"
#include "support/StateBlobs.h"
#include "support/TestHost.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace quorvel
{
using test::TestHost;

namespace
{
using test::blobOf;
using test::documentOf;
using test::stateOf;
// Both values are passed as text, so the cases below can write numbers a real mapping could not
// have, such as "7.5" or "x".
void addController(juce::XmlElement& doc, const juce::String& cc, const juce::String& id)
{
    auto* child = doc.createNewChildElement("MIDICC");
    child->setAttribute("cc", cc);
    child->setAttribute("id", id);
}

// The channel comes last and defaults to 1, because mappings hold on any channel and only one test
// uses another.
juce::MidiMessage cc(int number, int value, int channel = 1)
{
    return juce::MidiMessage::controllerEvent(channel, number, value);
}
} // namespace

TEST(MidiLearn, LearningMovingAndForgettingControllers)
{
    MidiLearn learn;
    const auto before = learn.changeCount();
    learn.startLearning(param::cutoff);
    EXPECT_EQ(learn.learningParameter(), std::optional<int>(param::cutoff));
    // Arming alone has to raise the count, before anything is mapped.
    EXPECT_GT(learn.changeCount(), before);
    // Channel mode messages are never learned; the next controller is.
    EXPECT_EQ(learn.parameterForControllerChange(123), -1);
    // Controller 123 was ignored without ending the learning, so the parameter is still waiting.
    EXPECT_TRUE(learn.isLearning());
    // The controller that completes the learning already returns its parameter, so the same
    // message can move it.
    EXPECT_EQ(learn.parameterForControllerChange(74), param::cutoff);
    EXPECT_FALSE(learn.isLearning());
    EXPECT_EQ(learn.ccFor(param::cutoff), std::optional<int>(74));
    EXPECT_EQ(learn.parameterForCc(74), std::optional<int>(param::cutoff));
    ASSERT_TRUE(learn.lastLearned().has_value());
    // -1 means that no other parameter had this controller before.
    EXPECT_EQ(learn.lastLearned()->replacedParameter, -1);

    // A second parameter learning the same controller takes it over.
    EXPECT_EQ(learn.parameterReplacedBy(74, param::resonance), std::optional<int>(param::cutoff));
    // A parameter that learns the controller it already has replaces nobody, so there is nothing
    // to report.
    EXPECT_EQ(learn.parameterReplacedBy(74, param::cutoff), std::nullopt);
    learn.startLearning(param::resonance);
    EXPECT_EQ(learn.parameterForControllerChange(74), param::resonance);
    // The earlier owner is reported and loses its controller, which keeps one parameter to a
    // controller.
    EXPECT_EQ(learn.lastLearned()->replacedParameter, param::cutoff);
    EXPECT_EQ(learn.ccFor(param::cutoff), std::nullopt);

    // A parameter that learns a new controller lets go of its old one.
    const auto moved = learn.map(71, param::resonance);
    // The result names the controller that was given up, and the next line shows that it now
    // drives nothing.
    EXPECT_EQ(moved.previousCc, 74);
    EXPECT_EQ(learn.parameterForControllerChange(74), -1);
    EXPECT_EQ(learn.parameterForControllerChange(71), param::resonance);

    // Cancelled learning learns nothing; invalid pairs change nothing.
    learn.startLearning(param::morph);
    learn.cancelLearning();
    EXPECT_EQ(learn.parameterForControllerChange(1), -1);
    // A refused pair comes back with cc -1. The limits are 0 to 119 for controllers, since 120 and
    // up are channel mode messages, and numParameters is already one past the last parameter.
    EXPECT_EQ(learn.map(120, param::morph).cc, -1);
    EXPECT_EQ(learn.map(-1, param::morph).cc, -1);
    EXPECT_EQ(learn.map(3, numParameters).cc, -1);
    learn.startLearning(-1);
    EXPECT_FALSE(learn.isLearning());
    // The one mapping made before the refused calls is still there, and none was added.
    EXPECT_EQ(learn.mappings(), (std::vector<std::pair<int, int>>{{71, param::resonance}}));

    EXPECT_TRUE(learn.forget(param::resonance));
    // The second call finds nothing to remove and says so.
    EXPECT_FALSE(learn.forget(param::resonance));
    EXPECT_TRUE(learn.mappings().empty());
}

TEST(MidiLearn, ControllerValuesCoverTheWholeRange)
{
    const struct
    {
        int parameter;
        int value;
        // A continuous parameter gets value / 127. A choice parameter splits the 128 values into
        // equal bands: with 8 choices each is 16 wide, so 15 stays on choice 0, 16 reaches choice
        // 1 of 7, or 1/7, and 112 reaches the last one, or 1.
        float normalised;
    } cases[]{
        {param::cutoff, 0, 0.0f},      {param::cutoff, 127, 1.0f},        {param::cutoff, 64, 64.0f / 127.0f},
        {param::unison, 63, 0.0f},     {param::unison, 64, 1.0f}, // two choices: halves
        {param::osc2, 31, 0.0f},       {param::osc2, 32, 1.0f / 3},       {param::osc2, 127, 1.0f}, // four: quarters
        {param::arpPattern, 15, 0.0f}, {param::arpPattern, 16, 1.0f / 7}, {param::arpPattern, 112, 1.0f},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(MidiLearn::normalisedValue(c.parameter, c.value), c.normalised)
            << parameterCatalogue[(size_t) c.parameter].id << " " << c.value;
}

TEST(MidiLearn, ALearnedControllerMovesItsParameterAtItsSample)
{
    TestHost h(48000.0, 512);
    auto* cutoff = h.processor.parameters.getParameter("cutoff");
    h.processor.midiLearn.startLearning(param::cutoff);
    h.midi.addEvent(cc(74, 0, 5), 10); // any channel
    h.run(512);
    h.midi.clear();
    EXPECT_EQ(h.processor.midiLearn.ccFor(param::cutoff), std::optional<int>(74));
    // Value 0 is the bottom of the range, which the next line reads as 25 in the parameter's own
    // unit.
    EXPECT_FLOAT_EQ(cutoff->getValue(), 0.0f); // the learning change itself moved it
    EXPECT_FLOAT_EQ(h.processor.rawValues[param::cutoff]->load(), 25.0f);

    // The same sound twice; a full-range controller at sample 300 changes the second from there on.
    TestHost plain(48000.0, 512);
    // The second host goes through the same learning and the same blocks, because the samples are
    // compared for exact equality and a different history could change them.
    plain.processor.midiLearn.startLearning(param::cutoff);
    plain.midi.addEvent(cc(74, 0, 5), 10);
    plain.run(512);
    plain.midi.clear();
    for (auto* host : {&h, &plain})
    {
        // Lifts the cutoff off its bottom, where the learning left it, so that the jump to full
        // range can be heard.
        host->setParameter("cutoff", 400.0f);
        host->setParameter("resonance", 0.0f);
        host->run(512);
        host->noteOn(1, 45, 110);
        // Lets the note sound before the comparison; two silent blocks would not differ whatever
        // the cutoff did.
        host->runFor(4096);
    }
    h.midi.addEvent(cc(74, 127), 300);
    const auto moved = h.run(512);
    const auto unmoved = plain.run(512);
    EXPECT_FLOAT_EQ(cutoff->getValue(), 1.0f);
    // Equal up to sample 299: a change applied at the start of the block would already show here.
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(moved[(size_t) i], unmoved[(size_t) i]) << "sample " << i;
    bool differs = false;
    // One differing sample is enough, since the filter need not change the output at sample 300
    // itself.
    for (int i = 300; i < 512; ++i)
        differs = differs || moved[(size_t) i] != unmoved[(size_t) i];
    EXPECT_TRUE(differs);
}

TEST(MidiLearn, MappedSustainOnlyDrivesItsParameter)
{
    // Unmapped, CC 64 holds notes; mapped, it moves the parameter and holds nothing.
    for (const bool mapped : {false, true})
    {
        TestHost h;
        // Remembers the starting depth, which the unmapped pass must leave untouched.
        const auto depth = h.processor.rawValues[param::lfoDepth]->load();
        if (mapped)
            h.processor.midiLearn.map(64, param::lfoDepth);
        h.midi.addEvent(cc(64, 127), 0);
        h.run(64);
        h.midi.clear();
        // The two uses exclude each other: a mapped controller 64 must not also press the pedal.
        EXPECT_EQ(h.processor.synthEngine().sustainPedalDown(1), !mapped);
        EXPECT_FLOAT_EQ(h.processor.rawValues[param::lfoDepth]->load(), mapped ? 1.0f : depth);
        // Pitch bend is never a controller and keeps bending.
        h.midi.addEvent(juce::MidiMessage::pitchWheel(1, 16383), 0);
        h.run(64);
        h.midi.clear();
        // 16383 is the top of the wheel's 14-bit range, so this expects nearly the full bend in
        // both passes.
        EXPECT_GT(h.processor.synthEngine().channelPitchBend(1), 1.9f);
    }
}

TEST(MidiLearn, StateDocumentsWithControllers)
{
    using Edit = std::function<void(juce::XmlElement&)>;
    const auto version = [](int v) { return [=](juce::XmlElement& d) { d.setAttribute("schemaVersion", v); }; };
    // Builds an edit that sets the schema version and then adds one entry for each pair, in the
    // given order. The version defaults to 6, the first that may hold controllers.
    const auto controllers = [](std::vector<std::pair<const char*, const char*>> pairs, int v = 6)
    {
        return [=](juce::XmlElement& d)
        {
            d.setAttribute("schemaVersion", v);
            for (const auto& [number, id] : pairs)
                addController(d, number, id);
        };
    };
    const struct
    {
        const char* what;
        Edit edit;
        const char* refusal; // nullptr: accepted
        // Sorted by controller number, not in document order: 74 is written before 1 in one case
        // and comes back after it.
        std::vector<std::pair<int, int>> loaded;
    } cases[]{
        {"version 5 brings no controllers", version(5), nullptr, {}},
        {"version 6 without controllers", version(6), nullptr, {}},
        {"two controllers",
         controllers({{"74", "cutoff"}, {"1", "morph"}}),
         nullptr,
         {{1, param::morph}, {74, param::cutoff}}},
        {"controllers 0 and 119",
         controllers({{"0", "sub"}, {"119", "gain"}}),
         nullptr,
         {{0, param::sub}, {119, param::gain}}},
        {"controllers at version 5",
         controllers({{"74", "cutoff"}}, 5),
         "learned controllers need schema version 6, not 5",
         {}},
        {"controller 120",
         controllers({{"120", "cutoff"}}),
         "controller \"120\" is not a whole number from 0 to 119",
         {}},
        {"controller -1", controllers({{"-1", "cutoff"}}), "controller \"-1\" is not a whole number from 0 to 119", {}},
        {"controller 7.5",
         controllers({{"7.5", "cutoff"}}),
         "controller \"7.5\" is not a whole number from 0 to 119",
         {}},
        {"controller text", controllers({{"x", "cutoff"}}), "controller \"x\" is not a whole number from 0 to 119", {}},
        {"an unknown parameter",
         controllers({{"74", "cutof"}}),
         "controller 74 drives unknown parameter \"cutof\"",
         {}},
        {"a controller twice", controllers({{"74", "cutoff"}, {"74", "morph"}}), "controller 74 is mapped twice", {}},
        {"a parameter twice",
         controllers({{"74", "cutoff"}, {"75", "cutoff"}}),
         "parameter \"cutoff\" follows two controllers",
         {}},
        {"a MIDICC without an id",
         [](auto& d)
         {
             d.setAttribute("schemaVersion", 6);
             // Written by hand, since addController would set the id that has to be absent here.
             d.createNewChildElement("MIDICC")->setAttribute("cc", 3);
         },
         "damaged: a MIDICC needs exactly a cc and an id",
         {}},
        {"a MIDICC with more",
         [](auto& d)
         {
             d.setAttribute("schemaVersion", 6);
             addController(d, "3", "sub");
             d.getChildByName("MIDICC")->setAttribute("channel", 1);
         },
         "damaged: a MIDICC needs exactly a cc and an id",
         {}},
        {"version 6 with 85 parameters",
         [](auto& d)
         {
             d.setAttribute("schemaVersion", 6);
             // Takes one parameter away from a complete document, so the count in the refusal is
             // one below the full set.
             d.removeChildElement(d.getChildElement(0), true);
         },
         "85 parameters do not match schema version 6",
         {}},
    };
    for (const auto& c : cases)
    {
        // Each case edits a fresh document from an untouched instance, so no edit reaches the next
        // case.
        TestHost source;
        auto doc = documentOf(source.processor);
        ASSERT_NE(doc, nullptr);
        c.edit(*doc);
        TestHost target;
        target.processor.midiLearn.map(20, param::drive); // a load replaces it or leaves it
        const auto before = test::Observed::of(target.processor);
        const auto blob = blobOf(*doc);
        juce::String why;
        // The reason goes into the failure message, so an unexpected refusal explains itself.
        EXPECT_EQ(target.processor.loadStateBlob(blob.getData(), (int) blob.getSize(), &why), c.refusal == nullptr)
            << c.what << ": " << why;
        if (c.refusal != nullptr)
        {
            EXPECT_EQ(why, c.refusal) << c.what;
            // A refused document must change nothing at all, including the mapping of controller
            // 20 made above.
            EXPECT_TRUE(test::Observed::of(target.processor) == before) << c.what;
            continue;
        }
        // After an accepted load the mapping of controller 20 is gone, even when the document
        // brings no controllers and the expected list is empty.
        EXPECT_EQ(target.processor.midiLearn.mappings(), c.loaded) << c.what;
        // Saved, reloaded and saved again: the same bytes, and version 6 only with controllers.
        const auto saved = stateOf(target.processor);
        TestHost again;
        ASSERT_TRUE(again.processor.loadStateBlob(saved.getData(), (int) saved.getSize()));
        EXPECT_EQ(stateOf(again.processor), saved) << c.what;
        // The version follows the content: without mappings the state is written as version 5,
        // even if it was loaded from a version 6 document.
        EXPECT_EQ(documentOf(again.processor)->getIntAttribute("schemaVersion"), c.loaded.empty() ? 5 : 6) << c.what;
    }
}

TEST(MidiLearn, PatchFilesCarryNoControllersAndKeepTheInstancesOwn)
{
    // A random name in the temporary folder keeps parallel runs apart.
    const auto dir = juce::File::getSpecialLocation(juce::File::tempDirectory)
                         .getNonexistentChildFile(
                             "quorvel-learn-test-" + juce::String::toHexString(juce::Random().nextInt64()), "", false);
    ASSERT_TRUE(dir.createDirectory());
    TestHost h;
    h.processor.midiLearn.map(74, param::cutoff);
    h.setParameter("cutoff", 900.0f);
    const auto patch = dir.getChildFile("Sound.qvpatch");
    ASSERT_TRUE(h.processor.savePatchFile(patch));
    juce::MemoryBlock bytes;
    ASSERT_TRUE(patch.loadFileAsData(bytes));
    const auto doc = juce::AudioProcessor::getXmlFromBinary(bytes.getData(), (int) bytes.getSize());
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->getChildByName("MIDICC"), nullptr);
    EXPECT_EQ(doc->getIntAttribute("schemaVersion"), 5);
    // The parameters are the only children, so no other element has slipped into the patch either.
    EXPECT_EQ(doc->getNumChildElements(), numParameters);

    // A patch loads its sound and keeps the controllers the instance had,
    // even when the file is a state that carries some.
    TestHost target;
    target.processor.midiLearn.map(1, param::morph);
    ASSERT_TRUE(target.processor.loadPatchFile(patch));
    EXPECT_FLOAT_EQ(target.processor.rawValues[param::cutoff]->load(), 900.0f);
    // Controller 74 was mapped in the instance that saved the patch and must not turn up here,
    // while the mapping of controller 1 stays.
    EXPECT_EQ(target.processor.midiLearn.mappings(), (std::vector<std::pair<int, int>>{{1, param::morph}}));
    const auto state = stateOf(h.processor);
    const auto stateFile = dir.getChildFile("State.qvpatch");
    // A full state of the first instance, saved under a patch name, so this file does carry its
    // mapping of controller 74.
    ASSERT_TRUE(stateFile.replaceWithData(state.getData(), state.getSize()));
    ASSERT_TRUE(target.processor.loadPatchFile(stateFile));
    EXPECT_EQ(target.processor.midiLearn.mappings(), (std::vector<std::pair<int, int>>{{1, param::morph}}));
    dir.deleteRecursively();
}

} // namespace quorvel
