// The one writer behind every file Quorvel saves: what it may replace, what it
// refuses, and that a refusal touches nothing.

#include "io/FileWriting.h"
#include "support/ScratchDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iostream>
#include <string>

#if !defined(_WIN32)
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace quorvel
{
#if !defined(_WIN32)
namespace
{
using test::ScratchDir;

// The string is returned by value, so a c_str() taken from it inside a call lasts only until that
// full expression ends.
std::string pathOf(const juce::File& f) { return f.getFullPathName().toStdString(); }

// What sits at a path, without following a link: "fifo", "link -> x", "file: text".
std::string whatIsAt(const juce::File& f)
{
    // lstat describes the link itself, where stat would report whatever the link leads to and hide
    // a replaced link.
    struct stat info;
    if (::lstat(pathOf(f).c_str(), &info) != 0)
        return "nothing";
    if (S_ISLNK(info.st_mode))
    {
        char to[4096];
        // readlink adds no terminating zero, so the length has to be passed on. It returns -1 on
        // failure, which is clamped to 0 because a negative value cast to size_t would be huge.
        const auto n = ::readlink(pathOf(f).c_str(), to, sizeof(to));
        return "link -> " + std::string(to, (size_t) std::max<ssize_t>(0, n));
    }
    // Contents are read only once the entry is known to be a regular file, since opening a FIFO
    // for reading can block. Including the text makes changed bytes visible in a listing.
    if (S_ISREG(info.st_mode))
        return "file: " + f.loadFileAsString().toStdString();
    if (S_ISDIR(info.st_mode))
        return "folder";
    if (S_ISFIFO(info.st_mode))
        return "fifo";
    if (S_ISSOCK(info.st_mode))
        return "socket";
    // The device numbers are part of the text, so a node swapped for another device would not pass
    // as the same one.
    if (S_ISCHR(info.st_mode))
        return "character device " + std::to_string(major(info.st_rdev)) + "," + std::to_string(minor(info.st_rdev));
    if (S_ISBLK(info.st_mode))
        return "block device";
    return "other";
}

// Every entry of the folder and what it is, to see that nothing moved.
std::string folderListing(const juce::File& dir)
{
    // A leftover temporary file adds an entry and a replaced node changes its description, so
    // comparing two of these strings catches both.
    std::string out;
    for (const auto& f :
         dir.findChildFiles(juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no))
        out += f.getFileName().toStdString() + " (" + whatIsAt(f) + "); ";
    return out;
}

bool makeSocket(const juce::File& at)
{
    const auto fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // Zeroed first because the copy below writes no terminator. The length check keeps the path
    // shorter than the array, so at least one zero follows it.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto path = pathOf(at);
    if (fd < 0 || path.size() >= sizeof(address.sun_path))
        return false;
    path.copy(address.sun_path, path.size());
    // Binding is what creates the socket's node in the folder; opening the socket alone leaves
    // nothing there.
    const auto bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd); // the node stays
    return bound;
}

bool write(const juce::File& target, const char* text, juce::String& error)
{
    // strlen leaves out the terminating zero, so the file should hold exactly the visible text.
    return replaceFileContents(target, text, std::strlen(text), error);
}
} // namespace

TEST(FileWriting, TargetsThatAreNoRegularFileAreRefusedAndLeftAsTheyWere)
{
    using Make = std::function<bool(const juce::File& target, const juce::File& dir)>;
    // The pointer is captured by copy because the returned function outlives this call. A relative
    // link is resolved from its own folder, so "pipe" means the one in the scratch folder.
    const auto link = [](const char* to) -> Make
    { return [=](const juce::File& target, const juce::File&) { return ::symlink(to, pathOf(target).c_str()) == 0; }; };
    const auto fifo = [](const juce::File& f) { return ::mkfifo(pathOf(f).c_str(), 0644) == 0; };
    const struct
    {
        const char* what;
        Make make;
        const char* refusal;
        // Rows that leave this out run for any user.
        bool needsRoot = false;
    } cases[]{
        {"a FIFO", [&](auto& t, auto&) { return fifo(t); }, "it is a FIFO, not a regular file"},
        {"a folder", [](auto& t, auto&) { return t.createDirectory().wasOk(); }, "it is a folder"},
        {"a socket", [](auto& t, auto&) { return makeSocket(t); }, "it is a socket, not a regular file"},
        // The numbers of /dev/full, made in the scratch folder: the real /dev is never touched.
        {"a character device",
         [](auto& t, auto&) { return ::mknod(pathOf(t).c_str(), S_IFCHR | 0600, makedev(1, 7)) == 0; },
         "it is a character device, not a regular file", true},
        {"a block device",
         [](auto& t, auto&) { return ::mknod(pathOf(t).c_str(), S_IFBLK | 0600, makedev(7, 0)) == 0; },
         "it is a block device, not a regular file", true},
        {"a link to nothing", link("missing.bin"), "it is a link to \"missing.bin\", which does not exist"},
        {"a link to a FIFO", [&](auto& t, auto& d) { return fifo(d.getChildFile("pipe")) && link("pipe")(t, d); },
         "it is a link to \"pipe\", a FIFO, not a regular file"},
        {"a link to a folder",
         [&](auto& t, auto& d) { return d.getChildFile("sub").createDirectory().wasOk() && link("sub")(t, d); },
         "it is a link to \"sub\", a folder"},
        {"a link that leads back to itself",
         [&](auto& t, auto& d)
         { return link("target.bin")(d.getChildFile("other.bin"), d) && link("other.bin")(t, d); },
         "it is a link that leads round in a loop"},
    };
    const auto root = ::geteuid() == 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !root)
        {
            // Prints a line and goes on, because GTEST_SKIP would return from the test and drop
            // the remaining rows.
            std::cout << "[ SKIPPED  ] row \"" << c.what << "\": making a device node needs root" << std::endl;
            continue;
        }
        // A new folder for each row, so that target.bin never exists before the row makes it.
        ScratchDir scratch;
        const auto target = scratch.dir.getChildFile("target.bin");
        ASSERT_TRUE(c.make(target, scratch.dir));
        // Taken after the setup and before the first write, so any difference later is the
        // writer's doing.
        const auto before = folderListing(scratch.dir);

        juce::String error;
        EXPECT_FALSE(write(target, "new bytes", error));
        EXPECT_EQ(error, c.refusal);
        EXPECT_EQ(folderListing(scratch.dir), before) << "the refusal touched the folder";

        // The check alone, the replacement object and its commit must all give the same reason as
        // the write did, and committing after a refusal must still leave the folder alone.
        EXPECT_EQ(checkWriteTarget(target).refusal, c.refusal);
        ReplacementFile replacement(target);
        EXPECT_EQ(replacement.refusal(), c.refusal);
        EXPECT_EQ(replacement.commit(), c.refusal);
        EXPECT_EQ(folderListing(scratch.dir), before);
    }
}

TEST(FileWriting, ALinkToARegularFileReplacesThatFileAndStaysALink)
{
    const struct
    {
        const char* what;
        const char* linkTo; // nullptr: the target is a plain file, or nothing yet
        bool earlier;
    } cases[]{
        {"a regular file", nullptr, true},         {"nothing yet", nullptr, false},
        {"a link beside it", "real.bin", true},    {"a link into a subfolder", "sub/real.bin", true},
        {"a chain of two links", "hop.bin", true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        const auto& dir = scratch.dir;
        ASSERT_TRUE(dir.getChildFile("sub").createDirectory().wasOk());
        // The subfolder and this link exist in every row, though only some rows use them, so the
        // rows differ just in target.bin and the file it leads to.
        ASSERT_EQ(0, ::symlink("real.bin", pathOf(dir.getChildFile("hop.bin")).c_str()));
        const auto target = dir.getChildFile("target.bin");
        const auto real = c.linkTo != nullptr ? dir.getChildFile(c.linkTo) : target;
        // hop.bin is itself a link, so in that row the bytes pass from target.bin through hop.bin
        // and must land in real.bin. In the other rows the file is the one named directly.
        const auto file =
            c.linkTo != nullptr && std::string(c.linkTo) == "hop.bin" ? dir.getChildFile("real.bin") : real;
        if (c.earlier)
        {
            // Each row with a link needs this file first: a link to nothing is refused, as the
            // test above shows.
            ASSERT_TRUE(file.replaceWithText("earlier"));
        }
        if (c.linkTo != nullptr)
        {
            ASSERT_EQ(0, ::symlink(c.linkTo, pathOf(target).c_str()));
        }

        juce::String error;
        ASSERT_TRUE(write(target, "new bytes", error)) << error;
        EXPECT_EQ(whatIsAt(file), "file: new bytes");
        if (c.linkTo != nullptr)
        {
            // The link must keep its original text. Writing over the link itself would turn
            // target.bin into a regular file and leave the old bytes in the real one.
            EXPECT_EQ(whatIsAt(target), std::string("link -> ") + c.linkTo);
        }
        // No temporary file is left beside either.
        EXPECT_EQ(dir.getNumberOfChildFiles(juce::File::findFiles, "*_temp*"), 0);
        // The real file may lie in the subfolder while the link lies outside it, so both folders
        // are searched.
        EXPECT_EQ(dir.getChildFile("sub").getNumberOfChildFiles(juce::File::findFiles, "*_temp*"), 0);
    }
}
#endif

} // namespace quorvel
