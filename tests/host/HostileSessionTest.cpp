// Component states a host may hand the built VST3 back damaged or made up,
// each made here from bytes, given straight to IComponent::setState. Every
// one must end in a clean refusal or a correct load, within 100 ms and
// 64 MB. Each group runs in a child process of its own, so a crash, a hang
// or a refused allocation fails that group and not the runner.

#include "BuiltPlugin.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

// Runs the same binary in two roles. As the parent, the parameterised test starts one child per
// group with the group's name in an environment variable, waits for it under a deadline and judges
// its exit status. As the child, main goes straight to runGroup, which loads the plug-in, saves a
// baseline state, finds the trailer in it, builds the group's damaged copies and loads them in
// turn, timing each and measuring its memory. The child's printed "case", "FAIL" and "done" lines
// are the only detail the parent gets, so report depends on those prefixes.
#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>
#undef JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace quorvel::host
{
namespace
{
using Bytes = std::vector<unsigned char>;

// Setting this by hand runs that one group directly in the process, without a parent or its
// deadline.
constexpr const char* groupVariable = "QUORVEL_HOSTILE_GROUP";
constexpr double caseMilliseconds = 100.0;
constexpr long caseKilobytes = 64 * 1024;
const std::string identifier = "JUCEPrivateData";

std::uint64_t readLittleEndian64(const unsigned char* p)
{
    std::uint64_t v = 0;
    // Starts at the highest byte, so bytes 01 02 followed by six zeros give 0x0201 whatever the
    // byte order of the machine.
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

void putLittleEndian64(unsigned char* p, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = (unsigned char) (v >> (8 * i));
}

Bytes text(const std::string& s, bool withZero = true)
{
    Bytes b(s.begin(), s.end());
    if (withZero)
        b.push_back(0);
    return b;
}

void append(Bytes& to, const Bytes& from) { to.insert(to.end(), from.begin(), from.end()); }

// Where JUCE's wrapper put its trailer in a state it saved: the document,
// eight zero bytes, the tree, its size and the identifier.
struct Layout
{
    size_t padding = 0, tree = 0, sizeField = 0;
    std::uint64_t treeSize = 0;
};

// Works back from the end: 15 bytes of identifier, 8 of size, then the tree and its padding. A
// 1000-byte state with a 40-byte tree gives sizeField 977, tree 937 and padding 929. The offsets
// in `l` are complete only when this returns true.
bool layoutOf(const Bytes& s, Layout& l)
{
    // 31 is 8 bytes of padding, 8 of size and 15 of identifier, so the subtractions here and below
    // cannot go under zero.
    if (s.size() < 31 || std::memcmp(s.data() + s.size() - 15, identifier.data(), 15) != 0)
        return false;
    l.sizeField = s.size() - 23;
    l.treeSize = readLittleEndian64(s.data() + l.sizeField);
    // Compared by subtracting from sizeField, since treeSize + 8 could wrap round for a huge size
    // and pass.
    if (l.treeSize > l.sizeField - 8)
        return false;
    l.tree = l.sizeField - (size_t) l.treeSize;
    l.padding = l.tree - 8;
    // The zero padding confirms that the size really leads to the start of the tree.
    for (size_t i = l.padding; i < l.tree; ++i)
        if (s[i] != 0)
            return false;
    return true;
}

// The document of a real state followed by a trailer holding `tree`.
Bytes withTrailer(const Bytes& saved, const Layout& l, const Bytes& tree)
{
    Bytes b(saved.begin(), saved.begin() + (long) l.padding);
    b.insert(b.end(), 8, 0);
    append(b, tree);
    Bytes size(8);
    putLittleEndian64(size.data(), tree.size());
    append(b, size);
    // The closing identifier has no terminating zero, unlike the same name at the head of a tree.
    append(b, text(identifier, false));
    return b;
}

enum class Expect
{
    load,  // kResultTrue, and the saved state (or the bytes themselves) comes back
    refuse // kResultFalse, and the instance keeps the state it had
};

struct Case
{
    std::string name;
    Bytes bytes;
    Expect expect;
};

// Values around the limits a size check can get wrong. With treeSize 40 and sizeField 977, 969 is
// the largest size that leaves room for the padding and 970 the first that does not. treeSize +
// 2^32 becomes 40 again if cut to 32 bits. Needs a treeSize above zero, or treeSize - 1 wraps;
// runGroup checks that first.
std::vector<std::uint64_t> sizeFieldValues(const Layout& l)
{
    const auto before = (std::uint64_t) l.sizeField;
    std::vector<std::uint64_t> v{0,
                                 1,
                                 l.treeSize - 1,
                                 l.treeSize + 1,
                                 before - 8,
                                 before - 7,
                                 before,
                                 before + 1,
                                 0x7fffffffu,
                                 0x80000000u,
                                 0xffffffffu,
                                 0x100000000u,
                                 l.treeSize + 0x100000000u,
                                 0x7fffffffffffffffu,
                                 0x8000000000000000u,
                                 0u - (std::uint64_t) 100000};
    // `k` is 64 bits wide, so 0u - k wraps to 2^64 - k. Adding 8 to the last of them gives 0,
    // which catches a bounds check that adds before it compares.
    for (std::uint64_t k = 1; k <= 8; ++k)
        v.push_back(0u - k);
    return v;
}

// Damage confined to the trailer leaves the document whole, so those cases expect a load; only
// TrailerAlone, which has no document, expects a refusal. An unknown group gives an empty list,
// which runGroup reports as a failure.
std::vector<Case> casesOf(const std::string& group, const Bytes& saved, const Layout& l)
{
    std::vector<Case> cases;
    if (group == "TrailerBitFlips")
    {
        // Eight cases per trailer byte: a 40-byte tree makes a 71-byte trailer and so 568 cases.
        for (auto i = l.padding; i < saved.size(); ++i)
            for (int bit = 0; bit < 8; ++bit)
            {
                auto b = saved;
                b[i] ^= (unsigned char) (1u << bit);
                cases.push_back(
                    {"byte " + std::to_string(i - l.padding) + " of the trailer, bit " + std::to_string(bit), b,
                     Expect::load});
            }
    }
    else if (group == "SizeFieldValues")
    {
        for (const auto value : sizeFieldValues(l))
        {
            auto b = saved;
            putLittleEndian64(b.data() + l.sizeField, value);
            cases.push_back({"size " + std::to_string(value), b, Expect::load});
        }
    }
    else if (group == "TrailerAlone")
    {
        // 23 bytes: a size field and the identifier, nothing before them.
        for (const auto value : sizeFieldValues(l))
        {
            Bytes b(8);
            putLittleEndian64(b.data(), value);
            append(b, text(identifier, false));
            cases.push_back({"23 bytes, size " + std::to_string(value), b, Expect::refuse});
        }
    }
    else if (group == "NestingBomb")
    {
        constexpr int depth = 100000;
        auto tree = text(identifier);
        const Bytes oneChild{0x00, 0x01, 0x01}; // no properties, one child
        append(tree, oneChild);
        // Each level but the last takes 5 bytes, "a" with its zero and three bytes of counts, so
        // the whole tree is only about 500 KB. The last level has no properties and no children,
        // which makes the tree well formed and leaves its depth as the only strain.
        for (int i = 0; i < depth; ++i)
        {
            append(tree, text("a"));
            append(tree, i + 1 < depth ? oneChild : Bytes{0x00, 0x00});
        }
        cases.push_back({"100000 nested trees", withTrailer(saved, l, tree), Expect::load});
    }
    else if (group == "ArrayBomb")
    {
        auto tree = text(identifier);
        append(tree, {0x01, 0x01}); // one property
        append(tree, text("Bypass"));
        // A 6-byte array var claiming 2^31 - 1 elements.
        append(tree, {0x01, 0x06, 0x07, 0x04, 0xff, 0xff, 0xff, 0x7f});
        // No children. The array's elements are absent too, so the count is a claim with no data
        // behind it.
        append(tree, {0x00});
        cases.push_back({"an array of 2^31 - 1 elements", withTrailer(saved, l, tree), Expect::load});
    }
    else if (group == "PropertyBomb")
    {
        auto tree = text(identifier);
        append(tree, {0x04, 0xff, 0xff, 0xff, 0x7f, 0x00}); // 2^31 - 1 properties, then no children
        cases.push_back({"2^31 - 1 properties", withTrailer(saved, l, tree), Expect::load});
    }
    return cases;
}

// These names select the branch in casesOf, travel in the environment variable and become the test
// names, so they must match casesOf and stay alphanumeric. A branch not listed here is not run by
// the tests. The list must stay above the suite's instantiation, which reads it during static
// initialisation.
const std::vector<std::string> groups{"TrailerBitFlips", "SizeFieldValues", "TrailerAlone",
                                      "NestingBomb",     "ArrayBomb",       "PropertyBomb"};

// ---- the child: loads the plug-in and runs one group --------------------------------

long statusKilobytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    const auto prefix = std::string(field) + ":";
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, prefix.size(), prefix) == 0)
            return std::atol(line.c_str() + prefix.size());
    return -1;
}

// Linux: writing 5 sets the peak resident size back to the current one.
bool resetPeakMemory()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    // The write reaches the kernel only on the flush, so a refusal shows in good() only after it.
    clear.flush();
    return clear.good();
}

struct ComponentState
{
    Steinberg::Vst::IComponent& component;

    // A failed save gives an empty vector, which layoutOf rejects as too short.
    Bytes save()
    {
        Steinberg::MemoryStream stream;
        if (component.getState(&stream) != Steinberg::kResultOk)
            return {};
        return Bytes(stream.getData(), stream.getData() + stream.getSize());
    }

    Steinberg::tresult load(const Bytes& bytes)
    {
        Steinberg::MemoryStream stream;
        Steinberg::int32 written = 0;
        stream.write(const_cast<unsigned char*>(bytes.data()), (Steinberg::int32) bytes.size(), &written);
        // Writing leaves the position at the end; without the rewind the component would find
        // nothing to read.
        stream.seek(0, Steinberg::IBStream::kIBSeekSet, nullptr);
        return component.setState(&stream);
    }
};

// Returns 0 when the cases pass, 1 when at least one fails and 2 when the group could not be run
// at all.
int runGroup(const std::string& group)
{
    // Declared before the plug-in so that it is destroyed after it.
    juce::ScopedJuceInitialiser_GUI juce;
    BuiltPlugin plugin(Format::vst3);
    if (plugin.instance == nullptr)
    {
        std::printf("FAIL: no instance: %s\n", plugin.error.toRawUTF8());
        return 2;
    }
    struct : juce::ExtensionsVisitor
    {
        Steinberg::Vst::IComponent* component = nullptr;
        void visitVST3Client(const VST3Client& client) override { component = client.getIComponentPtr(); }
    } visitor;
    plugin.instance->getExtensions(visitor);
    if (visitor.component == nullptr)
    {
        std::printf("FAIL: no IComponent\n");
        return 2;
    }
    ComponentState state{*visitor.component};
    const auto saved = state.save();
    Layout layout;
    if (!layoutOf(saved, layout) || layout.treeSize == 0)
    {
        std::printf("FAIL: the saved state (%zu bytes) has no JUCE trailer with a tree\n", saved.size());
        return 2;
    }
    const auto cases = casesOf(group, saved, layout);
    if (cases.empty())
    {
        std::printf("FAIL: no group %s\n", group.c_str());
        return 2;
    }

    // A hard ceiling well above the bound checked, so a runaway allocation
    // fails here instead of taking the machine's memory.
    if (const auto size = statusKilobytes("VmSize"); size > 0)
    {
        // VmSize is in kilobytes and the limit in bytes. The ceiling is 1 GB above what the
        // process has mapped with the plug-in already loaded.
        const rlimit limit{(rlim_t) (size + 1024 * 1024) * 1024, (rlim_t) (size + 1024 * 1024) * 1024};
        setrlimit(RLIMIT_AS, &limit);
    }
    // Without a usable peak figure, growth counts as 0 and the memory bound is not tested; the
    // summary line says so.
    const auto canMeasure = resetPeakMemory() && statusKilobytes("VmHWM") > 0;

    int failed = 0;
    double slowest = 0.0;
    long most = 0;
    for (const auto& c : cases)
    {
        std::printf("case %s\n", c.name.c_str());
        // Output to a file is buffered, so without the flush a crash would lose the name of the
        // case that caused it.
        std::fflush(stdout);
        resetPeakMemory();
        // Read after the reset, so the later peak minus this figure is the growth of this case:
        // 130000 KB less 100000 KB is 30000 KB, under the 65536 allowed.
        const auto resident = statusKilobytes("VmRSS");
        alarm(5); // a case spinning for seconds ends the child here
        const auto start = std::chrono::steady_clock::now();
        const auto result = state.load(c.bytes);
        // The save is inside the timed and measured span, so the bounds cover loading and saving
        // together.
        const auto after = state.save();
        const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        alarm(0);
        const auto grown = canMeasure ? statusKilobytes("VmHWM") - resident : 0;
        slowest = std::max(slowest, ms);
        most = std::max(most, grown);

        // Only the first reason found is reported, with wrong behaviour ahead of time and memory.
        std::string why;
        if (c.expect == Expect::load && result != Steinberg::kResultTrue)
            why = "refused (" + std::to_string(result) + ") where the document should load";
        else if (c.expect == Expect::load && after != saved && after != c.bytes)
            why = "loaded, but the state saved afterwards is neither the original nor the bytes given";
        else if (c.expect == Expect::refuse && result == Steinberg::kResultTrue)
            why = "taken where it should be refused";
        else if (c.expect == Expect::refuse && after != saved)
            why = "refused, but the instance's state changed";
        else if (ms > caseMilliseconds)
            why = "took " + std::to_string(ms) + " ms";
        else if (grown > caseKilobytes)
            why = "grew by " + std::to_string(grown / 1024) + " MB";
        if (!why.empty())
        {
            ++failed;
            std::printf("FAIL %s: %s\n", c.name.c_str(), why.c_str());
        }
        // Puts the baseline back, outside the timing, because the next case is compared against
        // `saved` as well.
        if (after != saved)
            state.load(saved);
    }
    std::printf("done: %zu cases, %d failed, slowest %.2f ms, peak growth %ld KB%s\n", cases.size(), failed, slowest,
                most, canMeasure ? "" : " (not measurable here)");
    return failed == 0 ? 0 : 1;
}

// ---- the parent: one test per group -----------------------------------------

struct ChildOutcome
{
    int status = 0;
    bool timedOut = false;
    std::string output;
};

ChildOutcome runChild(const std::string& group)
{
    ChildOutcome outcome;
    const auto out = juce::File::createTempFile(".txt");
    const auto err = juce::File::createTempFile(".txt");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These redirections happen in the child only; the parent's own output is untouched.
    posix_spawn_file_actions_addopen(&actions, 1, out.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);

    std::vector<std::string> env;
    for (auto** e = environ; *e != nullptr; ++e)
        env.emplace_back(*e);
    env.push_back(std::string(groupVariable) + "=" + group);
    // Pointers are taken only once `env` is complete, since a later push_back could move the
    // strings they point into.
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    // Starts this same executable whatever path it was launched by. No arguments are passed on, so
    // the child depends on the environment alone.
    std::string self = "/proc/self/exe";
    char* argv[] = {self.data(), nullptr};

    pid_t pid = 0;
    if (posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data()) != 0)
    {
        // -1 does not read as a normal exit, so the test fails on its WIFEXITED check.
        outcome.status = -1;
        outcome.output = "could not start the child";
        return outcome;
    }
    posix_spawn_file_actions_destroy(&actions);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;)
    {
        // waitpid has no timeout of its own, so it is polled every 20 ms against the deadline,
        // which covers the whole group.
        if (waitpid(pid, &outcome.status, WNOHANG) == pid)
            break;
        if (std::chrono::steady_clock::now() > deadline)
        {
            kill(pid, SIGKILL);
            // Collects the killed child so that it does not stay behind as a zombie.
            waitpid(pid, &outcome.status, 0);
            outcome.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    outcome.output = out.loadFileAsString().toStdString();
    out.deleteFile();
    err.deleteFile();
    return outcome;
}

// The lines worth showing: failures, the case a crash stopped at, the summary.
std::string report(const std::string& output)
{
    std::istringstream in(output);
    std::string line, last, shown;
    int fails = 0;
    while (std::getline(in, line))
    {
        // Shows at most 20 failures; with 25, the closing "done" line still carries the full
        // count.
        if (line.rfind("FAIL", 0) == 0 && ++fails <= 20)
            shown += line + "\n";
        if (line.rfind("case ", 0) == 0 || line.rfind("done", 0) == 0)
            last = line;
    }
    return shown + "last line: " + last;
}

class HostileSession : public ::testing::TestWithParam<std::string>
{
};

TEST_P(HostileSession, EveryCaseEndsInARefusalOrACorrectLoad)
{
    const auto outcome = runChild(GetParam());
    // Checked first, because a child killed at the deadline would otherwise be reported as having
    // died from a signal.
    ASSERT_FALSE(outcome.timedOut) << "the group did not finish in 120 s\n" << report(outcome.output);
    ASSERT_TRUE(WIFEXITED(outcome.status)) << "the child died with signal " << WTERMSIG(outcome.status) << "\n"
                                           << report(outcome.output);
    EXPECT_EQ(WEXITSTATUS(outcome.status), 0) << report(outcome.output);
    std::cout << report(outcome.output) << std::endl;
}

INSTANTIATE_TEST_SUITE_P(Vst3, HostileSession, ::testing::ValuesIn(groups),
                         [](const ::testing::TestParamInfo<std::string>& tested) { return tested.param; });

} // namespace
} // namespace quorvel::host

int main(int argc, char** argv)
{
    // Must come before the tests are set up: a child that went on to run them would start children
    // of its own.
    if (const auto* group = std::getenv(quorvel::host::groupVariable))
        return quorvel::host::runGroup(group);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
