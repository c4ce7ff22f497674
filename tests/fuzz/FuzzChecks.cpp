/*
 * Feeds one fuzz input to a loader and returns an empty string, or text saying which rule was
 * broken. The state blob and patch file checks share one long-lived pair of processors and both
 * end in checkLoaded, so each input meets the state left by the ones before it. A refused input
 * must leave that state as last recorded; an accepted one must survive a save and reload. The
 * melody and MIDI checks work on local objects and carry nothing over.
 */
#include "FuzzChecks.h"

#include "melody/MelodyPattern.h"
#include "processor/MidiFileInput.h"
#include "processor/QuorvelProcessor.h"
#include "support/Observed.h"

#include <juce_events/juce_events.h>

#include <unistd.h>

#include <vector>

namespace quorvel::fuzz
{
namespace
{
using test::Observed;

juce::MemoryBlock stateOf(QuorvelProcessor& p)
{
    juce::MemoryBlock blob;
    p.getStateInformation(blob);
    return blob;
}

// One pair of instances for the whole run: building one per input would
// spend the fuzzer's time on construction instead of on the loader.
struct Instances
{
    // Members are built in this order: JUCE must be up before the processors, and loaderState
    // reads loader.
    juce::ScopedJuceInitialiser_GUI juce;
    QuorvelProcessor loader, reloader;
    Observed loaderState = Observed::of(loader);

    static Instances& get()
    {
        static auto* instances = new Instances; // left to the process's end on purpose
        return *instances;
    }
};

// Where two saved states part, with some text either side.
std::string firstDifference(const juce::MemoryBlock& a, const juce::MemoryBlock& b)
{
    const auto* x = static_cast<const char*>(a.getData());
    const auto* y = static_cast<const char*>(b.getData());
    size_t i = 0;
    while (i < a.getSize() && i < b.getSize() && x[i] == y[i])
        ++i;
    // The loop stops within both sizes, so from never passes either end and the subtraction cannot
    // wrap. With i = 100 and a size of 120, the text runs from byte 60 to the end.
    const auto from = i > 40 ? i - 40 : 0;
    const auto around = [&](const char* s, size_t size)
    { return std::string(s + from, std::min(size, i + 40) - from); };
    return "byte " + std::to_string(i) + ": \"" + around(x, a.getSize()) + "\" then \"" + around(y, b.getSize()) + "\"";
}

std::string checkLoaded(bool accepted, const juce::String& why)
{
    auto& in = Instances::get();
    if (!accepted)
    {
        if (why.isEmpty())
            return "refused without a reason";
        if (!(Observed::of(in.loader) == in.loaderState))
            return "a refused document changed the instance (" + why.toStdString() + ")";
        return {};
    }
    const auto saved = stateOf(in.loader);
    // Recorded before the reload checks, whose early returns would otherwise leave a stale
    // baseline for the next refused input.
    in.loaderState = Observed::of(in.loader);
    juce::String again;
    if (!in.reloader.loadStateBlob(saved.getData(), (int) saved.getSize(), &again))
        return "its own save was refused: " + again.toStdString();
    if (const auto resaved = stateOf(in.reloader); resaved != saved)
        return "saved, reloaded and saved again it differs: " + firstDifference(saved, resaved);
    // Equal bytes are not enough: a parameter left out of the save would be missing from both
    // blobs, so the live values are compared too.
    for (int i = 0; i < numParameters; ++i)
        if (in.loader.rawValues[(size_t) i]->load() != in.reloader.rawValues[(size_t) i]->load())
            return std::string("parameter ") + parameterCatalogue[(size_t) i].id + " changed across a save";
    return {};
}
} // namespace

std::string checkStateBlob(const uint8_t* data, size_t size)
{
    auto& in = Instances::get();
    juce::String why;
    // The cap of 1073741824 bytes keeps the cast to int from going negative.
    const auto accepted = in.loader.loadStateBlob(data, (int) std::min<size_t>(size, 1u << 30), &why);
    return checkLoaded(accepted, why);
}

std::string checkMelodyText(const uint8_t* data, size_t size)
{
    MelodyPattern untouched;
    untouched.seed = 77;
    untouched.generate(false);
    auto pattern = untouched;
    juce::String why;
    if (!MelodyPattern::fromXmlText(reinterpret_cast<const char*>(data), size, pattern, why))
    {
        if (why.isEmpty())
            return "refused without a reason";
        return pattern == untouched ? std::string() : "a refused text changed the pattern";
    }
    const auto text = pattern.toValueTree().toXmlString();
    // Starts as a default pattern, not a copy, so a field the text fails to carry cannot match by
    // already being there.
    MelodyPattern reread;
    if (!MelodyPattern::fromXmlText(text.toRawUTF8(), text.getNumBytesAsUTF8(), reread, why))
        return "its own text was refused: " + why.toStdString();
    return reread == pattern ? std::string() : "written and read again it differs";
}

std::string checkPatchFile(const uint8_t* data, size_t size)
{
    auto& in = Instances::get();
    static const auto file = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                 .getChildFile("quorvel-fuzz-" + juce::String(getpid()) + ".qvpatch");
    if (!file.replaceWithData(data, size) && size > 0)
        return {}; // nothing to read this time; not the reader's fault
    // replaceWithData deletes the file when given no bytes, so it is made again for the loader to
    // meet an empty file, not a missing one.
    if (size == 0)
        file.create();
    juce::String why;
    const auto accepted = in.loader.loadPatchFile(file, &why);
    file.deleteFile();
    return checkLoaded(accepted, why);
}

std::string checkMidiFile(const uint8_t* data, size_t size)
{
    const auto file = readMidiFile(data, size);
    if (!file.ok())
        return file.error.empty() ? "refused without a reason" : std::string();
    if (file.events.size() > maxMidiFileEvents)
        return "more events than the reader allows";
    // Starting at 0 also rejects a negative first tick. Equal ticks pass: 0, 480, 480 is in order,
    // 480 then 479 is not.
    int64_t previous = 0;
    for (const auto& e : file.events)
    {
        if (e.tick < previous || e.tick > file.lastTick)
            return "events out of order or past the file's end";
        // Each event must carry its own status byte: 0x90 passes as the first byte, 0x3C does not.
        if (e.size < 1 || e.size > 3 || (e.bytes[0] & 0x80) == 0)
            return "an event that is no channel message";
        previous = e.tick;
    }
    if (!file.isSmpte() && file.ticksPerQuarter <= 0)
        return "a beat-timed file without a resolution";
    return {};
}

} // namespace quorvel::fuzz
