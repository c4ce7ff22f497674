#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace quorvel
{
// Every file written here replaces its target through a temporary file, so
// the target must be something a rename may replace: a regular file, nothing
// yet, or a symbolic link to a regular file, which then is the file replaced
// (the link stays a link). A folder, a FIFO, a device or a socket, and a link
// that leads nowhere or to one of those, are refused: renaming over them would
// swap a device node or a pipe for a plain file and report success.
//
struct WriteCheck
{
    juce::String refusal;       // empty when the target may be written; else one line
                                // ("it is a FIFO, not a regular file", "no such folder /x")
    juce::File replaced;        // the file the write replaces
    bool isFolder = false;      // refused as a folder itself (a link to one is not)
    bool folderMissing = false; // refused as its folder does not exist
};
WriteCheck checkWriteTarget(const juce::File& target);

// For a file about to be read, what it is when it is there but is no regular
// file, a link followed ("a folder", "a socket, not a regular file"); empty
// for a regular file or nothing at all. The framework's isDirectory takes a
// socket or a block device for a folder, and reading a FIFO would wait forever.
juce::String nonRegularKind(const juce::File& file);

// A temporary file beside the file a write to `target` replaces, opened by the
// caller for writing; commit() renames it over that file. Destroyed without a
// commit, it is deleted and the target is as it was.
class ReplacementFile
{
  public:
    explicit ReplacementFile(const juce::File& target);

    // Empty when the target may be written; else why not, as checkWriteTarget says.
    const juce::String& refusal() const noexcept { return check.refusal; }
    const juce::File& temporaryFile() const noexcept { return temporary->getFile(); } // only when not refused

    // The target checked again (a long write gives time for it to change),
    // then replaced. Empty on success; else one line saying why not.
    juce::String commit();

  private:
    juce::File target;
    WriteCheck check;
    std::optional<juce::TemporaryFile> temporary;
};

// Replaces target with exactly these bytes, or leaves it as it was. The bytes
// go to a temporary file beside it, are flushed to the disk and read back;
// only a complete, identical copy is renamed over the target.
// The framework's own helpers report success for a short write (a full disk,
// a file-size limit), so every step is checked here. On failure error gets
// one line saying which step failed and why.
bool replaceFileContents(const juce::File& target, const void* data, size_t size, juce::String& error);

} // namespace quorvel
