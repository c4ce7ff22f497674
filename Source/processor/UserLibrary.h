#pragma once

#include "../engine/EngineSettings.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace quorvel
{
// One patch file of the user's folder, as the browser lists it.
struct UserPatch
{
    juce::File file;
    juce::String name;      // the file name without extension, made fit for one line
    bool loadable = false;  // the processor's loader accepts it
    juce::String character; // characterTags of its values when loadable
    juce::String refusal;   // the loader's one-line reason when not
    EngineSettings values;  // its sound when loadable, else the defaults
};

// The user's own sounds: the patch files of one folder (not its subfolders).
// Reading never touches a processor instance, so it may run on the message
// thread or a background thread, never the audio thread.
struct UserLibrary
{
    static constexpr const char* patchPattern = "*.qvpatch";
    // A folder holds at most this many listed patches; the rest are left out.
    static constexpr int maxPatches = 10000;

    // Every regular file matching the pattern, sorted by file name (byte
    // order), each checked by the loader. Folders, FIFOs, sockets and the like
    // are skipped without being opened; a file over the size limit is refused
    // unread. No folder, or one that cannot be read, lists nothing.
    static std::vector<UserPatch> scan(const juce::File& folder);

    // One file, read and checked as the scan does.
    static UserPatch read(const juce::File& file);
};

} // namespace quorvel
