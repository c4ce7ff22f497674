/*
 * Checks that the plugin's saved state can be written, read back and refused correctly. Most tests
 * take the XML document of one processor, edit it, pack it into a blob and load that into a
 * processor, then compare settings, melody and program. Others cover documents from earlier schema
 * versions, byte-exact round trips for the factory programs and patch files on disk. The helpers
 * at the top find and remove parameter entries and move a processor away from its start-up values,
 * so that a load has a visible effect.
 */
#include "library/FactoryLibrary.h"
#include "support/Observed.h"
#include "support/StateBlobs.h"
#include "support/TestHost.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace quorvel
{
using test::Observed;
using test::TestHost;

namespace
{
using test::blobOf;
using test::documentOf;
using test::stateOf;
// Looks at the id attribute only and ignores the tag name. The element still belongs to the
// document, and the result is null when no child has the id, so the edits below must name
// parameters that are present.
juce::XmlElement* paramChild(juce::XmlElement& doc, const char* id)
{
    for (auto* child : doc.getChildIterator())
        if (child->getStringAttribute("id") == id)
            return child;
    return nullptr;
}

// Keeps only the PARAM children of catalogue rows below `count`.
void keepFirstRows(juce::XmlElement& doc, int count)
{
    // Removes entries by id, not by position, so the order of children in the document does not
    // matter. Passing true deletes the element as well as detaching it.
    for (int i = count; i < numParameters; ++i)
        doc.removeChildElement(paramChild(doc, parameterCatalogue[(size_t) i].id), true);
}

// The ids whose saved values differ, for a readable failure.
std::string differingValues(const juce::MemoryBlock& a, const juce::MemoryBlock& b)
{
    const auto x = juce::AudioProcessor::getXmlFromBinary(a.getData(), (int) a.getSize());
    const auto y = juce::AudioProcessor::getXmlFromBinary(b.getData(), (int) b.getSize());
    std::string out;
    // Pairs children by position and stops at the shorter list. If two blobs differ but this
    // returns nothing, the difference lies in the root's attributes, in the ids or in the number
    // of children.
    for (int i = 0; x && y && i < std::min(x->getNumChildElements(), y->getNumChildElements()); ++i)
    {
        const auto* p = x->getChildElement(i);
        const auto* q = y->getChildElement(i);
        if (p->getStringAttribute("value") != q->getStringAttribute("value"))
            out += (p->getStringAttribute("id") + " " + p->getStringAttribute("value") + " then " +
                    q->getStringAttribute("value") + "; ")
                       .toStdString();
    }
    return out;
}

// A processor away from its start-up state, so a load has something to change.
void makeDistinct(TestHost& h)
{
    // The program is chosen first, so nothing it loads can replace the melody, the switch or the
    // cutoff set after it.
    h.processor.setCurrentProgram(57);
    h.run(64);
    auto melody = h.processor.getMelodyPattern();
    melody.seed = 4242;
    melody.style = 1;
    melody.generate(false);
    h.processor.setMelodyPattern(melody);
    h.processor.melodySwitch().setOn(true);
    h.setParameter("cutoff", 777.0f);
}
} // namespace

TEST(State, DocumentsAcceptedAndRefused)
{
    using Edit = std::function<void(juce::XmlElement&)>;
    const auto setValue = [](const char* id, const char* value)
    { return [=](juce::XmlElement& d) { paramChild(d, id)->setAttribute("value", value); }; };
    // Version 1 is marked by having no schemaVersion attribute at all; later versions carry their
    // number. The accepted cases below pair each version with its own number of parameters: 26,
    // 41, 45 and 51 for versions 1 to 4.
    const auto olderVersion = [](int rows, int version)
    {
        return [=](juce::XmlElement& d)
        {
            keepFirstRows(d, rows);
            if (version == 1)
                d.removeAttribute("schemaVersion");
            else
                d.setAttribute("schemaVersion", version);
        };
    };
    // Each case edits a fresh, valid document. Messages are compared word for word, so a changed
    // wording in the loader has to be changed here too.
    const struct
    {
        const char* what;
        Edit edit;
        const char* refusal; // nullptr: accepted
    } cases[]{
        {"current document", [](auto&) {}, nullptr},
        {"version 1", olderVersion(26, 1), nullptr},
        {"version 2", olderVersion(41, 2), nullptr},
        {"version 3", olderVersion(45, 3), nullptr},
        {"version 4", olderVersion(51, 4), nullptr},
        {"version 1 with a later row instead of an own one",
         [](auto& d)
         {
             // Keeping 27 rows and then dropping "morph" leaves 26, the right count for version 1.
             // Counting alone would accept this document, so it shows that the ids are checked
             // too.
             keepFirstRows(d, 27);
             d.removeChildElement(paramChild(d, "morph"), true);
             d.removeAttribute("schemaVersion");
         },
         "parameter \"morph\" is missing"},
        {"86 children without a version", [](auto& d) { d.removeAttribute("schemaVersion"); },
         "86 parameters do not match a document without a schema version"},
        {"85 children at version 5", [](auto& d) { d.removeChildElement(paramChild(d, "lfo2FM"), true); },
         "85 parameters do not match schema version 5"},
        {"41 children at version 3", olderVersion(41, 3), "41 parameters do not match schema version 3"},
        {"26 children at version 2", olderVersion(26, 2), "26 parameters do not match schema version 2"},
        {"a repeated id", [](auto& d) { paramChild(d, "mix")->setAttribute("id", "morph"); },
         "parameter \"morph\" appears twice"},
        {"an unknown id", [](auto& d) { paramChild(d, "mix")->setAttribute("id", "mixx"); },
         "unknown parameter \"mixx\""},
        {"cutoff 24", setValue("cutoff", "24"), "parameter \"cutoff\" is 24, outside 25 to 18000"},
        {"cutoff 18001", setValue("cutoff", "18001"), "parameter \"cutoff\" is 18001, outside 25 to 18000"},
        {"cutoff 25", setValue("cutoff", "25"), nullptr},
        {"cutoff 18000", setValue("cutoff", "18000"), nullptr},
        {"osc2 1.5", setValue("osc2", "1.5"), "parameter \"osc2\" is 1.5, not a whole choice index"},
        {"cutoff not finite", setValue("cutoff", "inf"), "parameter \"cutoff\": \"inf\" is not a number"},
        {"a missing value", [](auto& d) { paramChild(d, "sub")->removeAttribute("value"); },
         "parameter \"sub\" has no value"},
        {"a child that is not PARAM", [](auto& d) { paramChild(d, "sub")->setTagName("PARAMETER"); },
         "damaged: <PARAMETER> where a PARAM belongs"},
        {"melody text that is not XML", [](auto& d) { d.setAttribute("melodyXml", "<MELODY"); },
         "damaged melody: unterminated <MELODY> at byte 7"},
        {"melody refused by its reader", [](auto& d) { d.setAttribute("melodyXml", "<MELODY version=\"2\"/>"); },
         "the melody is not a valid Melody Lab pattern: version 2 is newer than this build reads (1)"},
        {"another root tag", [](auto& d) { d.setTagName("VANTREL"); }, "not a Quorvel state (root element <VANTREL>)"},
        {"an unknown attribute is kept and ignored", [](auto& d) { d.setAttribute("colour", "green"); }, nullptr},
        {"a value that is not all number", setValue("cutoff", "500Hz"),
         "parameter \"cutoff\": \"500Hz\" is not a number"},
        {"a newer schema", [](auto& d) { d.setAttribute("schemaVersion", 7); },
         "schema version 7 is newer than this build reads (6)"},
        {"a program that is no number", [](auto& d) { d.setAttribute("program", "seven"); },
         "program \"seven\" is not a whole number"},
        // A number past the factory table is no sound this build has.
        {"a schema version past any integer", [](auto& d) { d.setAttribute("schemaVersion", "99999999999999999999"); },
         "schema version 99999999999999999999 is newer than this build reads (6)"},
        {"a PARAM without an id", [](auto& d) { paramChild(d, "sub")->removeAttribute("id"); },
         "damaged: a PARAM without an id"},
    };
    for (const auto& c : cases)
    {
        TestHost h;
        makeDistinct(h);
        auto doc = documentOf(h.processor);
        ASSERT_NE(doc, nullptr);
        c.edit(*doc);
        // From a distinct instance into another distinct one: a load must change nothing when refused.
        TestHost target;
        makeDistinct(target);
        // The source has cutoff 777, so a different value here makes it visible if a refused load
        // has already written some parameters.
        target.setParameter("cutoff", 1234.0f);
        const auto before = Observed::of(target.processor);
        const auto blob = blobOf(*doc);
        juce::String why;
        EXPECT_EQ(target.processor.loadStateBlob(blob.getData(), (int) blob.getSize(), &why), c.refusal == nullptr)
            << c.what;
        if (c.refusal != nullptr)
        {
            // A refusal has two duties: to give the exact reason and to leave everything that
            // Observed compares as it was before the call.
            EXPECT_EQ(why, c.refusal) << c.what;
            EXPECT_TRUE(Observed::of(target.processor) == before) << c.what;
            continue;
        }
        // Both instances had the melody switch on, so an accepted load must have turned it off
        // itself. It also leaves an engine reset pending.
        EXPECT_FALSE(target.processor.melodySwitch().isOn()) << c.what;
        EXPECT_TRUE(target.processor.engineResetPending()) << c.what;
        EXPECT_EQ(target.processor.getCurrentProgram(), 57) << c.what;
        // Saved again it is always a current document with all 86 rows.
        const auto again = documentOf(target.processor);
        EXPECT_EQ(again->getIntAttribute("schemaVersion"), 5) << c.what;
        EXPECT_EQ(again->getNumChildElements(), 86) << c.what;
    }
}

TEST(State, MigrationFillsLaterRowsWithDefaults)
{
    TestHost h;
    makeDistinct(h);
    auto doc = documentOf(h.processor);
    keepFirstRows(*doc, 26);
    doc->removeAttribute("schemaVersion");
    // Rows from 26 on are away from their defaults in the source, so the defaults show.
    TestHost target;
    target.setParameter("roomSize", 0.5f);
    target.setParameter("pitchEnv", 12.0f);
    const auto blob = blobOf(*doc);
    ASSERT_TRUE(target.processor.loadStateBlob(blob.getData(), (int) blob.getSize()));
    // Rows 0 to 25 must come from the document. Later rows must come from the catalogue's
    // defaults, not from whatever the target held before the load.
    for (int i = 0; i < numParameters; ++i)
    {
        const auto expected =
            i < 26 ? h.processor.rawValues[(size_t) i]->load() : parameterCatalogue[(size_t) i].defaultValue;
        const auto& row = parameterCatalogue[(size_t) i];
        // The tolerance grows with the parameter's range: for cutoff, 25 to 18000, it is 17975 *
        // 1e-6, about 0.018.
        EXPECT_NEAR(target.processor.rawValues[(size_t) i]->load(), expected, 1e-6f * (row.max - row.min)) << row.id;
    }
    // The version 1 document still has its melody attribute, since only parameters and the version
    // were removed, so the melody must arrive too.
    EXPECT_TRUE(target.processor.getMelodyPattern() == h.processor.getMelodyPattern());
}

TEST(State, ProgramNumberMelodyTextAndFallbacks)
{
    const struct
    {
        const char* program; // nullptr: absent
        // A whole number out of range does not refuse the document but is moved to the nearest
        // program, 0 or 239. The twenty-digit one must also end at 239 rather than wrap around in
        // an integer. Without the attribute, program 0 is used.
        int loaded;
    } programs[]{{"-3", 0}, {"500", 239}, {"99999999999999999999", 239}, {nullptr, 0}, {"12", 12}};
    for (const auto& p : programs)
    {
        TestHost h;
        auto doc = documentOf(h.processor);
        if (p.program)
            doc->setAttribute("program", p.program);
        else
            doc->removeAttribute("program");
        const auto blob = blobOf(*doc);
        ASSERT_TRUE(h.processor.loadStateBlob(blob.getData(), (int) blob.getSize()));
        EXPECT_EQ(h.processor.getCurrentProgram(), p.loaded) << (p.program ? p.program : "absent");
    }

    // The melody text is limited to 32768 characters before it is parsed.
    TestHost h;
    makeDistinct(h);
    const auto melody = h.processor.getMelodyPattern();
    const auto text = melody.toValueTree().toXmlString();
    // The padding length below is a difference that must not be negative, so the unpadded text has
    // to be shorter than the limit.
    ASSERT_LT(text.length(), 32768);
    // Spaces after the XML leave its meaning unchanged, so the two documents differ only in
    // length: 32768 characters load and one more is refused.
    for (const int length : {32768, 32769})
    {
        auto doc = documentOf(h.processor);
        doc->setAttribute("melodyXml", text + juce::String::repeatedString(" ", length - text.length()));
        TestHost target;
        const auto blob = blobOf(*doc);
        EXPECT_EQ(target.processor.loadStateBlob(blob.getData(), (int) blob.getSize()), length == 32768) << length;
        // The target never had this melody, so equality means that it was loaded; for the longer
        // text it must still be different.
        EXPECT_EQ(target.processor.getMelodyPattern() == melody, length == 32768) << length;
    }

    // Without a melody the default phrase from seed 1 comes back.
    auto doc = documentOf(h.processor);
    doc->removeAttribute("melodyXml");
    const auto blob = blobOf(*doc);
    ASSERT_TRUE(h.processor.loadStateBlob(blob.getData(), (int) blob.getSize()));
    MelodyPattern fresh;
    fresh.generate(false);
    EXPECT_TRUE(h.processor.getMelodyPattern() == fresh);

    // Blobs that are not a state at all.
    const char junk[]{"not a state"};
    EXPECT_FALSE(h.processor.loadStateBlob(junk, (int) sizeof(junk)));
    EXPECT_FALSE(h.processor.loadStateBlob(nullptr, 0));
}

TEST(State, EveryProgramRoundTripsToTheSameBytesAndSound)
{
    // A melody away from the default makes its text part of the byte comparison for every program.
    MelodyPattern melody;
    melody.seed = 99;
    melody.style = 2;
    melody.harmony = 4;
    melody.generate(false);
    for (int program = 0; program < 240; ++program)
    {
        // Each pass builds two new hosts, so nothing rendered for one program can affect the next.
        // Host a gets the program by choosing it and host b only through the saved state.
        TestHost a(48000.0, 256);
        a.processor.setCurrentProgram(program);
        a.processor.setMelodyPattern(melody);
        const auto first = stateOf(a.processor);

        TestHost b(48000.0, 256);
        ASSERT_TRUE(b.processor.loadStateBlob(first.getData(), (int) first.getSize())) << program;
        const auto second = stateOf(b.processor);
        // Save, load and save again must give identical bytes, so a value that is rounded on the
        // way in or out fails here. The message then names the parameters whose values moved.
        ASSERT_EQ(first, second) << program << ": " << differingValues(first, second);

        std::vector<float> outs[2];
        TestHost* hosts[2]{&a, &b};
        // Both hosts get the same notes, and their output is compared float for float with no
        // tolerance. A part of the sound that the state does not carry over would show up as a
        // difference.
        for (int k = 0; k < 2; ++k)
        {
            hosts[k]->noteOn(1, 45, 100);
            hosts[k]->noteOn(1, 52, 90);
            outs[k] = hosts[k]->runFor(4096);
        }
        ASSERT_EQ(outs[0], outs[1]) << program;
    }
}

TEST(State, PatchFilesAreTheStateBlob)
{
    // The random number in the name, along with the search for an unused one, keeps test runs
    // going on at the same time out of each other's folders.
    const auto dir = juce::File::getSpecialLocation(juce::File::tempDirectory)
                         .getNonexistentChildFile(
                             "quorvel-patch-test-" + juce::String::toHexString(juce::Random().nextInt64()), "", false);
    ASSERT_TRUE(dir.createDirectory());
    TestHost h;
    makeDistinct(h);
    const auto patch = dir.getChildFile("Bass.qvpatch");
    ASSERT_TRUE(h.processor.savePatchFile(patch));
    juce::MemoryBlock fileBytes;
    ASSERT_TRUE(patch.loadFileAsData(fileBytes));
    // The file holds just the bytes of the state blob, with no header or wrapper of its own.
    EXPECT_EQ(fileBytes, stateOf(h.processor));

    TestHost target;
    ASSERT_TRUE(target.processor.loadPatchFile(patch));
    EXPECT_EQ(stateOf(target.processor), stateOf(h.processor));

    // Sizes: the blob carries its own length, so padding after it is read and ignored.
    const struct
    {
        int64_t size;
        bool loads;
    } sizes[]{{0, false}, {1048576, true}, {1048577, false}};
    // The limit is 1048576 bytes, which is 1024 * 1024, and that size itself still loads while one
    // byte more is refused. Every pass writes over the same file.
    for (const auto& s : sizes)
    {
        auto padded = fileBytes;
        const auto sized = dir.getChildFile("sized.qvpatch");
        // JUCE's replaceWithData() deletes the file when given zero bytes, so the empty file is
        // made with replaceWithText() instead. Otherwise this case would test a missing file.
        if (s.size > 0)
        {
            padded.setSize((size_t) s.size, true);
            ASSERT_TRUE(sized.replaceWithData(padded.getData(), padded.getSize()));
        }
        else
            ASSERT_TRUE(sized.replaceWithText(""));
        TestHost t;
        EXPECT_EQ(t.processor.loadPatchFile(sized), s.loads) << s.size;
    }
    TestHost t;
    EXPECT_FALSE(t.processor.loadPatchFile(dir.getChildFile("missing.qvpatch")));

    // Saving over a longer file replaces it whole; failures leave targets alone.
    const auto longer = dir.getChildFile("long.qvpatch");
    ASSERT_TRUE(longer.replaceWithText(juce::String::repeatedString("x", 100000)));
    ASSERT_TRUE(h.processor.savePatchFile(longer));
    // The old content was 100000 characters long. A save that wrote over only the start would
    // leave a tail and a larger size.
    EXPECT_EQ(longer.getSize(), (int64_t) fileBytes.getSize());
    EXPECT_FALSE(h.processor.savePatchFile(dir.getChildFile("no/such/folder.qvpatch")));
    // The save target is an existing folder with a file in it. The save has to fail without
    // removing the folder or its content to make room.
    const auto folder = dir.getChildFile("taken.qvpatch");
    ASSERT_TRUE(folder.getChildFile("inside").create());
    EXPECT_FALSE(h.processor.savePatchFile(folder));
    EXPECT_TRUE(folder.getChildFile("inside").existsAsFile());
    dir.deleteRecursively();
}

} // namespace quorvel
