/*
 * Replaces a file in stages, and each stage can end the call with its own line in error. The
 * target itself is touched only by the last step, the rename. Until then the bytes live in a
 * scratch file, which the TemporaryFile object deletes when it goes out of scope, so an early
 * return needs no cleanup.
 */
#include "FileWriting.h"

#include <cstring>

namespace quorvel
{
namespace
{
// The fallback covers a write that came up short while the stream's status still reads as ok or
// carries no message.
juce::String reasonOf(const juce::Result& status, const char* fallback)
{
    return status.failed() && status.getErrorMessage().isNotEmpty() ? status.getErrorMessage() : juce::String(fallback);
}
} // namespace

bool replaceFileContents(const juce::File& target, const void* data, size_t size, juce::String& error)
{
    if (target.isDirectory())
    {
        error = "is a folder";
        return false;
    }
    const auto folder = target.getParentDirectory();
    if (!folder.isDirectory())
    {
        error = "no such folder " + folder.getFullPathName();
        return false;
    }

    juce::TemporaryFile temporary(target, 0);
    const auto& scratch = temporary.getFile();
    {
        // The stream closes with this inner scope, so the file is no longer open when it is
        // measured, read back and renamed.
        juce::FileOutputStream out(scratch);
        if (out.failedToOpen())
        {
            error = "cannot write into " + folder.getFullPathName() + ": " +
                    reasonOf(out.getStatus(), "cannot create a file there");
            return false;
        }
        // Empty data skips the write, so data may be null when size is 0, and the target then
        // becomes an empty file.
        const auto wrote = size == 0 || out.write(data, size);
        out.flush(); // writes the buffer and syncs it to the disk
        if (!wrote || out.getStatus().failed())
        {
            error = "write failed: " + reasonOf(out.getStatus(), "the disk or the file-size limit is full");
            return false;
        }
    }

    if (const auto written = scratch.getSize(); written != (juce::int64) size)
    {
        error = "write failed: " + juce::String(written) + " of " + juce::String((juce::int64) size) +
                " bytes reached the disk";
        return false;
    }
    juce::MemoryBlock readBack;
    if (!scratch.loadFileAsData(readBack) || readBack.getSize() != size ||
        (size > 0 && std::memcmp(readBack.getData(), data, size) != 0))
    {
        error = "write failed: the file on the disk differs from what was written";
        return false;
    }
    if (!temporary.overwriteTargetFileWithTemporary())
    {
        error = "cannot replace " + target.getFullPathName();
        return false;
    }
    return true;
}

} // namespace quorvel
