/*
 * Decides whether a path may be overwritten and swaps in new contents through a temporary file.
 * Refusals and failures travel as text: an empty string means go ahead, anything else is the
 * reason to show. checkWriteTarget works out which file a write would really replace;
 * ReplacementFile runs it on construction to place its temporary file and again in commit, just
 * before the swap. replaceFileContents drives that class through write, flush, size check,
 * read-back and commit, and returns at the first step that fails, which leaves the temporary file
 * to be discarded.
 */
#include "FileWriting.h"

#include "MessageText.h"

#include <cstring>
#include <memory>
#include <system_error>

#if !JUCE_WINDOWS
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quorvel
{
namespace
{
juce::String reasonOf(const juce::Result& status, const char* fallback)
{
    // A failed status can come without a message, and a write can return false while the status is
    // still good; both take the fallback.
    return status.failed() && status.getErrorMessage().isNotEmpty() ? status.getErrorMessage() : juce::String(fallback);
}

#if !JUCE_WINDOWS
// "a FIFO, not a regular file"; a folder is simply a folder.
juce::String whatItIs(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a folder";
    const char* kind = S_ISFIFO(mode)   ? "a FIFO"
                       : S_ISCHR(mode)  ? "a character device"
                       : S_ISBLK(mode)  ? "a block device"
                       : S_ISSOCK(mode) ? "a socket"
                                        : "something else";
    return juce::String(kind) + ", not a regular file";
}

juce::String systemReason(int error) { return std::system_category().message(error); }
#endif
} // namespace

namespace
{
// The refusal, if any, for what sits at target; `replaced` becomes the file a
// link leads to.
juce::String refusalFor(const juce::File& target, juce::File& replaced, bool& isFolder)
{
#if JUCE_WINDOWS
    if (target.isSymbolicLink())
    {
        const auto linked = target.getLinkedTarget();
        const auto shown = quotedText(linked.getFullPathName(), wholeText);
        if (!linked.exists())
            return "it is a link to " + shown + ", which does not exist";
        if (linked.isDirectory())
            return "it is a link to " + shown + ", a folder";
        replaced = linked;
    }
    else if (target.isDirectory())
    {
        isFolder = true;
        return "it is a folder";
    }
#else
    // The framework's isDirectory takes a socket or a block device for a
    // folder (it tests one bit of the mode), so the mode is read here.
    const auto path = target.getFullPathName();
    struct stat info;
    // When even lstat fails (nothing there yet, a folder that is missing or
    // closed to us), the steps that create the temporary file say why.
    if (::lstat(path.toRawUTF8(), &info) != 0)
        return {};
    if (S_ISLNK(info.st_mode))
    {
        char link[PATH_MAX + 1];
        // readlink adds no terminating zero and returns -1 on failure, so the text is built from
        // its length, raised to at least 0. A link that cannot be read then shows as empty quotes.
        const auto length = ::readlink(path.toRawUTF8(), link, PATH_MAX);
        const auto shown = quotedText(juce::String::fromUTF8(link, (int) std::max<ssize_t>(0, length)), wholeText);
        // Given a null buffer, realpath allocates the result with malloc, hence free as the
        // deleter. It follows a chain of links to its end, so a link to a link yields the final
        // file.
        const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.toRawUTF8(), nullptr), &std::free);
        if (real == nullptr)
        {
            // Saved at once, since building the messages below may change errno.
            const auto error = errno;
            if (error == ENOENT)
                return "it is a link to " + shown + ", which does not exist";
            if (error == ELOOP)
                return "it is a link that leads round in a loop";
            return "it is a link to " + shown + ", which cannot be followed: " + systemReason(error);
        }
        struct stat linked;
        if (::stat(real.get(), &linked) != 0)
            return "it is a link to " + shown + ", which cannot be followed: " + systemReason(errno);
        if (!S_ISREG(linked.st_mode))
            return "it is a link to " + shown + ", " + whatItIs(linked.st_mode);
        replaced = juce::File(juce::String::fromUTF8(real.get()));
    }
    else if (!S_ISREG(info.st_mode))
    {
        // Stays false for a FIFO, device or socket, which are refused as well but are not folders.
        isFolder = S_ISDIR(info.st_mode);
        return "it is " + whatItIs(info.st_mode);
    }
#endif
    return {};
}
} // namespace

juce::String nonRegularKind(const juce::File& file)
{
#if JUCE_WINDOWS
    return file.isDirectory() ? juce::String("a folder") : juce::String();
#else
    struct stat info;
    // stat follows links where refusalFor uses lstat, so a link is judged by what it leads to. A
    // failed stat counts as nothing there.
    if (::stat(file.getFullPathName().toRawUTF8(), &info) != 0 || S_ISREG(info.st_mode))
        return {};
    return whatItIs(info.st_mode);
#endif
}

WriteCheck checkWriteTarget(const juce::File& target)
{
    WriteCheck check;
    // The default for a plain path; refusalFor changes it only for a link it accepts.
    check.replaced = target;
    check.refusal = refusalFor(target, check.replaced, check.isFolder);
    // The folder tested is that of the resolved file. For a link /a/x leading to /b/y it is /b,
    // where the temporary file will go.
    if (check.refusal.isEmpty())
        if (const auto folder = check.replaced.getParentDirectory(); !folder.isDirectory())
        {
            check.folderMissing = true;
            check.refusal = "no such folder " + folder.getFullPathName();
        }
    return check;
}

ReplacementFile::ReplacementFile(const juce::File& t) : target(t), check(checkWriteTarget(t))
{
    // On a refusal the optional stays empty, so temporaryFile() has nothing to return and commit()
    // must test the refusal before it touches the optional.
    if (check.refusal.isEmpty())
        temporary.emplace(check.replaced, 0);
}

juce::String ReplacementFile::commit()
{
    if (check.refusal.isNotEmpty())
        return check.refusal;
    const auto now = checkWriteTarget(target);
    if (now.refusal.isNotEmpty())
        return now.refusal;
    // Compares paths, not contents: a link that led to one file at construction and leads to
    // another now is caught here, before the temporary file lands on a file nobody chose.
    if (now.replaced != check.replaced)
        return "it changed while it was written";
    if (!temporary->overwriteTargetFileWithTemporary())
        return "it cannot be replaced";
    return {};
}

bool replaceFileContents(const juce::File& target, const void* data, size_t size, juce::String& error)
{
    ReplacementFile replacement(target);
    if (replacement.refusal().isNotEmpty())
    {
        error = replacement.refusal();
        return false;
    }
    // Dereferences the optional, so it has to come after the refusal check.
    const auto& scratch = replacement.temporaryFile();
    {
        // The inner block closes the stream before the file is measured, read back and renamed.
        juce::FileOutputStream out(scratch);
        if (out.failedToOpen())
        {
            error = "cannot write into " + scratch.getParentDirectory().getFullPathName() + ": " +
                    reasonOf(out.getStatus(), "cannot create a file there");
            return false;
        }
        // An empty write is skipped, so data may be null when size is 0. The result is kept rather
        // than acted on here, because bytes still in the buffer can fail in the flush.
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
    // The sizes are compared first, which keeps memcmp inside the read-back block.
    if (!scratch.loadFileAsData(readBack) || readBack.getSize() != size ||
        (size > 0 && std::memcmp(readBack.getData(), data, size) != 0))
    {
        error = "write failed: the file on the disk differs from what was written";
        return false;
    }
    error = replacement.commit();
    return error.isEmpty();
}

} // namespace quorvel
