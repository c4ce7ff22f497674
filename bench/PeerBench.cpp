// Quorvel beside peer synths: a minimal LV2 host that loads every plug-in into
// this one process and times their run() calls in turns, A, B, A, B, so that
// whatever else the machine does lands on both sides alike.
//
// Usage: quorvel-peer-bench QUORVEL_LV2_BUNDLE [repetitions]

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
constexpr int32_t blockSize = 512;
constexpr uint32_t atomCapacity = 16384;
constexpr double bpm = 145.0;

const char* const quorvelUri = "https://quorvel.audio/plugins/quorvel";
const char* const synthv1Uri = "http://synthv1.sourceforge.net/lv2";
const char* const monosynthUri = "http://calf.sourceforge.net/plugins/Monosynth";

// ---- URIDs ---------------------------------------------------------------

struct UridMap
{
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

struct InstructionCounter
{
    int fd = -1;
    std::string why;

    InstructionCounter()
    {
        perf_event_attr attr{};
        attr.type = PERF_TYPE_HARDWARE;
        attr.size = sizeof attr;
        attr.config = PERF_COUNT_HW_INSTRUCTIONS;
        attr.exclude_kernel = 1;
        attr.exclude_hv = 1;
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
    std::vector<std::vector<uint8_t>> replies;

    static LV2_Worker_Status respond(LV2_Worker_Respond_Handle h, uint32_t size, const void* data)
    {
        auto* self = static_cast<Worker*>(h);
        auto* bytes = static_cast<const uint8_t*>(data);
        self->replies.emplace_back(bytes, bytes + size);
        return LV2_WORKER_SUCCESS;
    }

    static LV2_Worker_Status schedule(LV2_Worker_Schedule_Handle h, uint32_t size, const void* data)
    {
        auto* self = static_cast<Worker*>(h);
        if (self->iface == nullptr)
            return LV2_WORKER_ERR_UNKNOWN;
        return self->iface->work(self->handle, respond, self, size, data);
    }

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
    int32_t frame;
    uint8_t bytes[3];
};

struct Plugin
{
    std::string name;
    LilvInstance* instance = nullptr;
    Worker worker;
    LV2_Worker_Schedule scheduleFeature{&worker, Worker::schedule};

    std::vector<float> controls;
    std::map<std::string, uint32_t> symbols;
    std::vector<std::vector<float>> audio;
    std::vector<std::vector<uint64_t>> atomBuffers; // 8-byte aligned
    std::vector<uint32_t> atomInputs, atomOutputs;
    std::vector<const std::vector<float>*> audioOutputs;
    bool wantsPosition = false;
    int64_t frame = 0;
    float peak = 0.0f;
    // Parameters that are not control ports go in as patch:Set messages.
    std::string patchPrefix;
    std::vector<std::pair<LV2_URID, float>> pendingPatches;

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

    void set(std::initializer_list<std::pair<const char*, float>> values) { set<decltype(values)>(values); }

    template <typename Settings> void set(const Settings& values)
    {
        for (const auto& [symbol, value] : values)
        {
            if (!patchPrefix.empty() && symbols.count(symbol) == 0)
                pendingPatches.emplace_back(urids.map((patchPrefix + symbol).c_str()), value);
            else
                *controlFor(symbol) = value;
        }
    }

    void writeInput(LV2_Atom_Sequence* seq, const std::vector<MidiEvent>& events)
    {
        LV2_Atom_Forge forge;
        lv2_atom_forge_init(&forge, &mapFeature);
        lv2_atom_forge_set_buffer(&forge, reinterpret_cast<uint8_t*>(seq), atomCapacity);
        LV2_Atom_Forge_Frame seqFrame;
        lv2_atom_forge_sequence_head(&forge, &seqFrame, 0);

        if (wantsPosition)
        {
            // Transport playing at 145 BPM in 4/4, where this block starts.
            const double beats = (double) frame / sampleRate * bpm / 60.0;
            const auto bar = (int64_t) (beats / 4.0);
            LV2_Atom_Forge_Frame obj;
            lv2_atom_forge_frame_time(&forge, 0);
            lv2_atom_forge_object(&forge, &obj, 0, urids.map(LV2_TIME__Position));
            lv2_atom_forge_key(&forge, urids.map(LV2_TIME__frame));
            lv2_atom_forge_long(&forge, frame);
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
        pendingPatches.clear();

        const LV2_URID midiType = urids.map(LV2_MIDI__MidiEvent);
        for (const auto& e : events)
        {
            lv2_atom_forge_frame_time(&forge, e.frame);
            lv2_atom_forge_atom(&forge, 3, midiType);
            lv2_atom_forge_write(&forge, e.bytes, 3);
        }
        lv2_atom_forge_pop(&forge, &seqFrame);
    }

    void run(const std::vector<MidiEvent>& events)
    {
        for (auto i : atomInputs)
            writeInput(reinterpret_cast<LV2_Atom_Sequence*>(atomBuffers[i].data()),
                       i == atomInputs.front() ? events : std::vector<MidiEvent>{});
        for (auto i : atomOutputs)
        {
            auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(atomBuffers[i].data());
            seq->atom.size = atomCapacity - sizeof(LV2_Atom);
            seq->atom.type = urids.map(LV2_ATOM__Chunk);
        }
        lilv_instance_run(instance, (uint32_t) blockSize);
        worker.afterRun();
        for (const auto& channel : audioOutputs)
            for (const float x : *channel)
                peak = std::max(peak, std::abs(x));
        frame += blockSize;
    }

    ~Plugin()
    {
        if (instance != nullptr)
        {
            lilv_instance_deactivate(instance);
            lilv_instance_free(instance);
        }
    }
};

struct Host
{
    LilvWorld* world = lilv_world_new();
    float sampleRateF = (float) sampleRate;
    int32_t minBlock = 1, maxBlock = blockSize, nominalBlock = blockSize, sequenceSize = (int32_t) atomCapacity;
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
        lilv_world_load_all(world);
        std::string path = quorvelBundle;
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
        optionsF.data = options.data();
    }

    ~Host() { lilv_world_free(world); }

    std::unique_ptr<Plugin> load(const char* uri, const char* name)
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
        LV2_Feature scheduleF{LV2_WORKER__schedule, &p->scheduleFeature};
        const LV2_Feature* features[] = {&mapF,  &unmapF,        &optionsF,  &boundedF, &fixedF,
                                         &pow2F, &defaultStateF, &scheduleF, nullptr};

        // Refuse rather than guess when a plug-in needs something not offered here.
        LilvNodes* required = lilv_plugin_get_required_features(lp);
        LILV_FOREACH(nodes, i, required)
        {
            const char* f = lilv_node_as_uri(lilv_nodes_get(required, i));
            bool offered = false;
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
        lilv_plugin_get_port_ranges_float(lp, mins.data(), maxs.data(), defs.data());
        p->controls.assign(n, 0.0f);
        p->audio.resize(n);
        p->atomBuffers.resize(n);
        for (uint32_t i = 0; i < n; ++i)
        {
            const LilvPort* port = lilv_plugin_get_port_by_index(lp, i);
            const bool input = lilv_port_is_a(lp, port, inputClass);
            if (lilv_port_is_a(lp, port, audioClass))
            {
                p->audio[i].assign((size_t) blockSize, 0.0f);
                lilv_instance_connect_port(p->instance, i, p->audio[i].data());
                if (!input)
                    p->audioOutputs.push_back(&p->audio[i]);
            }
            else if (lilv_port_is_a(lp, port, controlClass))
            {
                float v = std::isnan(defs[i]) ? (std::isnan(mins[i]) ? 0.0f : mins[i]) : defs[i];
                p->controls[i] = v;
                p->symbols[lilv_node_as_string(lilv_port_get_symbol(lp, port))] = i;
                lilv_instance_connect_port(p->instance, i, &p->controls[i]);
            }
            else if (lilv_port_is_a(lp, port, atomClass))
            {
                p->atomBuffers[i].assign(atomCapacity / 8, 0);
                auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(p->atomBuffers[i].data());
                seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
                seq->atom.type = urids.map(LV2_ATOM__Sequence);
                lilv_instance_connect_port(p->instance, i, seq);
                if (input)
                {
                    p->atomInputs.push_back(i);
                    p->wantsPosition = p->wantsPosition || lilv_port_supports_event(lp, port, positionNode);
                }
                else
                    p->atomOutputs.push_back(i);
            }
            else
            {
                // CV or anything else: a silent buffer rather than a dangling pointer.
                p->audio[i].assign((size_t) blockSize, 0.0f);
                lilv_instance_connect_port(p->instance, i, p->audio[i].data());
            }
        }
        for (auto* node : {audioClass, controlClass, atomClass, inputClass, positionNode})
            lilv_node_free(node);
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

using Events = std::vector<MidiEvent>;
using Score = std::function<Events(int64_t blockStart)>;

MidiEvent noteOn(int32_t frame, int note) { return {frame, {0x90, (uint8_t) note, 100}}; }
MidiEvent noteOff(int32_t frame, int note) { return {frame, {0x80, (uint8_t) note, 0}}; }

// The same rolling bass as the engine bench: a note per sixteenth, 70 % gate.
Events sixteenthLine(int64_t start)
{
    const double perStep = sampleRate * 60.0 / bpm / 4.0;
    Events out;
    for (auto step = (int64_t) ((double) start / perStep);; ++step)
    {
        const auto on = (int64_t) ((double) step * perStep);
        if (on >= start + blockSize)
            break;
        const auto off = (int64_t) (((double) step + 0.7) * perStep);
        const int note = 40 + (int) (step % 3) * 2;
        if (on >= start)
            out.push_back(noteOn((int32_t) (on - start), note));
        if (off >= start && off < start + blockSize)
            out.push_back(noteOff((int32_t) (off - start), note));
    }
    std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.frame < b.frame; });
    return out;
}

Events sixteenHeldNotes(int64_t start)
{
    Events out;
    if (start == 0)
        for (int i = 0; i < 16; ++i)
            out.push_back(noteOn(0, 36 + i * 3));
    return out;
}

constexpr int chord[] = {48, 55, 60, 64};
const int64_t chordRelease = (int64_t) sampleRate; // held for a second

Events chordThenSilence(int64_t start)
{
    Events out;
    for (const int note : chord)
    {
        if (start == 0)
            out.push_back(noteOn(0, note));
        if (chordRelease >= start && chordRelease < start + blockSize)
            out.push_back(noteOff((int32_t) (chordRelease - start), note));
    }
    return out;
}

struct Figures
{
    std::vector<double> speed;
    std::vector<double> instructionsPerFrame;
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const auto n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

struct Scenario
{
    const char* title;
    Score score;
    int64_t untimedFrames; // played before timing starts
};

void timeOneRepetition(Plugin& p, const Score& score, int blocks, const InstructionCounter& counter, Figures& f)
{
    double cpu = 0.0;
    uint64_t instructions = 0;
    for (int b = 0; b < blocks; ++b)
    {
        const Events events = score(p.frame);
        const uint64_t i0 = counter.read();
        const double t0 = cpuSeconds();
        p.run(events);
        cpu += cpuSeconds() - t0;
        instructions += counter.read() - i0;
    }
    const double frames = (double) blocks * blockSize;
    f.speed.push_back(frames / sampleRate / cpu);
    if (counter.available())
        f.instructionsPerFrame.push_back((double) instructions / frames);
}

void report(const char* title, const char* aName, const Figures& a, const char* bName, const Figures& b)
{
    auto range = [](const Figures& f)
    {
        return std::make_pair(*std::min_element(f.speed.begin(), f.speed.end()),
                              *std::max_element(f.speed.begin(), f.speed.end()));
    };
    const auto [aMin, aMax] = range(a);
    const auto [bMin, bMax] = range(b);
    std::printf("%s: %s %.1fx (%.1f-%.1f), %s %.1fx (%.1f-%.1f), ratio %.2f", title, aName, median(a.speed), aMin, aMax,
                bName, median(b.speed), bMin, bMax, median(a.speed) / median(b.speed));
    if (!a.instructionsPerFrame.empty())
        std::printf("; instr/frame %s %.0f, %s %.0f", aName, median(a.instructionsPerFrame), bName,
                    median(b.instructionsPerFrame));
    std::printf("\n");
    std::fflush(stdout);
}

void compare(Host& host, const InstructionCounter& counter, const Scenario& s, int repetitions, int blocksPerRepetition,
             const std::function<void(Plugin&)>& setUpQuorvel, const char* peerUri, const char* peerName,
             const std::function<void(Plugin&)>& setUpPeer)
{
    auto q = host.load(quorvelUri, "Quorvel");
    q->patchPrefix = std::string(quorvelUri) + ":";
    auto peer = host.load(peerUri, peerName);
    setUpQuorvel(*q);
    setUpPeer(*peer);
    for (auto* p : {q.get(), peer.get()})
    {
        // Untimed lead-in: the settings take hold and, where asked, the tails ring out.
        const int64_t lead = std::max<int64_t>(s.untimedFrames, 8 * blockSize);
        while (p->frame < lead)
            p->run(s.score(p->frame));
        p->peak = 0.0f;
    }

    Figures fq, fp;
    timeOneRepetition(*q, s.score, blocksPerRepetition / 4, counter, fq); // warms caches, not kept
    timeOneRepetition(*peer, s.score, blocksPerRepetition / 4, counter, fp);
    fq = {};
    fp = {};
    for (int r = 0; r < repetitions; ++r)
    {
        timeOneRepetition(*q, s.score, blocksPerRepetition, counter, fq);
        timeOneRepetition(*peer, s.score, blocksPerRepetition, counter, fp);
    }
    report(s.title, "Quorvel", fq, peerName, fp);
    // Proof that both were really playing (or, idle, that the tails had gone).
    std::fprintf(stderr, "   output peak: Quorvel %.4f, %s %.4f\n", q->peak, peerName, peer->peak);
}

void quorvelEveryEffect(Plugin& q) { q.set(quorvel::bench::everyEffect); }

void synthv1EveryEffect(Plugin& s)
{
    s.set({{"CHO1_WET", 0.4f},
           {"FLA1_WET", 0.3f},
           {"PHA1_WET", 0.4f},
           {"DEL1_WET", 0.3f},
           {"REV1_WET", 0.3f},
           {"DYN1_COMPRESS", 1.0f},
           {"DYN1_LIMITER", 1.0f}});
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: %s QUORVEL_LV2_BUNDLE [repetitions [scenario]]\n", argv[0]);
        return 2;
    }
    const int repetitions = argc > 2 ? std::atoi(argv[2]) : 9;
    // One scenario alone, for profiling it; 0 runs them all.
    const int only = argc > 3 ? std::atoi(argv[3]) : 0;
    const auto wanted = [only](int scenario) { return only == 0 || only == scenario; };
    const int blocksPerRepetition = 375; // 4 s of audio

    // synthv1 starts a Qt application even without its editor; no display here.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);

    // As a DAW does by default: denormals flushed in the audio thread.
#if QUORVEL_SIMD_NATIVE
    _MM_SET_FLUSH_ZERO_MODE(_MM_FLUSH_ZERO_ON);
    _MM_SET_DENORMALS_ZERO_MODE(_MM_DENORMALS_ZERO_ON);
#endif

    Host host(argv[1]);
    InstructionCounter counter;
    std::printf("48 kHz, %d-sample blocks, %d interleaved repetitions of %.1f s each; speed = audio s / CPU s\n",
                blockSize, repetitions, blocksPerRepetition * blockSize / sampleRate);
    if (counter.available())
        std::printf("instructions: perf_event_open, user space, this thread\n");
    else
        std::printf("instructions: not counted (perf_event_open: %s; perf_event_paranoid %s), CPU time only\n",
                    counter.why.c_str(),
                    []
                    {
                        static char buf[16] = "?";
                        if (FILE* f = std::fopen("/proc/sys/kernel/perf_event_paranoid", "r"))
                        {
                            if (std::fgets(buf, sizeof buf, f) != nullptr)
                                buf[std::strcspn(buf, "\n")] = 0;
                            std::fclose(f);
                        }
                        return buf;
                    }());

    const auto none = [](Plugin&) {};

    if (wanted(1))
        compare(host, counter, {"1. mono 1/16 line, 145 BPM", sixteenthLine, 0}, repetitions, blocksPerRepetition, none,
                monosynthUri, "Calf Monosynth", none);

    if (wanted(2))
        compare(
            host, counter, {"2. 16 held notes, worst case", sixteenHeldNotes, 0}, repetitions, blocksPerRepetition,
            [](Plugin& q)
            {
                q.set(quorvel::bench::worstCaseVoice);
                quorvelEveryEffect(q);
            },
            synthv1Uri, "synthv1",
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
            });

    if (wanted(3))
        compare(host, counter, {"3. idle after a released chord", chordThenSilence, (int64_t) (21.0 * sampleRate)},
                repetitions, blocksPerRepetition, quorvelEveryEffect, synthv1Uri, "synthv1", synthv1EveryEffect);
    return 0;
}
