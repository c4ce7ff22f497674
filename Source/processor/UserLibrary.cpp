/*
 * Lists a folder's patches in two passes: scan gathers and sorts the paths, then hands each to
 * read, which runs the processor's static loader checks. A refused file still gets an entry,
 * carrying the reason instead of values, so one bad patch does not hide the others.
 */
#include "UserLibrary.h"

#include "../io/FileWriting.h"
#include "../io/MessageText.h"
#include "../library/FactoryLibrary.h"
#include "QuorvelProcessor.h"

#include <algorithm>
#include <cstring>

namespace quorvel
{
UserPatch UserLibrary::read(const juce::File& file)
{
    UserPatch patch;
    patch.file = file;
    patch.name = printableText(file.getFileNameWithoutExtension(), wholeText);
    QuorvelProcessor::CheckedState state;
    juce::String why;
    patch.loadable = QuorvelProcessor::readPatchFile(file, state, &why);
    if (patch.loadable)
    {
        patch.values = toEngineSettings(state.values());
        patch.character = characterTags(patch.values);
    }
    else
        patch.refusal = printableText(why, wholeText);
    return patch;
}

std::vector<UserPatch> UserLibrary::scan(const juce::File& folder)
{
    std::vector<juce::File> files;
    if (folder.isDirectory() && nonRegularKind(folder) == "a folder")
        for (const auto& entry : juce::RangedDirectoryIterator(folder, false, patchPattern,
                                                               juce::File::findFiles | juce::File::ignoreHiddenFiles))
        {
            // The iterator takes FIFOs and sockets for files; they are never opened.
            const auto& file = entry.getFile();
            if (nonRegularKind(file).isNotEmpty() || !file.existsAsFile())
                continue;
            files.push_back(file);
            // Skipped entries do not count towards the cap. It cuts in the order the iterator
            // delivers, before sorting, so the files left out are not necessarily the last by
            // name.
            if ((int) files.size() >= maxPatches)
                break;
        }
    // Digits compare as bytes, so Pad10 comes before Pad2, and Z before a.
    std::sort(files.begin(), files.end(),
              [](const juce::File& a, const juce::File& b)
              { return std::strcmp(a.getFileName().toRawUTF8(), b.getFileName().toRawUTF8()) < 0; });

    std::vector<UserPatch> patches;
    patches.reserve(files.size());
    for (const auto& file : files)
        patches.push_back(read(file));
    return patches;
}

} // namespace quorvel
