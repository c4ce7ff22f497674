// Quorvel beside peer synths: a minimal LV2 host that loads every plug-in into
// this one process and times their run() calls in turns, A, B, A, B, so that
// whatever else the machine does lands on both sides alike.
//
// Usage: quorvel-peer-bench QUORVEL_LV2_BUNDLE [repetitions [row]]
//        quorvel-peer-bench --callgrind QUORVEL_LV2_BUNDLE ROW quorvel|peer [seconds]

#include "Scenarios.h"
#include "dsp/Simd.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
// Audio buffers are allocated at this length whatever the row's block size, so a row's block must
// not exceed it.
constexpr int32_t maxBlockSize = 512;
// In bytes, for one atom port: 2048 words of 8 bytes. The same number is given to the plug-ins as
// their sequence size.
constexpr uint32_t atomCapacity = 16384;
// Drives both the transport sent to the plug-ins and the spacing of the notes in sixteenthLine, so
// the two stay in step.
constexpr double bpm = 145.0;

const char* const quorvelUri = "https://quorvel.audio/plugins/quorvel";
const char* const synthv1Uri = "http://synthv1.sourceforge.net/lv2";
const char* const monosynthUri = "http://calf.sourceforge.net/plugins/Monosynth";

// ---- URIDs ---------------------------------------------------------------

struct UridMap
{
    // Two views of one table: ids finds the number for a URI, uris the URI for a number. Slot 0 of
    // uris is occupied from the start because LV2 reserves URID 0, so the first URI mapped gets 1.
    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> uris{""};

    LV2_URID map(const char* uri)
    {
        if (auto it = ids.find(uri); it != ids.end())
            return it->second;
        uris.emplace_back(uri);
        return ids[uri] = (LV2_URID) (uris.size() - 1);
    }

    static LV2_URID mapFn(LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridMap*>(h)->map(uri); }

    static const char* unmapFn(LV2_URID_Unmap_Handle h, LV2_URID id)
    {
        auto* self = static_cast<UridMap*>(h);
        return id < self->uris.size() ? self->uris[id].c_str() : nullptr;
    }
};

// One table serves the host and the plug-ins it loads, so a number forged into a sequence means
// the same on both sides. The two feature structs hold its address, hence the globals.
UridMap urids;
LV2_URID_Map mapFeature{&urids, UridMap::mapFn};
LV2_URID_Unmap unmapFeature{&urids, UridMap::unmapFn};

// ---- counters ------------------------------------------------------------

double cpuSeconds()
{
    // The whole process, so a plug-in's own helper threads are charged to it too.
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1e-9;
}

// Counts the user-space instructions of one thread through Linux perf events. Where the kernel
// refuses, fd stays negative, why keeps the reason, and the bench goes on with CPU time alone.
struct InstructionCounter
{
    int fd = -1;
    std::string why;

    InstructionCounter()
    {
        perf_event_attr attr{};
        attr.type = PERF_TYPE_HARDWARE;
        // The kernel reads this field to know which layout of the struct it has been given.
        attr.size = sizeof attr;
        attr.config = PERF_COUNT_HW_INSTRUCTIONS;
        // Leaving out the kernel also lets an unprivileged user open the counter at
        // perf_event_paranoid 2.
        attr.exclude_kernel = 1;
        attr.exclude_hv = 1;
        // Pid 0 with cpu -1 means the calling thread on whichever CPU it runs. Threads a plug-in
        // starts are not in this count, although cpuSeconds() does charge for them. The counter
        // runs from here on, so callers take the difference of two reads.
        fd = (int) syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0);
        if (fd < 0)
            why = std::strerror(errno);
    }

    ~InstructionCounter()
    {
        if (fd >= 0)
            close(fd);
    }

    bool available() const { return fd >= 0; }

    // Gives 0 without a counter and also on a short read, so callers ask available() before using
    // a difference. The :: is needed because this method hides the system call's name.
    uint64_t read() const
    {
        uint64_t v = 0;
        if (fd >= 0 && ::read(fd, &v, sizeof v) != (ssize_t) sizeof v)
            v = 0;
        return v;
    }
};

// ---- worker, run in place ------------------------------------------------

// Offline, the work is done at once inside schedule_work; the replies wait
// until run() has returned, as the extension asks.
struct Worker
{
    const LV2_Worker_Interface* iface = nullptr;
    LV2_Handle handle = nullptr;
    // Copies of the bytes, since they are delivered after run() has returned, when the plug-in's
    // own buffer may have been reused.
    std::vector<std::vector<uint8_t>> replies;

    static LV2_Worker_Status respond(LV2_Worker_Respond_Handle h, uint32_t size, const void* data)
    {
        auto* self = static_cast<Worker*>(h);
        auto* bytes = static_cast<const uint8_t*>(data);
        self->replies.emplace_back(bytes, bytes + size);
        return LV2_WORKER_SUCCESS;
    }

    // Passes itself to work() as the respond handle; respond() casts it back to find the list to
    // append to. While iface is null, as it is during instantiation, the request is refused.
    static LV2_Worker_Status schedule(LV2_Worker_Schedule_Handle h, uint32_t size, const void* data)
    {
        auto* self = static_cast<Worker*>(h);
        if (self->iface == nullptr)
            return LV2_WORKER_ERR_UNKNOWN;
        return self->iface->work(self->handle, respond, self, size, data);
    }

    // Delivers the replies in the order they were given, then signals the end of the cycle.
    // end_run is optional in the extension, hence the check, and it is called even when there was
    // no reply.
    void afterRun()
    {
        if (iface == nullptr)
            return;
        for (auto& r : replies)
            iface->work_response(handle, (uint32_t) r.size(), r.data());
        replies.clear();
        if (iface->end_run != nullptr)
            iface->end_run(handle);
    }
};

// ---- one loaded plug-in --------------------------------------------------

struct MidiEvent
{
    // Counted from the start of the block, not from the start of the piece.
    int32_t frame;
    uint8_t bytes[3];
};

using Events = std::vector<MidiEvent>;
using Score = std::function<Events(int64_t blockStart, int32_t blockLength)>;

// One parameter moved by the host once a block: a sine between lo and hi
// (in octaves when logScale), periodSeconds long, starting at phase (0..1).
struct Sweep
{
    const char* symbol;
    float lo, hi;
    double periodSeconds;
    double phase;
    bool logScale = false;

    // With 300 to 3000, a 4 s period, phase 0 and logScale, frame 0 gives s = 0.5 and 300 *
    // 10^0.5, about 949; one second later the sine is at its top and the value is 3000. Without
    // logScale the midpoint would be 1650. The logarithmic form needs lo and hi above zero.
    float at(int64_t frame) const
    {
        const double s =
            0.5 + 0.5 * std::sin(2.0 * 3.14159265358979323846 * ((double) frame / sampleRate / periodSeconds + phase));
        return logScale ? (float) (lo * std::pow((double) hi / lo, s)) : (float) (lo + (hi - lo) * s);
    }
};
using Sweeps = std::vector<Sweep>;

// Declared ahead of its body because the function counted by callgrind sits outside the namespace
// and takes a pointer to it.
struct Plugin;
} // namespace

// The only code counted under callgrind (--toggle-collect=quorvelPeerBenchRun):
// the plug-in's run() and the worker replies it asked for.
extern "C" __attribute__((noinline)) void quorvelPeerBenchRun(Plugin* p);

namespace
{
// One instance with its buffers and its place in the piece. run() plays a block directly, while
// prepare() and runPrepared() split the same job so that the forging stays outside the timing. The
// plug-in keeps pointers to worker and to the port buffers, so the object must not move and its
// per-port vectors must not be resized after load().
struct Plugin
{
    std::string name;
    LilvInstance* instance = nullptr;
    Worker worker;
    LV2_Worker_Schedule scheduleFeature{&worker, Worker::schedule};
    int32_t block = maxBlockSize;

    std::vector<float> controls;
    // Control port symbol to port number, which is also the index into controls.
    std::map<std::string, uint32_t> symbols;
    std::vector<std::vector<float>> audio;
    std::vector<std::vector<uint64_t>> atomBuffers; // 8-byte aligned
    std::vector<uint32_t> atomInputs, atomOutputs;
    std::vector<const std::vector<float>*> audioOutputs;
    bool wantsPosition = false;
    // Start of the next block, counted from the first block played. Scores and sweeps are
    // functions of this position, so run() and runPrepared() both advance it and a piece carries
    // on across them.
    int64_t frame = 0;
    float peak = 0.0f;
    // Parameters that are not control ports go in as patch:Set messages.
    std::string patchPrefix;
    // Filled by set() and prepare(), and emptied by the next writeInput(), so a message goes out
    // once.
    std::vector<std::pair<LV2_URID, float>> pendingPatches;

    // A stretch of blocks made ready before it is timed: each block's input
    // sequence, packed one after another, and the control port values swept.
    struct Prepared
    {
        // Block b occupies the words from offsets[b] up to offsets[b + 1]. With offsets 0, 40, 83,
        // block 1 is words 40 to 82.
        std::vector<uint64_t> sequences;
        std::vector<size_t> offsets; // in words, one per block and one past the end
        std::vector<uint32_t> sweptPorts;
        // One row per block, with the columns in the order of sweptPorts.
        std::vector<float> sweptValues; // block by block
        int blocks = 0;
    } prepared;

    // A plug-in without a patchPrefix has control ports alone, so an unknown symbol goes on to
    // controlFor(), which ends the program. With a prefix, a symbol that is no port is taken for a
    // patch property.
    bool isControl(const std::string& symbol) const { return patchPrefix.empty() || symbols.count(symbol) != 0; }

    float* controlFor(const std::string& symbol)
    {
        auto it = symbols.find(symbol);
        if (it == symbols.end())
        {
            std::fprintf(stderr, "%s has no control port \"%s\"\n", name.c_str(), symbol.c_str());
            std::exit(2);
        }
        return &controls[it->second];
    }

    // A braced list cannot deduce the template's type, so this overload accepts it. Naming the
    // type explicitly picks the template; a plain set(values) would call this overload again
    // without end.
    void set(std::initializer_list<std::pair<const char*, float>> values) { set<decltype(values)>(values); }

    // A port value is in place at once and is seen at the next run(); a patch property waits for
    // the next forged sequence. The property's URI is the prefix followed by the symbol.
    template <typename Settings> void set(const Settings& values)
    {
        for (const auto& [symbol, value] : values)
        {
            if (!isControl(symbol))
                pendingPatches.emplace_back(urids.map((patchPrefix + symbol).c_str()), value);
            else
                *controlFor(symbol) = value;
        }
    }

    // Forges one block's input: the transport if asked for, then the waiting parameters, then the
    // notes. A sequence must be in time order, so the first two, stamped 0, come before the notes,
    // and events must already be sorted by frame. The whole has to fit in atomCapacity bytes.
    void writeInput(LV2_Atom_Sequence* seq, int64_t at, const Events& events)
    {
        LV2_Atom_Forge forge;
        lv2_atom_forge_init(&forge, &mapFeature);
        lv2_atom_forge_set_buffer(&forge, reinterpret_cast<uint8_t*>(seq), atomCapacity);
        LV2_Atom_Forge_Frame seqFrame;
        // Unit 0 means that the time stamps are in frames.
        lv2_atom_forge_sequence_head(&forge, &seqFrame, 0);

        if (wantsPosition)
        {
            // Transport playing at 145 BPM in 4/4, where this block starts.
            const double beats = (double) at / sampleRate * bpm / 60.0;
            // At frame 96000, two seconds in, beats is 2 * 145 / 60 = 4.83, so the bar is 1 and
            // the beat within it 0.83.
            const auto bar = (int64_t) (beats / 4.0);
            LV2_Atom_Forge_Frame obj;
            lv2_atom_forge_frame_time(&forge, 0);
            lv2_atom_forge_object(&forge, &obj, 0, urids.map(LV2_TIME__Position));
            lv2_atom_forge_key(&forge, urids.map(LV2_TIME__frame));
            lv2_atom_forge_long(&forge, at);
            lv2_atom_forge_key(&forge, urids.map(LV2_TIME__speed));
            lv2_atom_forge_float(&forge, 1.0f);
            lv2_atom_forge_key(&forge, urids.map(LV2_TIME__beatsPerMinute));
            lv2_atom_forge_float(&forge, (float) bpm);
            lv2_atom_forge_key(&forge, urids.map(LV2_TIME__beatsPerBar));
            lv2_atom_forge_float(&forge, 4.0f);
            lv2_atom_forge_key(&forge, urids.map(LV2_TIME__beatUnit));
            lv2_atom_forge_int(&forge, 4);
            lv2_atom_forge_key(&forge, urids.map(LV2_TIME__bar));
            lv2_atom_forge_long(&forge, bar);
            lv2_atom_forge_key(&forge, urids.map(LV2_TIME__barBeat));
            lv2_atom_forge_float(&forge, (float) (beats - (double) bar * 4.0));
            lv2_atom_forge_key(&forge, urids.map(LV2_TIME__beat));
            lv2_atom_forge_double(&forge, beats);
            lv2_atom_forge_pop(&forge, &obj);
        }

        // One message per parameter, a patch:Set object naming the property and its float value.
        for (const auto& [property, value] : pendingPatches)
        {
            LV2_Atom_Forge_Frame obj;
            lv2_atom_forge_frame_time(&forge, 0);
            lv2_atom_forge_object(&forge, &obj, 0, urids.map(LV2_PATCH__Set));
            lv2_atom_forge_key(&forge, urids.map(LV2_PATCH__property));
            lv2_atom_forge_urid(&forge, property);
            lv2_atom_forge_key(&forge, urids.map(LV2_PATCH__value));
            lv2_atom_forge_float(&forge, value);
            lv2_atom_forge_pop(&forge, &obj);
        }
        // Without this the same values would be sent again in each later block. It also means
        // that, when several inputs are forged in a row, the first one gets the messages.
        pendingPatches.clear();

        const LV2_URID midiType = urids.map(LV2_MIDI__MidiEvent);
        for (const auto& e : events)
        {
            lv2_atom_forge_frame_time(&forge, e.frame);
            // The header announces 3 bytes; the write after it pads them to 8, since events in a
            // sequence start on 8-byte boundaries.
            lv2_atom_forge_atom(&forge, 3, midiType);
            lv2_atom_forge_write(&forge, e.bytes, 3);
        }
        lv2_atom_forge_pop(&forge, &seqFrame);
    }

    void resetOutputs()
    {
        for (auto i : atomOutputs)
        {
            auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(atomBuffers[i].data());
            // The plug-in reads the room it has from this header, 16384 - 8 = 16376 bytes, and
            // then overwrites it with the size of its output. It has to be restored before each
            // run(), or the room would shrink to the last output.
            seq->atom.size = atomCapacity - sizeof(LV2_Atom);
            seq->atom.type = urids.map(LV2_ATOM__Chunk);
        }
    }

    // Untimed: the lead-in and the proof that something was played.
    void run(const Events& events)
    {
        // The score goes to the first atom input; others get a sequence without notes.
        for (auto i : atomInputs)
            writeInput(reinterpret_cast<LV2_Atom_Sequence*>(atomBuffers[i].data()), frame,
                       i == atomInputs.front() ? events : Events{});
        resetOutputs();
        lilv_instance_run(instance, (uint32_t) block);
        // Must follow run(): the worker extension delivers replies after the cycle that asked for
        // them.
        worker.afterRun();
        for (const auto& channel : audioOutputs)
            for (int s = 0; s < block; ++s)
                peak = std::max(peak, std::abs((*channel)[(size_t) s]));
        frame += block;
    }

    // Forges the next `blocks` blocks' input from here on, so that the timed
    // loop does no more for the host than a copy and the swept port writes.
    void prepare(const Score& score, const Sweeps& sweeps, int blocks)
    {
        // The stretch starts at the current frame, so it must be played next, from block 0 upwards
        // and without another run() between. Otherwise the notes and the transport would no longer
        // match the position.
        auto& p = prepared;
        p.sequences.clear();
        p.offsets.assign(1, 0);
        p.sweptPorts.clear();
        p.sweptValues.clear();
        p.blocks = blocks;
        // controlFor() returns an address inside controls, and subtracting the start turns it back
        // into the port number. The loop further down visits the sweeps in the same order, which
        // is what lines up sweptValues with sweptPorts.
        for (const auto& s : sweeps)
            if (isControl(s.symbol))
                p.sweptPorts.push_back((uint32_t) (controlFor(s.symbol) - controls.data()));
        std::vector<uint64_t> scratch(atomCapacity / 8);
        for (int b = 0; b < blocks; ++b)
        {
            const int64_t at = frame + (int64_t) b * block;
            for (const auto& s : sweeps)
            {
                // A swept control port becomes a plain write before run(). A swept patch property
                // becomes a message inside this block's sequence, so reading it is part of the
                // plug-in's own cost.
                if (isControl(s.symbol))
                    p.sweptValues.push_back(s.at(at));
                else
                    pendingPatches.emplace_back(urids.map((patchPrefix + s.symbol).c_str()), s.at(at));
            }
            auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(scratch.data());
            writeInput(seq, at, score(at, block));
            // Header plus body, rounded up to whole words. A sequence without events has a body of
            // 8 bytes, so (8 + 8 + 7) / 8 gives 2 words.
            const size_t words = (sizeof(LV2_Atom) + seq->atom.size + 7) / 8;
            p.sequences.insert(p.sequences.end(), scratch.begin(), scratch.begin() + (std::ptrdiff_t) words);
            p.offsets.push_back(p.sequences.size());
        }
        // Any other atom input carries an empty sequence throughout.
        for (auto i : atomInputs)
            if (i != atomInputs.front())
                writeInput(reinterpret_cast<LV2_Atom_Sequence*>(atomBuffers[i].data()), frame, Events{});
    }

    void runPrepared(int b, bool counted = true)
    {
        auto& p = prepared;
        const size_t from = p.offsets[(size_t) b], to = p.offsets[(size_t) b + 1];
        // The port stays connected to its own buffer and the sequence is copied into it, so no
        // reconnecting is needed between blocks.
        std::memcpy(atomBuffers[atomInputs.front()].data(), p.sequences.data() + from, (to - from) * 8);
        const size_t n = p.sweptPorts.size();
        // Row b of a table n wide: with eight swept ports, block 2 and port 3 read value 2 * 8 + 3
        // = 19.
        for (size_t k = 0; k < n; ++k)
            controls[p.sweptPorts[k]] = p.sweptValues[(size_t) b * n + k];
        resetOutputs();
        // Both branches do the same work. The second goes round the function that callgrind
        // toggles on, so a warm-up leaves no trace in the count.
        if (counted)
            quorvelPeerBenchRun(this);
        else
        {
            lilv_instance_run(instance, (uint32_t) block);
            worker.afterRun();
        }
        frame += block;
    }

    // Has to happen while the Host is still there, as its world owns the plug-in's description.
    // Callers create the Host first and keep plug-ins in inner scopes.
    ~Plugin()
    {
        if (instance != nullptr)
        {
            lilv_instance_deactivate(instance);
            lilv_instance_free(instance);
        }
    }
};
} // namespace

// Callgrind finds the function by name: extern "C" keeps the name free of C++ mangling, and
// noinline keeps a real call to enter and leave. Code added here would be counted as the
// plug-in's.
extern "C" __attribute__((noinline)) void quorvelPeerBenchRun(Plugin* p)
{
    lilv_instance_run(p->instance, (uint32_t) p->block);
    p->worker.afterRun();
}

namespace
{
// Holds the LV2 world and the features offered. The options point at members of this object and
// optionsF at the vector's storage, so a Host must not be copied or moved once built.
struct Host
{
    LilvWorld* world = lilv_world_new();
    float sampleRateF = (float) sampleRate;
    // Plug-ins read these through pointers in options. load() changes maxBlock and nominalBlock to
    // the row's block size, while minBlock stays 1.
    int32_t minBlock = 1, maxBlock = maxBlockSize, nominalBlock = maxBlockSize, sequenceSize = (int32_t) atomCapacity;
    std::vector<LV2_Options_Option> options;
    LV2_Feature mapF{LV2_URID__map, &mapFeature};
    LV2_Feature unmapF{LV2_URID__unmap, &unmapFeature};
    LV2_Feature optionsF{LV2_OPTIONS__options, nullptr};
    LV2_Feature boundedF{LV2_BUF_SIZE__boundedBlockLength, nullptr};
    LV2_Feature fixedF{LV2_BUF_SIZE__fixedBlockLength, nullptr};
    LV2_Feature pow2F{LV2_BUF_SIZE__powerOf2BlockLength, nullptr};
    LV2_Feature defaultStateF{LV2_STATE__loadDefaultState, nullptr};

    explicit Host(const char* quorvelBundle)
    {
        // Brings in the installed plug-ins, the peers among them; the Quorvel bundle named on the
        // command line is added after.
        lilv_world_load_all(world);
        std::string path = quorvelBundle;
        // LV2 resolves the relative paths in a manifest against the bundle's URI, which therefore
        // has to end in a slash.
        if (path.back() != '/')
            path += '/';
        LilvNode* bundle = lilv_new_file_uri(world, nullptr, path.c_str());
        lilv_world_load_bundle(world, bundle);
        lilv_node_free(bundle);

        auto opt = [this](const char* key, uint32_t size, const char* type, const void* value) {
            options.push_back({LV2_OPTIONS_INSTANCE, 0, urids.map(key), size, urids.map(type), value});
        };
        opt(LV2_PARAMETERS__sampleRate, sizeof(float), LV2_ATOM__Float, &sampleRateF);
        opt(LV2_BUF_SIZE__minBlockLength, sizeof(int32_t), LV2_ATOM__Int, &minBlock);
        opt(LV2_BUF_SIZE__maxBlockLength, sizeof(int32_t), LV2_ATOM__Int, &maxBlock);
        opt(LV2_BUF_SIZE__nominalBlockLength, sizeof(int32_t), LV2_ATOM__Int, &nominalBlock);
        opt(LV2_BUF_SIZE__sequenceSize, sizeof(int32_t), LV2_ATOM__Int, &sequenceSize);
        options.push_back({LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr});
        // Taken after the last push_back, because a growing vector moves its storage. The zeroed
        // entry just added marks the end for the plug-in.
        optionsF.data = options.data();
    }

    ~Host() { lilv_world_free(world); }

    // Every block is `block` samples long, and the options say so.
    std::unique_ptr<Plugin> load(const char* uri, const char* name, int32_t block)
    {
        LilvNode* uriNode = lilv_new_uri(world, uri);
        const LilvPlugin* lp = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uriNode);
        lilv_node_free(uriNode);
        if (lp == nullptr)
        {
            std::fprintf(stderr, "%s (%s) is not installed\n", name, uri);
            std::exit(2);
        }

        auto p = std::make_unique<Plugin>();
        p->name = name;
        p->block = block;
        // Has to come before instantiation, where a plug-in may read the options and size its
        // buffers.
        maxBlock = nominalBlock = block;
        LV2_Feature scheduleF{LV2_WORKER__schedule, &p->scheduleFeature};
        const LV2_Feature* features[] = {&mapF,  &unmapF,        &optionsF,  &boundedF, &fixedF,
                                         &pow2F, &defaultStateF, &scheduleF, nullptr};

        // Refuse rather than guess when a plug-in needs something not offered here.
        LilvNodes* required = lilv_plugin_get_required_features(lp);
        LILV_FOREACH(nodes, i, required)
        {
            // The string belongs to the list of required nodes, which is why that list is freed
            // after the loop.
            const char* f = lilv_node_as_uri(lilv_nodes_get(required, i));
            bool offered = false;
            // The array ends in a null pointer and the loop walks over it too, hence the check.
            for (auto* o : features)
                offered = offered || (o != nullptr && std::strcmp(o->URI, f) == 0);
            if (!offered)
            {
                std::fprintf(stderr, "%s requires %s, which this host lacks\n", name, f);
                std::exit(2);
            }
        }
        lilv_nodes_free(required);

        p->instance = lilv_plugin_instantiate(lp, sampleRate, features);
        if (p->instance == nullptr)
        {
            std::fprintf(stderr, "%s would not instantiate\n", name);
            std::exit(2);
        }
        if (lilv_plugin_has_extension_data(lp, lilv_new_uri(world, LV2_WORKER__interface)))
        {
            // For a plug-in without the extension iface stays null, and Worker then refuses
            // requests and skips the reply step.
            p->worker.iface = static_cast<const LV2_Worker_Interface*>(
                lilv_instance_get_extension_data(p->instance, LV2_WORKER__interface));
            p->worker.handle = lilv_instance_get_handle(p->instance);
        }

        LilvNode* audioClass = lilv_new_uri(world, LV2_CORE__AudioPort);
        LilvNode* controlClass = lilv_new_uri(world, LV2_CORE__ControlPort);
        LilvNode* atomClass = lilv_new_uri(world, LV2_ATOM__AtomPort);
        LilvNode* inputClass = lilv_new_uri(world, LV2_CORE__InputPort);
        LilvNode* positionNode = lilv_new_uri(world, LV2_TIME__Position);

        const uint32_t n = lilv_plugin_get_num_ports(lp);
        std::vector<float> mins(n), maxs(n), defs(n);
        // Ports that state no default or minimum come back as NaN, which the control branch below
        // sorts out.
        lilv_plugin_get_port_ranges_float(lp, mins.data(), maxs.data(), defs.data());
        // Sized before the loop, since the ports are connected to addresses inside these vectors.
        p->controls.assign(n, 0.0f);
        p->audio.resize(n);
        p->atomBuffers.resize(n);
        for (uint32_t i = 0; i < n; ++i)
        {
            const LilvPort* port = lilv_plugin_get_port_by_index(lp, i);
            const bool input = lilv_port_is_a(lp, port, inputClass);
            if (lilv_port_is_a(lp, port, audioClass))
            {
                p->audio[i].assign((size_t) maxBlockSize, 0.0f);
                lilv_instance_connect_port(p->instance, i, p->audio[i].data());
                if (!input)
                    p->audioOutputs.push_back(&p->audio[i]);
            }
            else if (lilv_port_is_a(lp, port, controlClass))
            {
                // The default, else the minimum, else 0: a port with no default and a minimum of
                // -1 starts at -1.
                float v = std::isnan(defs[i]) ? (std::isnan(mins[i]) ? 0.0f : mins[i]) : defs[i];
                p->controls[i] = v;
                p->symbols[lilv_node_as_string(lilv_port_get_symbol(lp, port))] = i;
                lilv_instance_connect_port(p->instance, i, &p->controls[i]);
            }
            else if (lilv_port_is_a(lp, port, atomClass))
            {
                p->atomBuffers[i].assign(atomCapacity / 8, 0);
                auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(p->atomBuffers[i].data());
                // The unit and pad fields alone, 8 bytes: a valid sequence without events until
                // the first block is written.
                seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
                seq->atom.type = urids.map(LV2_ATOM__Sequence);
                lilv_instance_connect_port(p->instance, i, seq);
                if (input)
                {
                    // In port order, so the lowest-numbered atom input ends up at the front and
                    // receives the notes.
                    p->atomInputs.push_back(i);
                    // One input that accepts time:Position is enough, and the transport is then
                    // written to whatever input is forged.
                    p->wantsPosition = p->wantsPosition || lilv_port_supports_event(lp, port, positionNode);
                }
                else
                    p->atomOutputs.push_back(i);
            }
            else
            {
                // CV or anything else: a silent buffer rather than a dangling pointer.
                p->audio[i].assign((size_t) maxBlockSize, 0.0f);
                lilv_instance_connect_port(p->instance, i, p->audio[i].data());
            }
        }
        for (auto* node : {audioClass, controlClass, atomClass, inputClass, positionNode})
            lilv_node_free(node);
        // run() and runPrepared() use atomInputs.front() without a check and rely on this one.
        if (p->atomInputs.empty())
        {
            std::fprintf(stderr, "%s has no atom input for MIDI\n", name);
            std::exit(2);
        }
        lilv_instance_activate(p->instance);
        return p;
    }
};

// ---- scenarios -----------------------------------------------------------

MidiEvent noteOn(int32_t frame, int note) { return {frame, {0x90, (uint8_t) note, 100}}; }
MidiEvent noteOff(int32_t frame, int note) { return {frame, {0x80, (uint8_t) note, 0}}; }

// The same rolling bass as the engine bench: a note per sixteenth, 70 % gate.
Events sixteenthLine(int64_t start, int32_t length)
{
    // 48000 * 60 / 145 / 4, about 4965.52 samples. Positions are computed from the step number, so
    // the fraction does not add up to a drift.
    const double perStep = sampleRate * 60.0 / bpm / 4.0;
    Events out;
    // Begins with the step in progress at the start of the block, because its note-off may still
    // be due. Earlier steps ended at 70 % of their length and cannot matter.
    for (auto step = (int64_t) ((double) start / perStep);; ++step)
    {
        // Step 1 starts at 4965 and ends at 1.7 * 4965.52 = 8441. With 512-sample blocks its
        // note-on falls in the block from 4608, at offset 357, and its note-off in the block from
        // 8192, at offset 249.
        const auto on = (int64_t) ((double) step * perStep);
        if (on >= start + length)
            break;
        const auto off = (int64_t) (((double) step + 0.7) * perStep);
        // Repeats the notes 40, 42, 44.
        const int note = 40 + (int) (step % 3) * 2;
        if (on >= start)
            out.push_back(noteOn((int32_t) (on - start), note));
        if (off >= start && off < start + length)
            out.push_back(noteOff((int32_t) (off - start), note));
    }
    std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.frame < b.frame; });
    return out;
}

// The notes 36 to 81 in steps of three, started in the first block and not released. They enter
// during the untimed lead-in, so they are already sounding when timing begins.
Events sixteenHeldNotes(int64_t start, int32_t)
{
    Events out;
    if (start == 0)
        for (int i = 0; i < 16; ++i)
            out.push_back(noteOn(0, 36 + i * 3));
    return out;
}

constexpr int chord[] = {48, 55, 60, 64};
const int64_t chordRelease = (int64_t) sampleRate; // held for a second

Events chordThenSilence(int64_t start, int32_t length)
{
    Events out;
    for (const int note : chord)
    {
        if (start == 0)
            out.push_back(noteOn(0, note));
        // True for one block alone: with 512 samples that is the block from 47616, where the
        // release falls at offset 384.
        if (chordRelease >= start && chordRelease < start + length)
            out.push_back(noteOff((int32_t) (chordRelease - start), note));
    }
    return out;
}

using SetUp = std::function<void(Plugin&)>;

// One comparison: the same score and block size for both sides, with settings and sweeps for each.
// The settings are applied before the lead-in; the sweeps start after it.
struct Row
{
    const char* id; // for running one row alone
    const char* title;
    Score score;
    // A minimum, as loadAndLeadIn() raises small values to 8 * 512 = 4096 frames.
    int64_t untimedFrames; // played before timing starts
    int32_t block;
    SetUp setUpQuorvel;
    Sweeps quorvelSweeps;
    const char* peerUri;
    const char* peerName;
    SetUp setUpPeer;
    Sweeps peerSweeps;
};

// One entry per repetition. instructionsPerFrame stays empty without a counter, and report() then
// leaves that part out.
struct Figures
{
    std::vector<double> speed;
    std::vector<double> instructionsPerFrame;
};

// Takes a copy because it sorts. The vector must not be empty: with nine values the result is
// v[4], with an even number the mean of the middle two.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const auto n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

constexpr double secondsPerRepetition = 4.0;

// Rounds to whole blocks: 4 s are 375 blocks of 512, while 1 s is 93.75 and becomes 94. Speeds are
// worked out from the frames really played, not from the seconds asked for.
int blocksFor(double seconds, int32_t block) { return (int) std::lround(seconds * sampleRate / block); }

// One clock read on each side of the whole stretch: a process CPU clock read
// costs some 0.4 us here, more than a 16-sample block of a light synth.
void timeOneRepetition(Plugin& p, const Score& score, const Sweeps& sweeps, int blocks,
                       const InstructionCounter& counter, Figures& f)
{
    // Forging happens before the clocks are read, so it is in neither figure.
    p.prepare(score, sweeps, blocks);
    // The counter is read outside the pair of clock reads, so its system calls stay out of the CPU
    // time.
    const uint64_t i0 = counter.read();
    const double t0 = cpuSeconds();
    for (int b = 0; b < blocks; ++b)
        p.runPrepared(b);
    const double cpu = cpuSeconds() - t0;
    const uint64_t instructions = counter.read() - i0;
    const double frames = (double) blocks * p.block;
    // Seconds of audio per second of CPU: 192000 frames are 4 s, and at 0.02 s of CPU the speed is
    // 200.
    f.speed.push_back(frames / sampleRate / cpu);
    if (counter.available())
        f.instructionsPerFrame.push_back((double) instructions / frames);
}

void report(const char* title, const char* aName, const Figures& a, const char* bName, const Figures& b)
{
    auto range = [](const std::vector<double>& v)
    { return std::make_pair(*std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end())); };
    const auto [aMin, aMax] = range(a.speed);
    const auto [bMin, bMax] = range(b.speed);
    // Each repetition against the peer's one right after it.
    std::vector<double> pairs;
    // Entry r of one side is matched with entry r of the other, so both must come from the same
    // number of repetitions. A ratio above 1 means that the first plug-in needs less CPU time.
    for (size_t r = 0; r < a.speed.size(); ++r)
        pairs.push_back(a.speed[r] / b.speed[r]);
    const auto [rMin, rMax] = range(pairs);
    // The ratio is that of the two medians; the spread in brackets comes from the pairs.
    std::printf("%s: %s %.1fx (%.1f-%.1f), %s %.1fx (%.1f-%.1f), ratio %.2f (pairs %.2f-%.2f)", title, aName,
                median(a.speed), aMin, aMax, bName, median(b.speed), bMin, bMax, median(a.speed) / median(b.speed),
                rMin, rMax);
    if (!a.instructionsPerFrame.empty())
        std::printf("; instr/frame %s %.0f, %s %.0f", aName, median(a.instructionsPerFrame), bName,
                    median(b.instructionsPerFrame));
    std::printf("\n");
    // Shows a finished row straight away, even when the output goes into a file or pipe.
    std::fflush(stdout);
}

std::unique_ptr<Plugin> loadAndLeadIn(Host& host, const Row& row, bool quorvel)
{
    auto p = quorvel ? host.load(quorvelUri, "Quorvel", row.block) : host.load(row.peerUri, row.peerName, row.block);
    if (quorvel)
    {
        // Has to be set before the settings are applied: with an empty prefix, a symbol that is no
        // control port would end the program.
        p->patchPrefix = std::string(quorvelUri) + ":";
        row.setUpQuorvel(*p);
    }
    else
        row.setUpPeer(*p);
    // Untimed lead-in: the settings take hold and, where asked, the tails ring out.
    const int64_t lead = std::max<int64_t>(row.untimedFrames, 8 * maxBlockSize);
    // Whole blocks are played, so the lead-in may run past its goal: 21 s are 1008000 frames,
    // which take 1969 blocks of 512, or 1008128 frames.
    while (p->frame < lead)
        p->run(row.score(p->frame, p->block));
    return p;
}

// A second of what was timed, untimed, for the output peak: proof that both
// were really playing (or, idle, that the tails had gone).
float proofPeak(Plugin& p, const Score& score, const Sweeps& sweeps)
{
    const int blocks = blocksFor(1.0, p.block);
    // Carries on from where the timed stretch stopped, so the notes and sweeps go on without a
    // jump.
    p.prepare(score, sweeps, blocks);
    float peak = 0.0f;
    for (int b = 0; b < blocks; ++b)
    {
        p.runPrepared(b);
        for (const auto& channel : p.audioOutputs)
            for (int s = 0; s < p.block; ++s)
                peak = std::max(peak, std::abs((*channel)[(size_t) s]));
    }
    return peak;
}

void compare(Host& host, const InstructionCounter& counter, const Row& row, int repetitions)
{
    // Both plug-ins stay loaded for the whole row, so neither has to be loaded between
    // repetitions. They are destroyed when the row ends.
    auto q = loadAndLeadIn(host, row, true);
    auto peer = loadAndLeadIn(host, row, false);
    const int blocks = blocksFor(secondsPerRepetition, row.block);

    Figures fq, fp;
    timeOneRepetition(*q, row.score, row.quorvelSweeps, blocks / 4, counter, fq); // warms caches, not kept
    timeOneRepetition(*peer, row.score, row.peerSweeps, blocks / 4, counter, fp);
    // Drops the warm-up figures so that the medians rest on full repetitions alone.
    fq = {};
    fp = {};
    for (int r = 0; r < repetitions; ++r)
    {
        // The two sides take turns within a repetition; report() relies on this when it pairs
        // entry r with entry r.
        timeOneRepetition(*q, row.score, row.quorvelSweeps, blocks, counter, fq);
        timeOneRepetition(*peer, row.score, row.peerSweeps, blocks, counter, fp);
    }
    report(row.title, "Quorvel", fq, row.peerName, fp);
    const float qPeak = proofPeak(*q, row.score, row.quorvelSweeps);
    const float pPeak = proofPeak(*peer, row.score, row.peerSweeps);
    // Goes to stderr, which leaves the figures on stdout by themselves.
    std::fprintf(stderr, "   output peak: Quorvel %.4f, %s %.4f\n", qPeak, row.peerName, pPeak);
}

// Under `valgrind --tool=callgrind --toggle-collect=quorvelPeerBenchRun`: the
// row's lead-in and a second's warm-up go by uncounted, then `seconds` of audio
// are counted run() by run() (tools/bench/peer-instructions.py reads the rest).
int countOneRow(Host& host, const Row& row, bool quorvel, double seconds)
{
    auto p = loadAndLeadIn(host, row, quorvel);
    const Sweeps& sweeps = quorvel ? row.quorvelSweeps : row.peerSweeps;
    const int warm = blocksFor(1.0, row.block);
    p->prepare(row.score, sweeps, warm);
    // Played with counted set to false, so callgrind collects nothing here.
    for (int b = 0; b < warm; ++b)
        p->runPrepared(b, false);
    const int blocks = blocksFor(seconds, row.block);
    // Must come after the warm-up: prepare() starts at the plug-in's current frame, which the
    // warm-up has just moved.
    p->prepare(row.score, sweeps, blocks);
    for (int b = 0; b < blocks; ++b)
        p->runPrepared(b);
    // Prints the frames really played, the number to divide a count by. Two seconds in blocks of
    // 512 are 188 blocks, so 96256 frames rather than 96000.
    std::printf("counted %s, row %s: %lld frames in %d blocks of %d\n", p->name.c_str(), row.id,
                (long long) blocks * row.block, blocks, row.block);
    return 0;
}

void quorvelEveryEffect(Plugin& q) { q.set(quorvel::bench::everyEffect); }

void synthv1EveryEffect(Plugin& s)
{
    // These go to control ports; a symbol synthv1 does not have would stop the program in
    // controlFor().
    s.set({{"CHO1_WET", 0.4f},
           {"FLA1_WET", 0.3f},
           {"PHA1_WET", 0.4f},
           {"DEL1_WET", 0.3f},
           {"REV1_WET", 0.3f},
           {"DYN1_COMPRESS", 1.0f},
           {"DYN1_LIMITER", 1.0f}});
}

// One value a block, each on its own slow sine inside the parameter's range.
const Sweeps quorvelCutoff{{"cutoff", 300.0f, 3000.0f, 4.0, 0.0, true}};
const Sweeps calfCutoff{{"cutoff", 300.0f, 3000.0f, 4.0, 0.0, true}};

// Periods from 3.5 to 7 s and staggered phases keep the eight from moving in step. Entries without
// a sixth value move linearly.
const Sweeps quorvelEight{{"cutoff", 300.0f, 3000.0f, 4.0, 0.0, true},
                          {"resonance", 0.1f, 0.7f, 5.0, 0.1},
                          {"filterEnv", 0.5f, 4.0f, 6.0, 0.2},
                          {"drive", 0.05f, 0.5f, 7.0, 0.3},
                          {"morph", 0.05f, 0.9f, 3.5, 0.4},
                          {"detune", 0.05f, 0.5f, 4.5, 0.5},
                          {"gain", 0.45f, 0.85f, 5.5, 0.6},
                          {"delay", 0.0f, 0.3f, 6.5, 0.7}};
// Calf Monosynth has no drive or echo: its pulse width stands for the wave
// morph and the oscillator balance and the envelope's resonance amount for
// the two it lacks.
const Sweeps calfEight{{"cutoff", 300.0f, 3000.0f, 4.0, 0.0, true},
                       {"res", 0.7f, 4.0f, 5.0, 0.1},
                       {"env2cutoff", 2000.0f, 8000.0f, 6.0, 0.2},
                       {"env2res", 0.2f, 1.0f, 7.0, 0.3},
                       {"o1_pw", -0.8f, 0.8f, 3.5, 0.4},
                       {"o12_detune", 2.0f, 30.0f, 4.5, 0.5},
                       {"master", 0.3f, 0.6f, 5.5, 0.6},
                       {"o12_mix", 0.2f, 0.8f, 6.5, 0.7}};

// A free 2 Hz sine, two octaves either way on the cutoff in both (Quorvel's
// filter modulation is three octaves a unit: 0.5 on the target, 1/6 on the
// route). Calf's LFO1 is taken off the mod wheel and its fade-in, which
// would leave it silent without a wheel and fading in at every note.
void quorvelLfoOnFilter(Plugin& q)
{
    // The two amounts add up to 0.5 + 1/6 = 2/3 of a unit, and at three octaves a unit that is two
    // octaves.
    q.set({{"lfoTarget", 0.0f}, {"lfoDepth", 0.5f}, {"lfo1Filter", 1.0f / 6.0f}, {"lfoSync", 0.0f}, {"lfoRate", 2.0f}});
}
void calfLfoOnFilter(Plugin& c)
{
    // 2400 cents are the same two octaves.
    c.set({{"lfo2filter", 2400.0f}, {"lfo_rate", 2.0f}, {"lfo_delay", 0.0f}, {"mwhl2lfo", 0.0f}});
}

// Builds the table that main and findRow() work on. An id has to be unique, since the first match
// wins, and must not be "0", which main takes to mean the whole table.
std::vector<Row> rows()
{
    const SetUp none = [](Plugin&) {};
    auto line = [&](const char* id, const char* title, int32_t block, SetUp q, Sweeps qs, SetUp c, Sweeps cs)
    {
        // Filled by position, so a field added to Row or moved there has to be changed here and in
        // the rows written out below.
        return Row{id,
                   title,
                   sixteenthLine,
                   0,
                   block,
                   std::move(q),
                   std::move(qs),
                   monosynthUri,
                   "Calf Monosynth",
                   std::move(c),
                   std::move(cs)};
    };
    return {
        line("1", "1. mono 1/16 line, 145 BPM", 512, none, {}, none, {}),
        line("1b", "1b. mono line, cutoff automated each block", 512, none, quorvelCutoff, none, calfCutoff),
        line("1c", "1c. mono line, 8 parameters automated each block", 512, none, quorvelEight, none, calfEight),
        line("1d", "1d. mono line, LFO 1 on the filter", 512, quorvelLfoOnFilter, {}, calfLfoOnFilter, {}),
        line("1e256", "1e. mono line, 256-sample blocks", 256, none, {}, none, {}),
        line("1e64", "1e. mono line, 64-sample blocks", 64, none, {}, none, {}),
        line("1e16", "1e. mono line, 16-sample blocks", 16, none, {}, none, {}),
        Row{"2",
            "2. 16 held notes, worst case",
            sixteenHeldNotes,
            0,
            512,
            [](Plugin& q)
            {
                q.set(quorvel::bench::worstCaseVoice);
                quorvelEveryEffect(q);
            },
            {},
            synthv1Uri,
            "synthv1",
            [](Plugin& s)
            {
                s.set({{"DCF1_SLOPE", 1.0f},
                       {"DCF2_SLOPE", 1.0f},
                       {"DCA1_SUSTAIN", 0.8f},
                       {"DCA2_SUSTAIN", 0.8f},
                       {"LFO1_CUTOFF", 0.3f},
                       {"LFO1_PANNING", 0.4f},
                       {"LFO2_CUTOFF", 0.3f},
                       {"LFO2_PITCH", 0.02f}});
                synthv1EveryEffect(s);
            },
            {}},
        Row{"3",
            "3. idle after a released chord",
            chordThenSilence,
            (int64_t) (21.0 * sampleRate),
            512,
            quorvelEveryEffect,
            {},
            synthv1Uri,
            "synthv1",
            synthv1EveryEffect,
            {}},
    };
}

// The pointer leads into the vector passed in, which has to outlive it. An unknown id lists the
// valid ones and ends the program, so callers need no null check.
const Row* findRow(const std::vector<Row>& all, const std::string& id)
{
    for (const auto& r : all)
        if (id == r.id)
            return &r;
    std::fprintf(stderr, "no row \"%s\"; the rows are:", id.c_str());
    for (const auto& r : all)
        std::fprintf(stderr, " %s", r.id);
    std::fprintf(stderr, "\n");
    std::exit(2);
}

void setUpProcess()
{
    // synthv1 starts a Qt application even without its editor; no display here.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);

    // As a DAW does by default: denormals flushed in the audio thread.
#if QUORVEL_SIMD_NATIVE
    _MM_SET_FLUSH_ZERO_MODE(_MM_FLUSH_ZERO_ON);
    // The two modes complement each other: the first turns denormal results into zero, this one
    // treats denormal inputs as zero. They apply to the calling thread, which is also the one that
    // calls run().
    _MM_SET_DENORMALS_ZERO_MODE(_MM_DENORMALS_ZERO_ON);
#endif
}
} // namespace

int main(int argc, char** argv)
{
    const auto all = rows();
    if (argc >= 2 && std::strcmp(argv[1], "--callgrind") == 0)
    {
        // The length is tested first, so argv[4] is not read when it is missing.
        if (argc < 5 || (std::strcmp(argv[4], "quorvel") != 0 && std::strcmp(argv[4], "peer") != 0))
        {
            std::fprintf(stderr, "usage: %s --callgrind QUORVEL_LV2_BUNDLE ROW quorvel|peer [seconds]\n", argv[0]);
            return 2;
        }
        // Checked before the LV2 world is loaded, so a mistyped row is reported at once.
        const Row* row = findRow(all, argv[3]);
        setUpProcess();
        Host host(argv[2]);
        return countOneRow(host, *row, std::strcmp(argv[4], "quorvel") == 0, argc > 5 ? std::atof(argv[5]) : 2.0);
    }
    if (argc < 2)
    {
        std::fprintf(stderr,
                     "usage: %s QUORVEL_LV2_BUNDLE [repetitions [row]]\n"
                     "       %s --callgrind QUORVEL_LV2_BUNDLE ROW quorvel|peer [seconds]\n",
                     argv[0], argv[0]);
        return 2;
    }
    // At least one repetition, also for text that is not a number, as median() needs a value.
    const int repetitions = std::max(argc > 2 ? std::atoi(argv[2]) : 9, 1);
    // One row alone, for profiling it; 0 runs them all.
    const std::string only = argc > 3 ? argv[3] : "0";
    // Called for its check alone: it ends the program when there is no such row.
    if (only != "0")
        findRow(all, only);

    // Comes before the Host so that the environment is in place when the first plug-in is loaded.
    setUpProcess();
    Host host(argv[1]);
    // Opened on the main thread, the one that later plays the blocks, since it counts the thread
    // that opened it.
    InstructionCounter counter;
    std::printf("48 kHz, %d-sample blocks unless a row says otherwise, %d interleaved repetitions of %.1f s each; "
                "speed = audio s / CPU s\n",
                maxBlockSize, repetitions, secondsPerRepetition);
    if (counter.available())
        std::printf("instructions: perf_event_open, user space, this thread\n");
    else
        std::printf("instructions: not counted (perf_event_open: %s; perf_event_paranoid %s), CPU time only\n",
                    counter.why.c_str(),
                    []
                    {
                        // Static because the lambda returns its address to printf. It still reads
                        // "?" when the file cannot be opened.
                        static char buf[16] = "?";
                        if (FILE* f = std::fopen("/proc/sys/kernel/perf_event_paranoid", "r"))
                        {
                            if (std::fgets(buf, sizeof buf, f) != nullptr)
                                buf[std::strcspn(buf, "\n")] = 0;
                            std::fclose(f);
                        }
                        return buf;
                    }());

    // The plug-ins are loaded afresh for each row, so settings from one row do not reach the next.
    for (const auto& row : all)
        if (only == "0" || only == row.id)
            compare(host, counter, row, repetitions);
    return 0;
}
