// The user's patch folder as the browser reads it: which files are listed,
// what each says, and that a refused file is never taken for a sound.

#include "processor/UserLibrary.h"
#include "io/MessageText.h"
#include "library/FactoryLibrary.h"
#include "processor/QuorvelProcessor.h"
#include "support/ScratchDir.h"
#include "support/StateBlobs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace quorvel
{
namespace
{
using test::ScratchDir;
using test::stateOf;

// A patch of factory program p, written as SAVE PATCH writes it.
void savePatchOf(int program, const juce::File& file)
{
    QuorvelProcessor p;
    p.setCurrentProgram(program);
    ASSERT_TRUE(p.savePatchFile(file));
}

juce::StringArray namesOf(const std::vector<UserPatch>& patches)
{
    juce::StringArray names;
    for (const auto& patch : patches)
        names.add(patch.name);
    return names;
}

// The patch's document with one attribute of its cutoff row changed, saved as file.
void writeWithCutoff(const juce::File& patch, const char* attribute, const juce::String& text, const juce::File& file)
{
    juce::MemoryBlock blob;
    patch.loadFileAsData(blob);
    auto doc = juce::AudioProcessor::getXmlFromBinary(blob.getData(), (int) blob.getSize());
    ASSERT_NE(doc, nullptr);
    for (auto* child : doc->getChildIterator())
        if (child->getStringAttribute("id") == "cutoff")
            child->setAttribute(attribute, text);
    blob.reset();
    juce::AudioProcessor::copyXmlToBinary(*doc, blob);
    ASSERT_TRUE(file.replaceWithData(blob.getData(), blob.getSize()));
}
} // namespace

TEST(UserLibrary, ListsOnlyThePatchFilesOfTheFolderWithTheirCharacter)
{
    ScratchDir scratch;
    const auto& presets = FactoryLibrary::presets();
    // Byte order of the names: upper case first.
    savePatchOf(239, scratch.dir.getChildFile("Wobble.qvpatch"));
    savePatchOf(0, scratch.dir.getChildFile("Bass.qvpatch"));
    savePatchOf(57, scratch.dir.getChildFile("acid line.qvpatch"));
    // Not patches: another extension, a folder named like one, a file in it, a hidden file.
    scratch.dir.getChildFile("notes.txt").replaceWithText("not a patch");
    scratch.dir.getChildFile("Bass.qvpatch.bak").replaceWithText("old");
    scratch.dir.getChildFile("Folder.qvpatch").createDirectory();
    savePatchOf(1, scratch.dir.getChildFile("Folder.qvpatch/Inner.qvpatch"));
    savePatchOf(2, scratch.dir.getChildFile(".Hidden.qvpatch"));
#if !defined(_WIN32)
    // Opening a FIFO for reading would wait for a writer forever.
    ASSERT_EQ(::mkfifo(scratch.dir.getChildFile("Pipe.qvpatch").getFullPathName().toRawUTF8(), 0600), 0);
#endif

    const auto patches = UserLibrary::scan(scratch.dir);
    EXPECT_EQ(namesOf(patches).joinIntoString(","), "Bass,Wobble,acid line");
    const int programs[]{0, 239, 57};
    for (size_t i = 0; i < patches.size() && i < 3; ++i)
    {
        const auto& preset = presets[(size_t) programs[i]];
        EXPECT_TRUE(patches[i].loadable) << patches[i].name;
        EXPECT_EQ(patches[i].character, characterTags(preset.values)) << patches[i].name;
        EXPECT_TRUE(patches[i].refusal.isEmpty());
        EXPECT_EQ(characterTags(patches[i].values), characterTags(preset.values));
        EXPECT_NEAR(patches[i].values.cutoff, preset.values.cutoff, 1e-3f) << patches[i].name;
    }

    // No folder at all, or a file where the folder should be: nothing listed.
    EXPECT_TRUE(UserLibrary::scan(scratch.dir.getChildFile("missing")).empty());
    EXPECT_TRUE(UserLibrary::scan(scratch.dir.getChildFile("notes.txt")).empty());
}

TEST(UserLibrary, RefusedFilesCarryTheLoadersOwnReasonOnOneLine)
{
    ScratchDir scratch;
    savePatchOf(3, scratch.dir.getChildFile("good.qvpatch"));
    const auto good = scratch.dir.getChildFile("good.qvpatch");

    struct Case
    {
        const char* name;
        std::function<void(const juce::File&)> make;
        const char* reasonStart;
    };
    const Case cases[]{
        {"empty", [](const juce::File& f) { f.create(); }, "empty file"},
        {"text", [](const juce::File& f) { f.replaceWithText("hello"); }, "not a Quorvel state (no state header)"},
        {"out of range", [&](const juce::File& f) { writeWithCutoff(good, "value", "9e9", f); },
         "parameter \"cutoff\" is 9e9, outside"},
        // A name from the file must not break the line it is shown on.
        {"hostile id", [&](const juce::File& f) { writeWithCutoff(good, "id", "cut\noff\t", f); },
         "unknown parameter \"cut\\noff\\t\""},
        // Too large: refused from its size, before any read.
        {"huge",
         [](const juce::File& f)
         {
             juce::FileOutputStream out(f);
             out.setPosition(QuorvelProcessor::maxPatchFileBytes);
             out.writeByte(1);
         },
         "too large: 1048577 bytes"},
    };
    for (const auto& c : cases)
        c.make(scratch.dir.getChildFile(juce::String(c.name) + ".qvpatch"));

    const auto patches = UserLibrary::scan(scratch.dir);
    ASSERT_EQ(patches.size(), std::size(cases) + 1);
    QuorvelProcessor processor;
    const auto before = stateOf(processor);
    for (const auto& c : cases)
    {
        const UserPatch* found = nullptr;
        for (const auto& patch : patches)
            if (patch.name == c.name)
                found = &patch;
        ASSERT_NE(found, nullptr) << c.name;
        EXPECT_FALSE(found->loadable) << c.name;
        EXPECT_TRUE(found->refusal.startsWith(c.reasonStart)) << c.name << ": " << found->refusal;
        EXPECT_FALSE(found->refusal.containsAnyOf("\r\n")) << c.name;
        EXPECT_TRUE(found->character.isEmpty()) << c.name;
        // The same words the loader itself gives, and the loader refuses it too.
        juce::String why;
        EXPECT_FALSE(processor.loadPatchFile(found->file, &why)) << c.name;
        EXPECT_EQ(found->refusal, printableText(why, wholeText)) << c.name;
    }
    EXPECT_EQ(stateOf(processor), before);
}

TEST(UserLibrary, CheckingAPatchTouchesNoInstanceAndMatchesWhatLoadingSets)
{
    ScratchDir scratch;
    const auto file = scratch.dir.getChildFile("tweaked.qvpatch");
    {
        QuorvelProcessor source;
        source.setCurrentProgram(123);
        source.setParameterValue(parameterIndex("cutoff"), 777.0f);
        ASSERT_TRUE(source.savePatchFile(file));
    }
    QuorvelProcessor::CheckedState checked;
    ASSERT_TRUE(QuorvelProcessor::readPatchFile(file, checked, nullptr));
    EXPECT_EQ(checked.program, 123);

    QuorvelProcessor target;
    ASSERT_TRUE(target.loadPatchFile(file));
    const auto loaded = takeSnapshot(target.rawValues);
    const auto read = checked.values();
    for (int i = 0; i < numParameters; ++i)
        EXPECT_EQ(read.values[i], loaded.values[i]) << parameterCatalogue[(size_t) i].id;
    // The loaded sound saves back to the very bytes of the file.
    juce::MemoryBlock bytes;
    file.loadFileAsData(bytes);
    EXPECT_EQ(stateOf(target), bytes);
}

TEST(UserLibrary, InitStateIsEveryDefaultWithTheDefaultMelody)
{
    QuorvelProcessor processor;
    processor.setCurrentProgram(77);
    processor.setParameterValue(parameterIndex("cutoff"), 300.0f);
    auto pattern = processor.getMelodyPattern();
    pattern.seed = 99;
    pattern.generate(false);
    ASSERT_TRUE(processor.setMelodyPattern(pattern));

    const auto blob = QuorvelProcessor::initStateBlob();
    juce::String why;
    ASSERT_TRUE(processor.loadStateBlob(blob.getData(), (int) blob.getSize(), &why)) << why;
    const auto values = takeSnapshot(processor.rawValues);
    for (int i = 0; i < numParameters; ++i)
    {
        const auto& row = parameterCatalogue[(size_t) i];
        EXPECT_EQ(values.values[i], heldParameterValue(i, row.defaultValue)) << row.id;
        EXPECT_NEAR(values.values[i], row.defaultValue, 1e-4f * std::max(1.0f, std::abs(row.defaultValue))) << row.id;
    }
    MelodyPattern fresh;
    fresh.generate(false);
    EXPECT_EQ(processor.getMelodyPattern().toValueTree().toXmlString(), fresh.toValueTree().toXmlString());
    EXPECT_EQ(processor.getCurrentProgram(), 0);
}

} // namespace quorvel
