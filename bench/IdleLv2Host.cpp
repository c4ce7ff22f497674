// The LV2 side of tools/bench/idle-wakeups.py: a plain lilv host, as jalv is,
// so the process's own threads add nothing while the plug-ins sit idle.
// Loads COUNT instances of URI, connects every port, activates them, prints
// "ready" and then either waits (no audio) or, with --blocks, runs silent
// 512-frame blocks at the pace of 48 kHz, until its standard input closes.
//
// Usage: quorvel-idle-lv2-host URI COUNT [--blocks] [--bundle DIR]

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
// One block lasts 512 / 48000 s, about 10.67 ms, so the audio thread of --blocks wakes close to 94
// times a second.
constexpr double sampleRate = 48000.0;
constexpr uint32_t blockSize = 512;
// In bytes, for one atom port. The plug-in is told the same number as its sequence size, so the
// option and the buffers have to change together.
constexpr uint32_t atomCapacity = 8192;

// A URID is an index into this table. Slot 0 is taken from the start because LV2 keeps URID 0 for
// "none", so the first URI mapped gets 1.
std::vector<std::string> uris{""};

// Looks the URI up from slot 1 and appends it when it is new. Entries are not removed or
// reordered, so an id keeps its meaning for the whole run.
LV2_URID map(LV2_URID_Map_Handle, const char* uri)
{
    for (size_t i = 1; i < uris.size(); ++i)
        if (uris[i] == uri)
            return (LV2_URID) i;
    uris.emplace_back(uri);
    return (LV2_URID) (uris.size() - 1);
}

// An id at or past the end of the table gives null.
const char* unmap(LV2_URID_Unmap_Handle, LV2_URID id) { return id < uris.size() ? uris[id].c_str() : nullptr; }

// The work is done at once, inside schedule_work; replies are dropped, as
// nothing here plays.
struct Worker
{
    // Stays null until main finds the worker extension, which it can do only after instantiation.
    // Work scheduled before that, or by a plug-in without the extension, is answered with an
    // error.
    const LV2_Worker_Interface* iface = nullptr;
    LV2_Handle handle = nullptr;
    static LV2_Worker_Status respond(LV2_Worker_Respond_Handle, uint32_t, const void*) { return LV2_WORKER_SUCCESS; }
    // The work runs on the thread that called, which is the audio thread when the request comes
    // out of run().
    static LV2_Worker_Status schedule(LV2_Worker_Schedule_Handle h, uint32_t size, const void* data)
    {
        auto* self = static_cast<Worker*>(h);
        return self->iface == nullptr ? LV2_WORKER_ERR_UNKNOWN
                                      : self->iface->work(self->handle, respond, self, size, data);
    }
};

// The plug-in is handed raw pointers into this struct: the schedule feature, which in turn points
// at worker, and the port buffers. It must therefore stay at one address, which is why main keeps
// instances behind unique_ptr.
struct Instance
{
    LilvInstance* instance = nullptr;
    Worker worker;
    LV2_Worker_Schedule schedule{&worker, Worker::schedule};
    // controls, audio and atoms hold one entry per port, indexed by port number; entries of
    // another port type stay unused. None of them may be resized once the ports are connected.
    std::vector<float> controls;
    std::vector<std::vector<float>> audio;
    std::vector<std::vector<uint64_t>> atoms; // 8-byte aligned
    std::vector<uint32_t> atomInputs, atomOutputs;
};

[[noreturn]] void fail(const std::string& why)
{
    std::fprintf(stderr, "quorvel-idle-lv2-host: %s\n", why.c_str());
    std::exit(1);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        fail("usage: quorvel-idle-lv2-host URI COUNT [--blocks] [--bundle DIR]");
    const char* uri = argv[1];
    // A COUNT of 0 is valid: the LV2 world is loaded but no plug-in is, which gives the cost of
    // the bare host. Text that is not a number reads as 0 too.
    const int count = std::atoi(argv[2]);
    bool blocks = false;
    std::string bundlePath;
    for (int i = 3; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--blocks") == 0)
            blocks = true;
        else if (std::strcmp(argv[i], "--bundle") == 0 && i + 1 < argc)
            bundlePath = argv[++i];
        else
            fail(std::string("unknown argument ") + argv[i]);
    }
    if (count < 0 || count > 64)
        fail("COUNT is 0 to 64");

    LilvWorld* world = lilv_world_new();
    lilv_world_load_all(world);
    if (!bundlePath.empty())
    {
        // LV2 wants a bundle's URI to end in a slash, since relative paths in its manifest are
        // resolved against it.
        if (bundlePath.back() != '/')
            bundlePath += '/';
        LilvNode* bundle = lilv_new_file_uri(world, nullptr, bundlePath.c_str());
        lilv_world_load_bundle(world, bundle);
        lilv_node_free(bundle);
    }

    LV2_URID_Map mapData{nullptr, map};
    LV2_URID_Unmap unmapData{nullptr, unmap};
    float rate = (float) sampleRate;
    // The options below point at these variables rather than copy them, so they live in main's
    // scope, outlasting the instances.
    int32_t minBlock = 1, maxBlock = (int32_t) blockSize, sequenceSize = (int32_t) atomCapacity;
    // Ids are handed out from left to right as the list is built: the sample rate key gets 1,
    // Float 2, the minimum block length 3 and Int 4, which the later entries look up again. The
    // zeroed entry at the end marks the end of the array.
    const LV2_Options_Option options[] = {{LV2_OPTIONS_INSTANCE, 0, map(nullptr, LV2_PARAMETERS__sampleRate),
                                           sizeof(float), map(nullptr, LV2_ATOM__Float), &rate},
                                          {LV2_OPTIONS_INSTANCE, 0, map(nullptr, LV2_BUF_SIZE__minBlockLength),
                                           sizeof(int32_t), map(nullptr, LV2_ATOM__Int), &minBlock},
                                          {LV2_OPTIONS_INSTANCE, 0, map(nullptr, LV2_BUF_SIZE__maxBlockLength),
                                           sizeof(int32_t), map(nullptr, LV2_ATOM__Int), &maxBlock},
                                          {LV2_OPTIONS_INSTANCE, 0, map(nullptr, LV2_BUF_SIZE__nominalBlockLength),
                                           sizeof(int32_t), map(nullptr, LV2_ATOM__Int), &maxBlock},
                                          {LV2_OPTIONS_INSTANCE, 0, map(nullptr, LV2_BUF_SIZE__sequenceSize),
                                           sizeof(int32_t), map(nullptr, LV2_ATOM__Int), &sequenceSize},
                                          {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
    LV2_Feature mapF{LV2_URID__map, &mapData};
    LV2_Feature unmapF{LV2_URID__unmap, &unmapData};
    LV2_Feature optionsF{LV2_OPTIONS__options, const_cast<LV2_Options_Option*>(options)};
    LV2_Feature boundedF{LV2_BUF_SIZE__boundedBlockLength, nullptr};
    LV2_Feature defaultStateF{LV2_STATE__loadDefaultState, nullptr};

    LilvNode* uriNode = lilv_new_uri(world, uri);
    // The plug-in found belongs to the world, so just the URI node is freed here.
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uriNode);
    lilv_node_free(uriNode);
    if (count > 0 && plugin == nullptr)
        fail(std::string(uri) + " is not installed");

    LilvNode* audioClass = lilv_new_uri(world, LV2_CORE__AudioPort);
    LilvNode* controlClass = lilv_new_uri(world, LV2_CORE__ControlPort);
    LilvNode* atomClass = lilv_new_uri(world, LV2_ATOM__AtomPort);
    LilvNode* inputClass = lilv_new_uri(world, LV2_CORE__InputPort);
    LilvNode* workerInterface = lilv_new_uri(world, LV2_WORKER__interface);
    // Mapped before the audio thread exists, so that its loop uses plain numbers and makes no
    // table lookup.
    const LV2_URID sequenceType = map(nullptr, LV2_ATOM__Sequence);
    const LV2_URID chunkType = map(nullptr, LV2_ATOM__Chunk);

    std::vector<std::unique_ptr<Instance>> instances;
    for (int k = 0; k < count; ++k)
    {
        auto p = std::make_unique<Instance>();
        LV2_Feature scheduleF{LV2_WORKER__schedule, &p->schedule};
        const LV2_Feature* features[] = {&mapF, &unmapF, &optionsF, &boundedF, &defaultStateF, &scheduleF, nullptr};
        p->instance = lilv_plugin_instantiate(plugin, sampleRate, features);
        if (p->instance == nullptr)
            fail(std::string(uri) + " would not instantiate");
        if (lilv_plugin_has_extension_data(plugin, workerInterface))
        {
            p->worker.iface = static_cast<const LV2_Worker_Interface*>(
                lilv_instance_get_extension_data(p->instance, LV2_WORKER__interface));
            p->worker.handle = lilv_instance_get_handle(p->instance);
        }
        const uint32_t n = lilv_plugin_get_num_ports(plugin);
        // lilv writes NaN where a port states no minimum, maximum or default.
        std::vector<float> mins(n), maxs(n), defs(n);
        lilv_plugin_get_port_ranges_float(plugin, mins.data(), maxs.data(), defs.data());
        p->controls.assign(n, 0.0f);
        p->audio.resize(n);
        p->atoms.resize(n);
        for (uint32_t i = 0; i < n; ++i)
        {
            const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
            const bool input = lilv_port_is_a(plugin, port, inputClass);
            if (lilv_port_is_a(plugin, port, audioClass))
            {
                p->audio[i].assign(blockSize, 0.0f);
                lilv_instance_connect_port(p->instance, i, p->audio[i].data());
            }
            else if (lilv_port_is_a(plugin, port, controlClass))
            {
                // The default wins, then the minimum, then 0. A port with no default and a minimum
                // of 20 starts at 20.
                p->controls[i] = std::isnan(defs[i]) ? (std::isnan(mins[i]) ? 0.0f : mins[i]) : defs[i];
                lilv_instance_connect_port(p->instance, i, &p->controls[i]);
            }
            else if (lilv_port_is_a(plugin, port, atomClass))
            {
                p->atoms[i].assign(atomCapacity / sizeof(uint64_t), 0);
                lilv_instance_connect_port(p->instance, i, p->atoms[i].data());
                (input ? p->atomInputs : p->atomOutputs).push_back(i);
            }
            else
                lilv_instance_connect_port(p->instance, i, nullptr);
        }
        // Comes after the port loop, and the instance joins the list only once active, so the
        // shutdown loop can deactivate whatever it finds there.
        lilv_instance_activate(p->instance);
        instances.push_back(std::move(p));
    }

    std::atomic<bool> stop{false};
    std::thread audio;
    if (blocks)
        audio = std::thread(
            [&]
            {
                const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    std::chrono::duration<double>(blockSize / sampleRate));
                // Deadlines are absolute, so lateness does not add up. If a round takes 12 ms,
                // sleep_until returns at once and the next deadline is still 21.33 ms after the
                // start.
                auto next = std::chrono::steady_clock::now();
                while (!stop.load())
                {
                    for (auto& p : instances)
                    {
                        for (auto i : p->atomInputs)
                        {
                            auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(p->atoms[i].data());
                            // A size of 8 bytes covers the unit and pad fields alone, which makes
                            // this a sequence without events.
                            seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
                            seq->atom.type = sequenceType;
                            seq->body.unit = 0;
                            seq->body.pad = 0;
                        }
                        for (auto i : p->atomOutputs)
                        {
                            auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(p->atoms[i].data());
                            // Before run() an output's header states the room after it, here 8192
                            // - 8 = 8184 bytes; the plug-in then overwrites it with what it wrote.
                            // Without this reset the next block would take the last output's size
                            // for the capacity.
                            seq->atom.size = atomCapacity - sizeof(LV2_Atom);
                            seq->atom.type = chunkType;
                        }
                        lilv_instance_run(p->instance, blockSize);
                    }
                    next += period;
                    std::this_thread::sleep_until(next);
                }
            });

    std::printf("ready\n");
    // Into a pipe stdout is block buffered, and the waiting script would not see the line without
    // a flush.
    std::fflush(stdout);
    char c;
    // Bytes that arrive are thrown away; the loop ends at end of file or on a read error. Until
    // then the main thread sleeps in the read.
    while (std::fread(&c, 1, 1, stdin) == 1)
    {
    }
    // The thread sees the flag after its current sleep. It has to be joined before the instances
    // are freed, or it could still be inside run().
    stop = true;
    if (audio.joinable())
        audio.join();
    for (auto& p : instances)
    {
        lilv_instance_deactivate(p->instance);
        lilv_instance_free(p->instance);
    }
    // Nodes and instances go before the world they were made from.
    for (auto* node : {audioClass, controlClass, atomClass, inputClass, workerInterface})
        lilv_node_free(node);
    lilv_world_free(world);
    return 0;
}
