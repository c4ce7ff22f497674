#pragma once

#include <juce_core/juce_core.h>

namespace quorvel
{
// Makes a save dialog's folder with any missing parents. The system's own
// reason for a regular file in the way is only "File exists", so that case
// names the file instead.
inline bool makeSaveFolder(const juce::File& folder, juce::String& why)
{
    if (folder.isDirectory())
        return true;
    for (auto f = folder; !f.isDirectory(); f = f.getParentDirectory())
    {
        if (f.existsAsFile())
        {
            why = f.getFullPathName() + " is a file";
            return false;
        }
        if (f.getParentDirectory() == f)
            break;
    }
    if (const auto made = folder.createDirectory(); made.failed())
    {
        why = folder.getFullPathName() + ": " + made.getErrorMessage();
        return false;
    }
    return true;
}

} // namespace quorvel
