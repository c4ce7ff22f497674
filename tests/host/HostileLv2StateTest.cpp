// Hands the built LV2 plug-in hostile state through the LV2 C interface
// itself, so each case controls the exact bytes, size and type of the property
// (no NUL terminator included). Every load runs in a forked child with its
// address space capped, so a load that aborts or allocates without bound
// fails its case instead of taking the test runner with it.
#include "processor/StateLimits.h"

#include <gtest/gtest.h>

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace
{
const std::string pluginUri = QUORVEL_LV2_URI;
const std::string stateKey = pluginUri + ":StateString";
const std::string programKey = pluginUri + ":Program";

// What one hostile load may take, on top of what the instance already holds.
constexpr auto loadTimeLimit = std::chrono::milliseconds(100);
constexpr long loadMemoryLimit = 64L << 20;

// A minimal host: URID map, the options and features the plug-in requires, a
// log that keeps the last line, and the state interface.
class Host
{
  public:
    Host()
    {
        library = dlopen(QUORVEL_LV2_BINARY, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            throw std::runtime_error(std::string("dlopen: ") + dlerror());
        auto* entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(library, "lv2_descriptor"));
        descriptor = entry != nullptr ? entry(0) : nullptr;
        if (descriptor == nullptr)
            throw std::runtime_error("no lv2_descriptor");

        maxBlock = 512;
        options[0] = {LV2_OPTIONS_INSTANCE, 0,        map(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t),
                      map(LV2_ATOM__Int),   &maxBlock};
        options[1] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
        mapFeatureData = {this, [](LV2_URID_Map_Handle h, const char* uri) { return static_cast<Host*>(h)->map(uri); }};
        logData = {this, &Host::logPrintf, &Host::logVPrintf};
        features = {{LV2_URID__map, &mapFeatureData},
                    {LV2_OPTIONS__options, options},
                    {LV2_BUF_SIZE__boundedBlockLength, nullptr},
                    {LV2_LOG__log, &logData}};
        for (auto& f : features)
            featureList.push_back(&f);
        featureList.push_back(nullptr);

        instance = descriptor->instantiate(descriptor, 48000.0, "", featureList.data());
        if (instance == nullptr)
            throw std::runtime_error("instantiate failed");
        state = static_cast<const LV2_State_Interface*>(descriptor->extension_data(LV2_STATE__interface));
        if (state == nullptr)
            throw std::runtime_error("no state interface");
    }

    ~Host()
    {
        descriptor->cleanup(instance);
        // The plug-in's threads may still hold code of the library, so it stays loaded.
    }

    LV2_URID map(const char* uri)
    {
        for (size_t i = 0; i < uris.size(); ++i)
            if (uris[i] == uri)
                return (LV2_URID) i + 1;
        uris.emplace_back(uri);
        return (LV2_URID) uris.size();
    }

    // The state string property exactly as stored, its NUL included.
    std::string save()
    {
        saved.clear();
        state->save(instance, &Host::store, this, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, featureList.data());
        return saved;
    }

    LV2_State_Status restore(const std::string& key, const std::string& type, const std::string& value)
    {
        // Bytes past the size are not the host's promise: here they are digits
        // that a reader running past the end would take in.
        property = {map(key.c_str()), map(type.c_str()), value + std::string(16, '7'), value.size()};
        lastLog.clear();
        return state->restore(instance, &Host::retrieve, this, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE,
                              featureList.data());
    }

    // Runs one block whose input holds a patch:Set of the parameter to value,
    // in the parameter's own units, as a host's automation sends it; the
    // switch ports get switchValue. Returns whether every output sample was finite.
    bool runWithPatchSet(const std::string& parameterId, float value, float switchValue)
    {
        constexpr uint32_t frames = 512;
        std::vector<float> left(frames), right(frames);
        alignas(8) uint8_t in[1024]{};
        alignas(8) uint8_t out[4096]{};
        float latency = 0.0f, freeWheeling = switchValue, enabled = switchValue;

        LV2_Atom_Forge forge;
        lv2_atom_forge_init(&forge, &mapFeatureData);
        lv2_atom_forge_set_buffer(&forge, in, sizeof in);
        LV2_Atom_Forge_Frame sequence, object;
        lv2_atom_forge_sequence_head(&forge, &sequence, 0);
        lv2_atom_forge_frame_time(&forge, 0);
        lv2_atom_forge_object(&forge, &object, 0, map(LV2_PATCH__Set));
        lv2_atom_forge_key(&forge, map(LV2_PATCH__property));
        lv2_atom_forge_urid(&forge, map((pluginUri + ":" + parameterId).c_str()));
        lv2_atom_forge_key(&forge, map(LV2_PATCH__value));
        lv2_atom_forge_float(&forge, value);
        lv2_atom_forge_pop(&forge, &object);
        lv2_atom_forge_pop(&forge, &sequence);
        auto* outAtom = reinterpret_cast<LV2_Atom*>(out);
        outAtom->size = sizeof out - sizeof(LV2_Atom);
        outAtom->type = map(LV2_ATOM__Chunk);

        void* ports[] = {left.data(), right.data(), in, out, &latency, &freeWheeling, &enabled};
        for (uint32_t i = 0; i < std::size(ports); ++i)
            descriptor->connect_port(instance, i, ports[i]);
        descriptor->activate(instance);
        descriptor->run(instance, frames);
        descriptor->deactivate(instance);
        const auto finite = [](float x) { return std::isfinite(x); };
        return std::all_of(left.begin(), left.end(), finite) && std::all_of(right.begin(), right.end(), finite);
    }

    // One property of a time:Position object as a host forges it.
    struct Timed
    {
        const char* key;
        enum Type
        {
            Int,
            Long,
            Float,
            Double
        } type;
        double value;
    };

    // Appends one block of frames to left and right. The block's input holds
    // the position object first, then each patch:Set of setFirst (own units)
    // and a note-on of middle C when noteOn.
    void runWithPosition(const std::vector<Timed>& position, const std::vector<std::pair<std::string, float>>& setFirst,
                         bool noteOn, std::vector<float>& left, std::vector<float>& right)
    {
        constexpr uint32_t frames = 256;
        std::vector<float> l(frames), r(frames);
        alignas(8) uint8_t in[4096]{};
        alignas(8) uint8_t out[4096]{};
        float latency = 0.0f, freeWheeling = 0.0f, enabled = 1.0f;

        LV2_Atom_Forge forge;
        lv2_atom_forge_init(&forge, &mapFeatureData);
        lv2_atom_forge_set_buffer(&forge, in, sizeof in);
        LV2_Atom_Forge_Frame sequence, object;
        lv2_atom_forge_sequence_head(&forge, &sequence, 0);
        lv2_atom_forge_frame_time(&forge, 0);
        lv2_atom_forge_object(&forge, &object, 0, map(LV2_TIME__Position));
        for (const auto& p : position)
        {
            lv2_atom_forge_key(&forge, map(p.key));
            switch (p.type)
            {
                case Timed::Int: lv2_atom_forge_int(&forge, (int32_t) p.value); break;
                case Timed::Long: lv2_atom_forge_long(&forge, (int64_t) p.value); break;
                case Timed::Float: lv2_atom_forge_float(&forge, (float) p.value); break;
                case Timed::Double: lv2_atom_forge_double(&forge, p.value); break;
            }
        }
        lv2_atom_forge_pop(&forge, &object);
        for (const auto& [id, value] : setFirst)
        {
            lv2_atom_forge_frame_time(&forge, 0);
            lv2_atom_forge_object(&forge, &object, 0, map(LV2_PATCH__Set));
            lv2_atom_forge_key(&forge, map(LV2_PATCH__property));
            lv2_atom_forge_urid(&forge, map((pluginUri + ":" + id).c_str()));
            lv2_atom_forge_key(&forge, map(LV2_PATCH__value));
            lv2_atom_forge_float(&forge, value);
            lv2_atom_forge_pop(&forge, &object);
        }
        if (noteOn)
        {
            const uint8_t message[3]{0x90, 60, 100};
            lv2_atom_forge_frame_time(&forge, 0);
            lv2_atom_forge_atom(&forge, sizeof message, map(LV2_MIDI__MidiEvent));
            lv2_atom_forge_write(&forge, message, sizeof message);
        }
        lv2_atom_forge_pop(&forge, &sequence);
        auto* outAtom = reinterpret_cast<LV2_Atom*>(out);
        outAtom->size = sizeof out - sizeof(LV2_Atom);
        outAtom->type = map(LV2_ATOM__Chunk);

        void* ports[] = {l.data(), r.data(), in, out, &latency, &freeWheeling, &enabled};
        for (uint32_t i = 0; i < std::size(ports); ++i)
            descriptor->connect_port(instance, i, ports[i]);
        if (!active)
            descriptor->activate(instance);
        active = true;
        descriptor->run(instance, frames);
        left.insert(left.end(), l.begin(), l.end());
        right.insert(right.end(), r.begin(), r.end());
    }

    std::string lastLog;

  private:
    bool active = false;

    static LV2_State_Status store(LV2_State_Handle h, uint32_t key, const void* value, size_t size, uint32_t, uint32_t)
    {
        auto& self = *static_cast<Host*>(h);
        if (key == self.map(stateKey.c_str()))
            self.saved.assign(static_cast<const char*>(value), size);
        return LV2_STATE_SUCCESS;
    }

    static const void* retrieve(LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags)
    {
        auto& self = *static_cast<Host*>(h);
        if (key != self.property.key)
            return nullptr;
        *size = self.property.size;
        *type = self.property.type;
        *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
        return self.property.value.data();
    }

    static int logVPrintf(LV2_Log_Handle h, LV2_URID, const char* format, va_list args)
    {
        char line[1024];
        const auto n = std::vsnprintf(line, sizeof line, format, args);
        static_cast<Host*>(h)->lastLog = line;
        return n;
    }

    static int logPrintf(LV2_Log_Handle h, LV2_URID type, const char* format, ...)
    {
        va_list args;
        va_start(args, format);
        const auto n = logVPrintf(h, type, format, args);
        va_end(args);
        return n;
    }

    struct Property
    {
        LV2_URID key = 0, type = 0;
        std::string value;
        size_t size = 0;
    };

    void* library = nullptr;
    const LV2_Descriptor* descriptor = nullptr;
    LV2_Handle instance = nullptr;
    const LV2_State_Interface* state = nullptr;
    std::vector<std::string> uris;
    int32_t maxBlock = 0;
    LV2_Options_Option options[2]{};
    LV2_URID_Map mapFeatureData{};
    LV2_Log_Log logData{};
    std::vector<LV2_Feature> features;
    std::vector<const LV2_Feature*> featureList;
    Property property;
    std::string saved;
};

long procStatusKb(const char* field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::strlen(field));
    return -1;
}

// What a child reports, one field a line; the state strings hex-encoded.
struct Report
{
    bool ran = false; // the child exited normally and said everything
    std::string death;
    int status = -1;
    long elapsedUs = -1, peakGrowthKb = -1;
    std::string before, after, log;
};

std::string hex(const std::string& s)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (const auto c : s)
        out += {digits[(unsigned char) c >> 4], digits[(unsigned char) c & 15]};
    return out;
}

std::string unhex(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        out += (char) std::stoi(s.substr(i, 2), nullptr, 16);
    return out;
}

// Runs body in a forked child. body gets a fresh instance and fills the report;
// the child writes it to a pipe and exits without running the parent's destructors.
Report inChild(const std::function<void(Host&, Report&)>& body)
{
    int fds[2];
    if (pipe(fds) != 0)
    {
        Report failed;
        failed.death = "pipe failed";
        return failed;
    }
    const auto pid = fork();
    if (pid == 0)
    {
        close(fds[0]);
        Report r;
        std::string text;
        try
        {
            Host host;
            body(host, r);
            std::ostringstream out;
            out << "status " << r.status << "\nelapsed " << r.elapsedUs << "\npeak " << r.peakGrowthKb << "\nbefore "
                << hex(r.before) << "\nafter " << hex(r.after) << "\nlog " << hex(r.log) << "\nend\n";
            text = out.str();
        }
        catch (const std::exception& e)
        {
            text = std::string("error an exception reached the host: ") + e.what() + "\n";
        }
        for (size_t done = 0; done < text.size();)
        {
            const auto n = write(fds[1], text.data() + done, text.size() - done);
            if (n <= 0)
                break;
            done += (size_t) n;
        }
        close(fds[1]);
        _exit(0);
    }
    close(fds[1]);

    // Instantiating takes a while; a child that is still there after this is hung.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string text;
    char buffer[65536];
    for (;;)
    {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fds[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, (int) left.count()) <= 0)
        {
            kill(pid, SIGKILL);
            break;
        }
        const auto n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, (size_t) n);
    }
    close(fds[0]);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);

    Report r;
    if (WIFSIGNALED(wstatus))
        r.death =
            "child killed by signal " + std::to_string(WTERMSIG(wstatus)) + " (" + strsignal(WTERMSIG(wstatus)) + ")";
    else if (text.rfind("error ", 0) == 0)
        r.death = text;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
    {
        if (line == "end")
        {
            r.ran = r.death.empty();
            break;
        }
        const auto space = line.find(' ');
        const auto field = line.substr(0, space);
        const auto value = space == std::string::npos ? std::string() : line.substr(space + 1);
        if (field == "status")
            r.status = std::stoi(value);
        else if (field == "elapsed")
            r.elapsedUs = std::stol(value);
        else if (field == "peak")
            r.peakGrowthKb = std::stol(value);
        else if (field == "before")
            r.before = unhex(value);
        else if (field == "after")
            r.after = unhex(value);
        else if (field == "log")
            r.log = unhex(value);
    }
    if (!r.ran && r.death.empty())
        r.death = "child ended without a report";
    return r;
}

// One restore under the time and memory bound: the soft address-space limit is
// what the instance holds plus loadMemoryLimit, and the peak resident growth
// is measured from a reset high-water mark.
void boundedRestore(Host& host, Report& r, const std::string& key, const std::string& type, const std::string& value)
{
    r.before = host.save();
    rlimit old{};
    getrlimit(RLIMIT_AS, &old);
    rlimit capped = old;
    capped.rlim_cur = (rlim_t) (procStatusKb("VmSize:") * 1024 + loadMemoryLimit);
    if (old.rlim_cur != RLIM_INFINITY && old.rlim_cur < capped.rlim_cur)
        capped.rlim_cur = old.rlim_cur;
    std::ofstream("/proc/self/clear_refs") << "5";
    const auto rssBefore = procStatusKb("VmRSS:");
    setrlimit(RLIMIT_AS, &capped);
    const auto start = std::chrono::steady_clock::now();
    r.status = host.restore(key, type, value);
    r.elapsedUs =
        (long) std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    setrlimit(RLIMIT_AS, &old);
    r.peakGrowthKb = procStatusKb("VmHWM:") - rssBefore;
    r.log = host.lastLog;
    r.after = host.save();
}

std::string int32Bytes(int32_t value) { return std::string(reinterpret_cast<const char*>(&value), sizeof value); }

// The state of factory program 7 as the plug-in saves it, once per run.
const std::string& savedProgramState()
{
    static const std::string saved = []
    {
        const auto r = inChild(
            [](Host& host, Report& report)
            {
                report.status = host.restore(programKey, LV2_ATOM__Int, int32Bytes(7));
                report.after = host.save();
            });
        return r.ran && r.status == LV2_STATE_SUCCESS ? r.after : std::string();
    }();
    return saved;
}

// The saved string without its NUL, split at the dot.
struct Parts
{
    std::string length, chars;
};

Parts parts(const std::string& saved)
{
    const auto text = saved.substr(0, saved.find('\0'));
    const auto dot = text.find('.');
    return {text.substr(0, dot), text.substr(dot + 1)};
}

std::string withNul(std::string s) { return s + '\0'; }

enum class Outcome
{
    refused,       // an error status, the reason in the host's log, the instance as it was
    loaderRefuses, // the string is sound but its bytes are not a state: the instance as it was
    loads          // success, and the instance saves the very bytes it was given
};

struct Case
{
    const char* name;
    const char* key; // "state" or "program"
    std::function<std::string(const std::string& saved)> value;
    Outcome outcome;
    const char* logMentions;
};

std::string over(const std::string& saved, int by)
{
    const auto p = parts(saved);
    return withNul(std::to_string(std::stoll(p.length) + by) + "." + p.chars);
}

std::string replacedChar(const std::string& saved, char c)
{
    auto p = parts(saved);
    p.chars[p.chars.size() / 2] = c;
    return withNul(p.length + "." + p.chars);
}

const Case cases[] = {
    {"MinusOne", "state", [](const std::string&) { return withNul("-1.A"); }, Outcome::refused, "not a decimal digit"},
    {"IntMin", "state", [](const std::string&) { return withNul("-2147483648."); }, Outcome::refused,
     "not a decimal digit"},
    {"UintMax", "state", [](const std::string&) { return withNul("4294967295."); }, Outcome::refused,
     "declares more than"},
    {"TwentyDigits", "state", [](const std::string&) { return withNul("99999999999999999999."); }, Outcome::refused,
     "declares more than"},
    {"IntMax", "state", [](const std::string&) { return withNul("2147483647."); }, Outcome::refused,
     "declares more than"},
    {"TenThousandDigits", "state", [](const std::string&) { return withNul(std::string(10000, '7') + ".A"); },
     Outcome::refused, "declares more than"},
    {"OneOverTheLoaderLimitWithAllItsCharacters", "state",
     [](const std::string&)
     {
         const auto length = quorvel::maxStateBlobBytes + 1;
         return withNul(std::to_string(length) + "." + std::string((size_t) (length * 8 + 5) / 6, 'A'));
     },
     Outcome::refused, "declares more than"},
    {"ZeroLength", "state", [](const std::string&) { return withNul("0."); }, Outcome::refused, "declares no bytes"},
    {"LengthOneMore", "state", [](const std::string& s) { return over(s, 1); }, Outcome::refused, "characters"},
    {"LengthOneLess", "state", [](const std::string& s) { return over(s, -1); }, Outcome::refused, "characters"},
    {"CutShortByTheAtomSize", "state", [](const std::string& s) { return s.substr(0, s.size() - 9); }, Outcome::refused,
     "characters"},
    {"Bang", "state", [](const std::string& s) { return replacedChar(s, '!'); }, Outcome::refused,
     "not in the state alphabet"},
    {"Base64Padding", "state", [](const std::string& s) { return replacedChar(s, '='); }, Outcome::refused,
     "not in the state alphabet"},
    {"HighByte", "state", [](const std::string& s) { return replacedChar(s, '\xff'); }, Outcome::refused,
     "not in the state alphabet"},
    {"NoDot", "state", [](const std::string& s) { return withNul(parts(s).length); }, Outcome::refused, "no '.'"},
    {"NoLength", "state", [](const std::string& s) { return withNul("." + parts(s).chars); }, Outcome::refused,
     "no length"},
    {"Empty", "state", [](const std::string&) { return withNul(""); }, Outcome::refused, "empty"},
    {"NoBytesAtAll", "state", [](const std::string&) { return std::string(); }, Outcome::refused, "empty"},
    {"NotAQuorvelState", "state",
     [](const std::string& s) { return replacedChar(s, s[s.find('.') + 1] == 'A' ? 'B' : 'A'); },
     Outcome::loaderRefuses, ""},
    {"SavedState", "state", [](const std::string& s) { return s; }, Outcome::loads, ""},
    {"SavedStateWithoutItsNul", "state", [](const std::string& s) { return s.substr(0, s.size() - 1); }, Outcome::loads,
     ""},
    {"ProgramMinusOne", "program", [](const std::string&) { return int32Bytes(-1); }, Outcome::refused,
     "program -1 is not one of"},
    {"Program240", "program", [](const std::string&) { return int32Bytes(240); }, Outcome::refused,
     "program 240 is not one of"},
    {"ProgramIntMin", "program", [](const std::string&) { return int32Bytes(INT_MIN); }, Outcome::refused,
     "is not one of"},
    {"Program7", "program", [](const std::string&) { return int32Bytes(7); }, Outcome::loads, ""},
};

class HostileLv2State : public testing::TestWithParam<Case>
{
};

TEST_P(HostileLv2State, EndsInACleanRefusalOrACorrectLoad)
{
    const auto& saved = savedProgramState();
    ASSERT_FALSE(saved.empty()) << "the plug-in did not save program 7's state";
    const auto& c = GetParam();
    const auto value = c.value(saved);
    const auto isProgram = std::string(c.key) == "program";

    const auto r = inChild(
        [&](Host& host, Report& report)
        {
            boundedRestore(host, report, isProgram ? programKey : stateKey,
                           isProgram ? LV2_ATOM__Int : LV2_ATOM__String, value);
        });

    ASSERT_TRUE(r.ran) << r.death;
    EXPECT_LT(r.elapsedUs, std::chrono::duration_cast<std::chrono::microseconds>(loadTimeLimit).count());
    EXPECT_LT(r.peakGrowthKb, loadMemoryLimit / 1024);
    ASSERT_NE(r.before, saved) << "a fresh instance already holds program 7, so a load would not show";
    switch (c.outcome)
    {
        case Outcome::refused:
            EXPECT_NE(r.status, LV2_STATE_SUCCESS);
            EXPECT_NE(r.log.find(c.logMentions), std::string::npos) << "log: " << r.log;
            EXPECT_EQ(std::count(r.log.begin(), r.log.end(), '\n'), 1) << "log: " << r.log;
            EXPECT_EQ(r.after, r.before) << "a refused state changed the instance";
            break;
        case Outcome::loaderRefuses: EXPECT_EQ(r.after, r.before) << "a refused state changed the instance"; break;
        case Outcome::loads:
            EXPECT_EQ(r.status, LV2_STATE_SUCCESS) << "log: " << r.log;
            EXPECT_EQ(r.after, saved);
            break;
    }
    std::printf("[ figures  ] %s: %ld us, peak resident growth %ld KB\n", c.name, r.elapsedUs, r.peakGrowthKb);
}

// A host's own automation, not JUCE's host (which clamps an infinity to the
// range's end before sending): the raw value reaches the plug-in as it is.
enum class Taken
{
    no,     // the instance saves the same bytes as before
    yes,    // it saves other bytes: the route reaches the parameter
    clamped // far outside the range: anything but a non-finite sample
};

struct RawValue
{
    const char* name;
    float value;
    Taken taken;
};

class RawLv2Automation : public testing::TestWithParam<RawValue>
{
};

TEST_P(RawLv2Automation, ANonFiniteValueLeavesTheParameterAndSwitchesAsTheyWere)
{
    const auto& v = GetParam();
    for (const auto* id : {"cutoff", "stereoWidth", "filterMode"})
    {
        SCOPED_TRACE(id);
        const auto r = inChild(
            [&](Host& host, Report& report)
            {
                report.before = host.save();
                // The switch ports take the same value; a finite one keeps the plug-in enabled.
                report.status = host.runWithPatchSet(id, v.value, std::isfinite(v.value) ? 1.0f : v.value) ? 1 : 0;
                report.after = host.save();
            });
        ASSERT_TRUE(r.ran) << r.death;
        EXPECT_EQ(r.status, 1) << "an output sample was not finite";
        const auto changed = r.after != r.before;
        if (v.taken == Taken::yes)
        {
            EXPECT_TRUE(changed) << "a finite value did not reach the parameter, so the route is not tested";
        }
        else if (v.taken == Taken::no)
        {
            EXPECT_FALSE(changed) << "a value that is not a number changed the instance";
        }
    }
}

const RawValue rawValues[] = {
    {"NaN", std::numeric_limits<float>::quiet_NaN(), Taken::no},
    {"PlusInfinity", std::numeric_limits<float>::infinity(), Taken::no},
    {"MinusInfinity", -std::numeric_limits<float>::infinity(), Taken::no},
    // Moves each of the three rows off its default (cutoff to its lowest 25 Hz).
    {"Finite", 1.25f, Taken::yes},
    {"FarAboveTheRange", 1.0e9f, Taken::clamped},
    {"FarBelowTheRange", -1.0e9f, Taken::clamped},
};

// The host's transport reaches the sound through a time:Position object in
// every block: a tempo-synced LFO on the filter of a held note follows its
// tempo and beat. A host may send the keys in any order, change the order
// from one block to the next and put keys between them the plug-in does not
// read; the first of a repeated key counts. Each layout must sound exactly as
// the plain one, and another tempo or beat must not.
TEST(Lv2Transport, ThePositionIsReadWhateverTheLayoutOfItsKeys)
{
    using Timed = Host::Timed;
    constexpr double bpm = 140.0;
    constexpr int blocks = 60;
    // The block's position in its plain layout, beats and tempo as given.
    const auto plain = [](int block, double tempo, double beatOffset)
    {
        const auto frame = block * 256.0;
        const auto beat = frame / 48000.0 * tempo / 60.0 + beatOffset;
        return std::vector<Timed>{{LV2_TIME__frame, Timed::Long, frame},
                                  {LV2_TIME__speed, Timed::Float, 1.0},
                                  {LV2_TIME__beatsPerMinute, Timed::Float, tempo},
                                  {LV2_TIME__beatsPerBar, Timed::Float, 4.0},
                                  {LV2_TIME__beatUnit, Timed::Int, 4.0},
                                  {LV2_TIME__bar, Timed::Long, std::floor(beat / 4.0)},
                                  {LV2_TIME__barBeat, Timed::Float, std::fmod(beat, 4.0)},
                                  {LV2_TIME__beat, Timed::Double, beat}};
    };
    const auto render = [&](const std::function<std::vector<Timed>(int)>& positionOf)
    {
        Host host;
        std::vector<float> left, right;
        for (int b = 0; b < blocks; ++b)
            host.runWithPosition(positionOf(b),
                                 b == 0 ? std::vector<std::pair<std::string, float>>{{"lfoSync", 1.0f},
                                                                                     {"lfoTarget", 0.0f},
                                                                                     {"lfoDepth", 1.0f},
                                                                                     {"lfoRate", 2.0f}}
                                        : std::vector<std::pair<std::string, float>>{},
                                 b == 0, left, right);
        left.insert(left.end(), right.begin(), right.end());
        return left;
    };
    const auto reference = render([&](int b) { return plain(b, bpm, 0.0); });
    ASSERT_GT(*std::max_element(reference.begin(), reference.end()), 0.01f) << "the note sounds";

    const struct
    {
        const char* name;
        std::function<std::vector<Timed>(int)> positionOf;
        bool sameSound;
    } layouts[]{
        {"reversed",
         [&](int b)
         {
             auto p = plain(b, bpm, 0.0);
             std::reverse(p.begin(), p.end());
             return p;
         },
         true},
        {"another order every block",
         [&](int b)
         {
             auto p = plain(b, bpm, 0.0);
             std::rotate(p.begin(), p.begin() + b % (int) p.size(), p.end());
             if (b % 3 == 1)
                 std::swap(p[1], p[6]);
             return p;
         },
         true},
        {"two keys of one size trading places every other block",
         [&](int b)
         {
             auto p = plain(b, bpm, 0.0);
             if (b % 2 == 1)
                 std::swap(p[1], p[2]); // speed and tempo, both floats: the same sizes at the same places
             return p;
         },
         true},
        {"the same values in other numeric types every other block",
         [&](int b)
         {
             auto p = plain(b, bpm, 0.0);
             if (b % 2 == 1)
                 for (auto& t : p)
                 {
                     if (t.type == Timed::Float && std::strcmp(t.key, LV2_TIME__barBeat) != 0)
                         t.type = t.value == std::floor(t.value) ? Timed::Int : Timed::Double;
                     else if (t.type == Timed::Long)
                         t.type = Timed::Double;
                     else if (t.type == Timed::Int)
                         t.type = Timed::Long;
                 }
             return p;
         },
         true},
        {"unread keys between and twenty keys in all",
         [&](int b)
         {
             std::vector<Timed> p;
             for (const auto& t : plain(b, bpm, 0.0))
             {
                 p.push_back({"urn:quorvel-test:other", Timed::Double, 3.0});
                 p.push_back(t);
             }
             p.insert(p.begin() + b % 5, {{LV2_TIME__framesPerSecond, Timed::Float, 48000.0},
                                          {"urn:quorvel-test:more", Timed::Long, (double) b}});
             while (p.size() < 20)
                 p.push_back({"urn:quorvel-test:tail", Timed::Int, 1.0});
             return p;
         },
         true},
        {"a repeated key later",
         [&](int b)
         {
             auto p = plain(b, bpm, 0.0);
             p.push_back({LV2_TIME__beatsPerMinute, Timed::Float, 60.0});
             p.push_back({LV2_TIME__beat, Timed::Double, 0.5});
             p.push_back({LV2_TIME__speed, Timed::Float, 0.0});
             return p;
         },
         true},
        {"the repeated key first",
         [&](int b)
         {
             auto p = plain(b, bpm, 0.0);
             p.insert(p.begin(), {LV2_TIME__beat, Timed::Double, 0.5});
             return p;
         },
         false},
        {"another tempo", [&](int b) { return plain(b, 95.0, 0.0); }, false},
        {"another beat", [&](int b) { return plain(b, bpm, 0.375); }, false},
    };
    for (const auto& c : layouts)
    {
        const auto heard = render(c.positionOf);
        ASSERT_EQ(heard.size(), reference.size());
        if (c.sameSound)
            EXPECT_TRUE(heard == reference) << c.name;
        else
            EXPECT_FALSE(heard == reference) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Lv2, RawLv2Automation, testing::ValuesIn(rawValues),
                         [](const testing::TestParamInfo<RawValue>& param) { return std::string(param.param.name); });

INSTANTIATE_TEST_SUITE_P(Lv2, HostileLv2State, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

} // namespace
