// State documents as a hostile host or a hand-edited patch may hand them over:
// each must end in a clean refusal that names what is wrong, or load and then
// save and reload to exactly the same values.

#include "support/TestHost.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel
{
using test::TestHost;

namespace
{
// The framework's binary XML container, built by hand so that any bytes fit.
juce::MemoryBlock containerOf(const std::string& text)
{
    // The layout is a four-byte magic, a four-byte length, the text and one closing zero, so a
    // blob is nine bytes longer than its text. writeInt puts the low byte first: 0x21324356 goes
    // out as 56 43 32 21.
    juce::MemoryOutputStream out;
    out.writeInt(0x21324356);
    out.writeInt((int) text.size());
    out.write(text.data(), text.size());
    out.writeByte(0);
    return out.getMemoryBlock();
}

// The inverse of containerOf: it skips the 8 header bytes and drops the closing zero, hence 9 off
// the size. The stored length is not consulted. A blob under 9 bytes would wrap the unsigned
// subtraction, so pass only whole containers.
std::string textOf(const juce::MemoryBlock& blob)
{
    return std::string(static_cast<const char*>(blob.getData()) + 8, blob.getSize() - 9);
}

// The tests compare these blobs byte for byte, so one comparison covers whatever a save writes,
// not the parameter values alone.
juce::MemoryBlock stateOf(QuorvelProcessor& p)
{
    juce::MemoryBlock blob;
    p.getStateInformation(blob);
    return blob;
}

// A snapshot of the plain parameter values, compared exactly where two hosts must agree. Unlike
// stateOf it leaves out the rest of the document, so it can match a source whose text was spelt
// differently.
std::vector<float> valuesOf(QuorvelProcessor& p)
{
    std::vector<float> values;
    for (auto* raw : p.rawValues)
        values.push_back(raw->load());
    return values;
}

// Only the first match is replaced, and the caller's string stays as it was. A pattern that is not
// found fails the test here; without that, a case would go on with the undamaged document and fail
// later for a misleading reason.
std::string replaced(std::string s, const std::string& from, const std::string& to)
{
    const auto at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        s.replace(at, from.size(), to);
    return s;
}

std::string repeated(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}
} // namespace

TEST(HostileState, RefusedWithWhatIsWrongAndNothingChanged)
{
    TestHost source;
    // The source has program 57 and the targets below program 12 with a cutoff of their own, so a
    // refused document that was applied even in part would show up in the saved state.
    source.processor.setCurrentProgram(57);
    const auto good = textOf(stateOf(source.processor));

    // Offsets count from the first byte of the text, not of the container. The prefix <QUORVEL a="
    // is 12 bytes long, so a bad byte right after it is reported at 12. With nested elements of 9
    // bytes each, byte 18 is the third opening tag: two levels pass. With 200 children of 8 bytes,
    // 1385 = 9 + 172 * 8, so 172 pass and the next is refused.
    const struct
    {
        const char* what;
        std::string text;
        // Null where the offset depends on the saved document or is not worth pinning; the loop
        // then asks only that the reason start with "damaged".
        const char* reason;
    } cases[]{
        {"recursive entity", R"(<!DOCTYPE QUORVEL [<!ENTITY a "&&a;">]><QUORVEL program="0"/>)",
         "damaged: markup the format never has (\"<!DOCTYPE\") at byte 0"},
        {"document type with bad UTF-8", "<!DOCTYPE Q [\xff\xfe<!ENTITY x>]><QUORVEL/>",
         "damaged: invalid UTF-8 at byte 13"},
        {"unterminated attribute with bad UTF-8", "<QUORVEL a=\"\xc3", "damaged: invalid UTF-8 at byte 12"},
        {"unterminated attribute", "<QUORVEL a=\"abc", "damaged: unterminated attribute value at byte 15"},
        {"truncated sequence in the declaration", "<?xml version=\"1.0\xe2\x82?><QUORVEL/>",
         "damaged: invalid UTF-8 at byte 18"},
        {"overlong slash", "<QUORVEL a=\"\xc0\xaf\"/>", "damaged: invalid UTF-8 at byte 12"},
        {"UTF-16 surrogate", "<QUORVEL a=\"\xed\xa0\x80\"/>", "damaged: invalid UTF-8 at byte 12"},
        {"past U+10FFFF", "<QUORVEL a=\"\xf4\x90\x80\x80\"/>", "damaged: invalid UTF-8 at byte 12"},
        {"lone continuation byte", "<QUORVEL a=\"\x80\"/>", "damaged: invalid UTF-8 at byte 12"},
        {"bad UTF-8 in a value", replaced(good, "value=\"", "value=\"0.0\xb8"), nullptr},
        {"30,000 nested elements", repeated("<QUORVEL>", 30000) + repeated("</QUORVEL>", 30000),
         "damaged: elements nested deeper than the format has at byte 18"},
        // A PARAM per parameter and a learned controller for each of them at most.
        {"more children than parameters and controllers", "<QUORVEL>" + repeated("<PARAM/>", 200) + "</QUORVEL>",
         "damaged: more elements than the format has at byte 1385"},
        {"a comment", replaced(good, "<PARAM", "<!-- hi --><PARAM"), nullptr},
        {"character data", replaced(good, "<PARAM", "<![CDATA[x]]><PARAM"), nullptr},
        {"an instruction inside", replaced(good, "<PARAM", "<?pi x?><PARAM"), nullptr},
        {"text inside", replaced(good, "<PARAM", "hello<PARAM"), nullptr},
        {"a control character", "<QUORVEL a=\"\x01\"/>", "damaged: control character at byte 12"},
        {"a mismatched closing tag", "<QUORVEL></PARAM>", "damaged: </PARAM> closes <QUORVEL> at byte 16"},
        {"content after the root", "<QUORVEL/><QUORVEL/>", "damaged: content after the root element at byte 10"},
        {"an unknown entity", "<QUORVEL a=\"&foo;\"/>", "damaged: unknown entity reference at byte 13"},
        {"a reference to character 0", "<QUORVEL a=\"&#0;\"/>", "damaged: malformed character reference at byte 15"},
        {"a reference to a surrogate", "<QUORVEL a=\"&#xD800;\"/>",
         "damaged: malformed character reference at byte 19"},
        {"an endless reference", "<QUORVEL a=\"&#99999999999;\"/>",
         "damaged: malformed character reference at byte 21"},
        {"a repeated attribute", "<QUORVEL a=\"1\" a=\"2\"/>", "damaged: attribute \"a\" repeated at byte 20"},
        {"many attributes",
         "<QUORVEL" + repeated(" a=\"1\"", 1) +
             []
             {
                 // Gives b0 to b69, all different, so that the number of attributes is what gets
                 // refused and not a repeated name. With the a in front there are 71.
                 std::string s;
                 for (int i = 0; i < 70; ++i)
                     s += " b" + std::to_string(i) + "=\"\"";
                 return s;
             }() +
             "/>",
         nullptr},
        {"a raw < in a value", "<QUORVEL a=\"<\"/>", "damaged: \"<\" inside an attribute value at byte 12"},
        {"no root", "<?xml version=\"1.0\"?>  ", "damaged: no root element at byte 23"},
        {"another document", "<html><body/></html>", "not a Quorvel state (root element <html>)"},
        {"bad UTF-8 in the melody", replaced(good, "version=&quot;1&quot;", "version=&quot;&#255;1&quot;"),
         "the melody is not a valid Melody Lab pattern: version \"\xc3\xbf"
         "1\" is not one this build reads (1)"},
        {"a melody with a document type", replaced(good, "&lt;MELODY", "&lt;!DOCTYPE x&gt;&lt;MELODY"),
         "damaged melody: markup the format never has (\"<!DOCTYPE\") at byte 42"},
        {"a melody nested too deep", replaced(good, "&lt;STEP ", "&lt;STEP&gt;&lt;STEP/&gt;&lt;/STEP&gt;&lt;STEP "),
         nullptr},
    };

    for (const auto& c : cases)
    {
        TestHost target;
        target.processor.setCurrentProgram(12);
        target.setParameter("cutoff", 1234.0f);
        // Clears a reset that the setup above may have left pending, so that one found pending
        // after the load can only come from the refused document. It has to follow the program and
        // parameter changes.
        target.processor.takeEngineReset();
        // Taken after the setup and before the load, since the comparison at the end of the loop
        // is against exactly this state.
        const auto before = stateOf(target.processor);
        const auto blob = containerOf(c.text);
        juce::String why;
        EXPECT_FALSE(target.processor.loadStateBlob(blob.getData(), (int) blob.getSize(), &why)) << c.what;
        if (c.reason != nullptr)
            EXPECT_EQ(why, c.reason) << c.what;
        else
            EXPECT_TRUE(why.startsWith("damaged")) << c.what << ": " << why;
        EXPECT_EQ(stateOf(target.processor), before) << c.what;
        EXPECT_FALSE(target.processor.engineResetPending()) << c.what;
    }
}

// An attribute repeats only within its own element: the root's names do not
// reach its children, and a child's own repeat is caught.
TEST(HostileState, AttributesRepeatOnlyWithinTheirElement)
{
    TestHost source;
    const auto good = textOf(stateOf(source.processor));
    // The offset is looked up in the unedited text, and it still holds in the edited one because
    // the replacement starts at that very place. The repeat is reported just past the second
    // attribute: 11 bytes for id="cutoff", a space, and 10 for id="drive" make 22.
    const auto param = good.find("id=\"cutoff\"");
    const struct
    {
        const char* what;
        std::string text;
        std::string reason; // empty: taken
    } cases[]{
        {"the root with a PARAM's attribute names", replaced(good, "<QUORVEL ", "<QUORVEL id=\"x\" value=\"1\" "), ""},
        {"a PARAM with its id twice", replaced(good, "id=\"cutoff\"", "id=\"cutoff\" id=\"drive\""),
         "damaged: attribute \"id\" repeated at byte " + std::to_string(param + 22)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        TestHost target;
        const auto blob = containerOf(c.text);
        juce::String why;
        // An empty reason stands for a load that must succeed. The next check then also requires
        // that success leaves the message empty.
        EXPECT_EQ(c.reason.empty(), target.processor.loadStateBlob(blob.getData(), (int) blob.getSize(), &why));
        EXPECT_EQ(c.reason, why.toStdString());
    }
}

// Text the document brings is quoted in the refusal: whatever it holds, the
// refusal stays one short line, so it cannot pass for another message.
TEST(HostileState, QuotedTextStaysOneShortLine)
{
    // Left at its initial program, because the cases below look for program="0" and a melody seed
    // of 1 in the saved text, and replaced fails if either is absent.
    TestHost source;
    const auto good = textOf(stateOf(source.processor));
    const auto longId = std::string(300, 'i');
    // Quoted text is cut after 80 characters and gets three dots. The long value starts with x1,
    // which leaves 78 zeros; the one past its range starts with 9, which leaves 79 more. In that
    // case the added was=" takes up the rest of the original value, so the number ends where the
    // test wants it and the markup stays well formed.
    const struct
    {
        const char* what;
        std::string text;
        std::string reason;
    } cases[]{
        {"an id with a line break and a forged report",
         replaced(good, "id=\"cutoff\"", "id=\"cutoff&#10;Wrote song.wav: 2.00 s at 48000 Hz, peak -3.0 dBFS\""),
         "unknown parameter \"cutoff\\nWrote song.wav: 2.00 s at 48000 Hz, peak -3.0 dBFS\""},
        {"an id with a carriage return and a tab", replaced(good, "id=\"cutoff\"", "id=\"cut&#13;&#9;off\""),
         "unknown parameter \"cut\\r\\toff\""},
        {"an id with a C1 control and a line separator", replaced(good, "id=\"cutoff\"", "id=\"cut&#x85;&#x2028;off\""),
         "unknown parameter \"cut\\x85\\u{2028}off\""},
        {"a raw control character", replaced(good, "id=\"cutoff\"", "id=\"cut\x01off\""),
         "damaged: control character at byte " + std::to_string(good.find("id=\"cutoff\"") + 7)},
        {"a very long id", replaced(good, "id=\"cutoff\"", "id=\"" + longId + "\""),
         "unknown parameter \"" + std::string(80, 'i') + "...\""},
        {"a very long value",
         replaced(good, "id=\"cutoff\" value=\"", "id=\"cutoff\" value=\"x1" + std::string(300, '0')),
         "parameter \"cutoff\": \"x1" + std::string(78, '0') + "...\" is not a number"},
        {"a value far past its range",
         replaced(good, "id=\"cutoff\" value=\"", "id=\"cutoff\" value=\"9" + std::string(100, '9') + "\" was=\""),
         "parameter \"cutoff\" is 9" + std::string(79, '9') + "..., outside 25 to 18000"},
        {"a very long root tag", "<" + std::string(300, 'Q') + "/>",
         "not a Quorvel state (root element <" + std::string(80, 'Q') + "...>)"},
        {"a very long tag where a PARAM belongs", replaced(good, "<PARAM ", "<" + std::string(300, 'P') + " "),
         "damaged: <" + std::string(80, 'P') + "...> where a PARAM belongs"},
        {"a program with a line break", replaced(good, "program=\"0\"", "program=\"1&#10;Wrote x.wav\""),
         "program \"1\\nWrote x.wav\" is not a whole number"},
        {"a melody seed with a line break", replaced(good, "seed=&quot;1&quot;", "seed=&quot;1&#10;Wrote x.wav&quot;"),
         "the melody is not a valid Melody Lab pattern: seed \"1\\nWrote x.wav\" is not a plain whole number"},
    };
    for (const auto& c : cases)
    {
        TestHost target;
        const auto before = stateOf(target.processor);
        const auto blob = containerOf(c.text);
        juce::String why;
        EXPECT_FALSE(target.processor.loadStateBlob(blob.getData(), (int) blob.getSize(), &why)) << c.what;
        EXPECT_EQ(why.toStdString(), c.reason) << c.what;
        EXPECT_FALSE(why.containsAnyOf("\n\r")) << c.what;
        // Even the longest case keeps its fixed wording plus at most 80 quoted characters and the
        // dots, well under this limit.
        EXPECT_LT(why.length(), 200) << c.what;
        EXPECT_EQ(stateOf(target.processor), before) << c.what;
    }
}

TEST(HostileState, ContainerFaultsAreNamed)
{
    TestHost target;
    const auto good = stateOf(target.processor);
    // append copies the first byte of each int, which is its value on a little-endian machine as
    // long as the value is within 0 to 255.
    const auto bytes = [](std::initializer_list<int> b)
    {
        juce::MemoryBlock m;
        for (auto v : b)
            m.append(&v, 1);
        return m;
    };
    // The second 32-bit word is the length. Zeroing it keeps the magic and the text intact, so the
    // refusal is about the length alone.
    auto wrongLength = good;
    static_cast<juce::uint32*>(wrongLength.getData())[1] = 0;
    // All zeros, so it has no valid magic either. The expected message names the size, which pins
    // the size check ahead of the header check.
    juce::MemoryBlock huge(2000000, true);

    const struct
    {
        const char* what;
        juce::MemoryBlock blob;
        const char* reason;
    } cases[]{
        {"empty", {}, "empty"},
        {"shorter than the header", bytes({0x56, 0x43, 0x32, 0x21}), "not a Quorvel state (no state header)"},
        {"another magic", bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), "not a Quorvel state (no state header)"},
        {"a zero length", wrongLength, "not a Quorvel state (no document)"},
        {"too large", huge, "too large: 2000000 bytes (at most 1048576)"},
    };
    for (const auto& c : cases)
    {
        juce::String why;
        EXPECT_FALSE(target.processor.loadStateBlob(c.blob.getData(), (int) c.blob.getSize(), &why)) << c.what;
        EXPECT_EQ(why, c.reason) << c.what;
    }

    // A stated length past the blob's end, or short of it, reads what is there.
    auto longer = good;
    // The largest positive 32-bit int: adding even the header size to it in int arithmetic would
    // overflow. The text itself is untouched, so the load must succeed.
    static_cast<juce::uint32*>(longer.getData())[1] = 0x7fffffff;
    juce::String why;
    EXPECT_TRUE(target.processor.loadStateBlob(longer.getData(), (int) longer.getSize(), &why)) << why;
}

// What loads must save and reload to the same values: the written form of a
// number may differ from the typed one, the values never.
TEST(HostileState, AcceptedSpellingsSaveAndReloadToTheSameValues)
{
    TestHost source;
    source.processor.setCurrentProgram(33);
    const auto good = textOf(stateOf(source.processor));
    // Swaps the whole cutoff value and keeps its closing quote. The 19 is the length of
    // id="cutoff" value=", so the id and the value must stay next to each other in the saved text.
    const auto cutoffIs = [&](const std::string& value)
    {
        const auto at = good.find("id=\"cutoff\" value=\"");
        const auto start = at + 19;
        const auto end = good.find('"', start);
        return good.substr(0, start) + value + good.substr(end);
    };

    const struct
    {
        const char* what;
        std::string text;
        // Zero can serve as the marker because the cutoff range starts at 25, as the range refusal
        // in the test above shows.
        float cutoff; // 0: as the source has it
    } cases[]{
        {"as written", good, 0},
        {"single quotes", replaced(good, "id=\"cutoff\"", "id='cutoff'"), 0},
        {"whitespace and line breaks", replaced(replaced(good, "<PARAM ", "\r\n  <PARAM\n\t"), "/>", " \n/>"), 0},
        {"an element closed by its own tag", replaced(good, "/>", "></PARAM >"), 0},
        {"a declaration and an instruction",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<?other?>" + good.substr(good.find("<QUORVEL")), 0},
        {"character references", replaced(good, "id=\"cutoff\"", "id=\"&#99;ut&#x6F;ff\""), 0},
        {"a plus sign", cutoffIs("+500"), 500.0f},
        {"an exponent", cutoffIs("5e2"), 500.0f},
        {"a bare fraction", cutoffIs("500."), 500.0f},
        {"more digits than a float has", cutoffIs("500.00000000000000001"), 500.0f},
        {"a decimal that is no float", cutoffIs("333.3"), 333.3f},
    };
    for (const auto& c : cases)
    {
        const auto blob = containerOf(c.text);
        TestHost first;
        juce::String why;
        ASSERT_TRUE(first.processor.loadStateBlob(blob.getData(), (int) blob.getSize(), &why)) << c.what << ": " << why;
        // The tolerance is relative, 0.0005 at 500, since the stored value may differ slightly
        // from the typed one. Cases that leave the cutoff alone must match the source exactly.
        if (c.cutoff != 0.0f)
            EXPECT_NEAR(first.processor.rawValues[(size_t) parameterIndex("cutoff")]->load(), c.cutoff,
                        c.cutoff * 1e-6f)
                << c.what;
        else
            EXPECT_EQ(valuesOf(first.processor), valuesOf(source.processor)) << c.what;
        // From here on nothing is approximate: loading this save elsewhere must give equal values,
        // and saving again the same bytes.
        const auto saved = stateOf(first.processor);

        TestHost second;
        ASSERT_TRUE(second.processor.loadStateBlob(saved.getData(), (int) saved.getSize(), &why))
            << c.what << ": " << why;
        EXPECT_EQ(valuesOf(second.processor), valuesOf(first.processor)) << c.what;
        EXPECT_EQ(stateOf(second.processor), saved) << c.what;
    }
}

} // namespace quorvel

namespace quorvel
{
// A document saves the same whatever the instance held before it was loaded:
// a parameter keeps only what its normalised form gives back, and the saved
// value must be that one, not the typed one.
TEST(HostileState, WhatALoadedDocumentSavesDependsOnTheDocumentOnly)
{
    TestHost source;
    const auto good = textOf(stateOf(source.processor));
    const auto withCutoff = [&](const std::string& value)
    {
        const auto start = good.find("id=\"cutoff\" value=\"") + 19;
        return good.substr(0, start) + value + good.substr(good.find('"', start));
    };
    // Each typed value also occurs among the earlier values below, 0.5e4 as 5000, so every
    // document is loaded once over a parameter that already holds about the same number, besides
    // the loads over quite different ones.
    for (const auto* typed : {"333.3", "1234.567", "25.0001", "0.5e4"})
    {
        const auto blob = containerOf(withCutoff(typed));
        std::vector<juce::MemoryBlock> saves;
        // Zero leaves the new instance at its initial cutoff.
        for (const auto before : {0.0f, 333.3f, 1234.567f, 25.0001f, 5000.0f})
        {
            TestHost h;
            if (before != 0.0f)
                h.setParameter("cutoff", before);
            stateOf(h.processor); // the tree now holds what the parameter holds
            ASSERT_TRUE(h.processor.loadStateBlob(blob.getData(), (int) blob.getSize())) << typed;
            saves.push_back(stateOf(h.processor));
        }
        // The first save is the yardstick for the other four. Which value they hold is not checked
        // here, only that they agree to the byte.
        for (const auto& s : saves)
            EXPECT_EQ(s, saves.front()) << typed;
    }
}
} // namespace quorvel
