// The built LV2 and VST3 modules loaded with dlopen and driven through their
// own entry points, as a host drives them each block: only the SDK headers are
// used here, the modules bring their own JUCE.
#include "BlockCost.h"

#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstevents.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace quorvel::bench
{
namespace
{
// Returns the largest absolute value among the first n samples, or 0 when n is 0. A NaN sample is
// passed over, because std::max keeps p when the comparison is false.
float peakOf(const float* x, int n)
{
    float p = 0.0f;
    for (int i = 0; i < n; ++i)
        p = std::max(p, std::abs(x[i]));
    return p;
}

//==============================================================================
// JUCE's LV2 client numbers its ports: audio inputs, audio outputs, then the
// event input and output, latency, free-wheeling and enabled.
class Lv2Target final : public BlockTarget
{
  public:
    static constexpr int audioOutputs = 2;
    // The position of each name is the index given to connect_port, so reordering or inserting an
    // entry would wire buffers to the wrong ports.
    enum Port
    {
        leftOut = 0,
        rightOut,
        eventsIn,
        eventsOut,
        latency,
        freeWheeling,
        enabled
    };

    // Builds the feature data first, since the plug-in may read the options and map URIs during
    // instantiate, then connects the ports and activates. If no instance comes back, handle stays
    // null, ready() is false and the destructor has nothing to undo.
    Lv2Target(void* moduleIn, const LV2_Descriptor& d, std::string& error) : module(moduleIn), descriptor(d)
    {
        options.push_back({LV2_OPTIONS_INSTANCE, 0, urid(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t),
                           urid(LV2_ATOM__Int), &maxBlock});
        // A zeroed entry ends the options array, as LV2 expects; no length is passed.
        options.push_back({LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr});
        // Taken only after the last push_back, since growing the vector could move the array and
        // leave this pointer dangling.
        optionsFeature.data = options.data();
        // These ids come from the same table the plug-in reaches through the map feature, so both
        // sides agree on the atom types.
        sequenceType = urid(LV2_ATOM__Sequence);
        chunkType = urid(LV2_ATOM__Chunk);
        midiType = urid(LV2_MIDI__MidiEvent);
        std::string path = dlInfoPath();
        // Keeps everything up to and including the last slash: "/x/y.lv2/z.so" gives "/x/y.lv2/".
        // Without a slash, rfind gives npos, which wraps to 0 when 1 is added, and the result is
        // empty.
        const auto bundle = path.substr(0, path.rfind('/') + 1);
        handle = descriptor.instantiate(&descriptor, blockCostSampleRate, bundle.c_str(), features);
        if (handle == nullptr)
        {
            error = "the LV2 plug-in made no instance";
            return;
        }
        // The plug-in keeps these addresses from here on, so the vectors behind them must not be
        // resized while the instance lives.
        descriptor.connect_port(handle, leftOut, left.data());
        descriptor.connect_port(handle, rightOut, right.data());
        descriptor.connect_port(handle, eventsIn, input.data());
        descriptor.connect_port(handle, eventsOut, output.data());
        descriptor.connect_port(handle, latency, &latencyValue);
        descriptor.connect_port(handle, freeWheeling, &freeWheelingValue);
        descriptor.connect_port(handle, enabled, &enabledValue);
        // LV2 lets a plug-in leave activate and deactivate null, hence the test here and in the
        // destructor.
        if (descriptor.activate != nullptr)
            descriptor.activate(handle);
        clearInput();
    }

    ~Lv2Target() override
    {
        if (handle != nullptr)
        {
            if (descriptor.deactivate != nullptr)
                descriptor.deactivate(handle);
            descriptor.cleanup(handle);
        }
    }

    bool ready() const { return handle != nullptr; }

    // The length must not exceed blockCostMaxBlock: the audio buffers hold that many samples and
    // nothing here checks it.
    void setBlockSize(int n) override { numSamples = n; }

    void block(bool noteOn) override
    {
        if (noteOn)
            addNoteOn();
        // The host hands the output sequence over with its whole capacity each block.
        auto* out = reinterpret_cast<LV2_Atom_Sequence*>(output.data());
        // The size leaves out the atom's own header: 2048 * 8 - 8 = 16376 bytes. It is set before
        // each run because the plug-in replaces this header with that of the sequence it wrote.
        out->atom.size = (uint32_t) (output.size() * sizeof output[0] - sizeof(LV2_Atom));
        out->atom.type = chunkType;
        descriptor.run(handle, (uint32_t) numSamples);
        // The input buffer persists between runs, so a note left in it would start again in the
        // next block.
        if (noteOn)
            clearInput();
    }

    float peak() const override { return peakOf(left.data(), numSamples); }

  private:
    // Asks the loader which file the lv2_descriptor symbol came from. An empty string comes back
    // when the symbol or its file cannot be found.
    std::string dlInfoPath() const
    {
        Dl_info info{};
        const auto entry = dlsym(module, "lv2_descriptor");
        return entry != nullptr && dladdr(entry, &info) != 0 && info.dli_fname != nullptr ? info.dli_fname : "";
    }

    // Gives each distinct URI its position in the table plus one, so 0, which LV2 reserves for no
    // id, is never handed out. The constructor's first URI gets 1, the next new one 2, and asking
    // again for a known URI returns the same number.
    LV2_URID urid(const char* uri)
    {
        for (size_t i = 0; i < uris.size(); ++i)
            if (uris[i] == uri)
                return (LV2_URID) (i + 1);
        uris.emplace_back(uri);
        return (LV2_URID) uris.size();
    }

    void clearInput()
    {
        auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(input.data());
        // An empty sequence still has its body's unit and pad fields, so its size is 8, not 0; the
        // atom header is not counted.
        seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
        seq->atom.type = sequenceType;
        seq->body.unit = 0;
        seq->body.pad = 0;
    }

    void addNoteOn()
    {
        auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(input.data());
        // The free space starts after the header and the current contents: 8 + 8 = 16 bytes in for
        // an empty sequence.
        auto* event = reinterpret_cast<LV2_Atom_Event*>(reinterpret_cast<char*>(input.data()) + sizeof(LV2_Atom) +
                                                        seq->atom.size);
        event->time.frames = 0;
        event->body.size = 3;
        event->body.type = midiType;
        auto* bytes = reinterpret_cast<uint8_t*>(event + 1);
        bytes[0] = 0x90;
        bytes[1] = (uint8_t) blockCostNote;
        bytes[2] = 100;
        // LV2 events start on 8-byte boundaries, so the 16-byte event header and 3 MIDI bytes, 19
        // in all, advance the size by 24, from 8 to 32 for the first note.
        seq->atom.size += (uint32_t) lv2_atom_pad_size(sizeof(LV2_Atom_Event) + 3);
    }

    void* module;
    // Refers to data inside the module, which stays valid because the module is never closed.
    const LV2_Descriptor& descriptor;
    std::vector<std::string> uris;
    // The handle is this object and the features below hold addresses of its members, so a target
    // must stay where it was built; the factory function keeps it on the heap.
    LV2_URID_Map map{this,
                     [](LV2_URID_Map_Handle h, const char* uri) { return static_cast<Lv2Target*>(h)->urid(uri); }};
    // A member and not a local, because the options entry stores its address.
    int32_t maxBlock = blockCostMaxBlock;
    std::vector<LV2_Options_Option> options;
    LV2_Feature mapFeature{LV2_URID__map, &map};
    LV2_Feature boundedFeature{LV2_BUF_SIZE__boundedBlockLength, nullptr};
    LV2_Feature optionsFeature{LV2_OPTIONS__options, nullptr};
    const LV2_Feature* features[4]{&mapFeature, &boundedFeature, &optionsFeature, nullptr};
    LV2_URID sequenceType = 0, chunkType = 0, midiType = 0;
    LV2_Handle handle = nullptr;
    std::vector<float> left = std::vector<float>(blockCostMaxBlock), right = std::vector<float>(blockCostMaxBlock);
    // Elements of 64 bits give the buffers the 8-byte alignment that atoms need.
    std::vector<uint64_t> input = std::vector<uint64_t>(1024), output = std::vector<uint64_t>(2048);
    float latencyValue = 0.0f, freeWheelingValue = 0.0f, enabledValue = 1.0f;
    int numSamples = blockCostMaxBlock;
};

//==============================================================================
namespace Sb = Steinberg;
namespace Vst = Steinberg::Vst;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
// Stack objects of the host's own: reference counts are not kept.
template <typename Interface> struct HostObject : Interface
{
    // Every request is refused, with the out pointer cleared, so the plug-in can use these objects
    // only through the interface type it was handed.
    Sb::tresult PLUGIN_API queryInterface(const Sb::TUID, void** obj) override
    {
        *obj = nullptr;
        return Sb::kNoInterface;
    }
    // The constant counts mean release never deletes: the objects are members of the target and
    // end with it.
    Sb::uint32 PLUGIN_API addRef() override { return 1; }
    Sb::uint32 PLUGIN_API release() override { return 1; }
};

struct EventList final : HostObject<Vst::IEventList>
{
    std::vector<Vst::Event> events;
    Sb::int32 PLUGIN_API getEventCount() override { return (Sb::int32) events.size(); }
    Sb::tresult PLUGIN_API getEvent(Sb::int32 index, Vst::Event& e) override
    {
        if (index < 0 || index >= (Sb::int32) events.size())
            return Sb::kInvalidArgument;
        e = events[(size_t) index];
        return Sb::kResultOk;
    }
    Sb::tresult PLUGIN_API addEvent(Vst::Event& e) override
    {
        events.push_back(e);
        return Sb::kResultOk;
    }
};

// No parameter moves in the counted blocks: none come in, any going out is dropped.
struct NoParameterChanges final : HostObject<Vst::IParameterChanges>
{
    Sb::int32 PLUGIN_API getParameterCount() override { return 0; }
    Vst::IParamValueQueue* PLUGIN_API getParameterData(Sb::int32) override { return nullptr; }
    // A null queue with index -1 tells the plug-in there is nowhere to write its change.
    Vst::IParamValueQueue* PLUGIN_API addParameterData(const Vst::ParamID&, Sb::int32& index) override
    {
        index = -1;
        return nullptr;
    }
};
#pragma GCC diagnostic pop

class Vst3Target final : public BlockTarget
{
  public:
    // Goes from module to factory to component to processor, then sets up buses, activates and
    // fills in the process data. Each failure sets error and returns with ok still false, and the
    // destructor releases whatever had been obtained by then.
    Vst3Target(void* moduleIn, std::string& error) : module(moduleIn)
    {
        using Entry = bool (*)(void*);
        using GetFactory = Sb::IPluginFactory* (*) ();
        const auto entry = reinterpret_cast<Entry>(dlsym(module, "ModuleEntry"));
        const auto getFactory = reinterpret_cast<GetFactory>(dlsym(module, "GetPluginFactory"));
        // The order of the tests matters: ModuleEntry has to succeed before the factory is asked
        // for.
        if (entry == nullptr || getFactory == nullptr || !entry(module) || (factory = getFactory()) == nullptr)
        {
            error = "no VST3 entry points in the module";
            return;
        }
        Sb::PClassInfo info{};
        bool found = false;
        // Testing found in the loop condition stops at the first audio effect class, so info still
        // describes that class when createInstance uses its cid.
        for (Sb::int32 i = 0; i < factory->countClasses() && !found; ++i)
            found = factory->getClassInfo(i, &info) == Sb::kResultOk &&
                    std::strcmp(info.category, kVstAudioEffectClass) == 0;
        void* obj = nullptr;
        if (!found || factory->createInstance(info.cid, Vst::IComponent_iid, &obj) != Sb::kResultOk || obj == nullptr)
        {
            error = "the VST3 factory made no component";
            return;
        }
        component = static_cast<Vst::IComponent*>(obj);
        void* p = nullptr;
        // A successful queryInterface adds a reference of its own, which the destructor releases
        // separately from the component's.
        if (component->initialize(nullptr) != Sb::kResultOk ||
            component->queryInterface(Vst::IAudioProcessor_iid, &p) != Sb::kResultOk || p == nullptr)
        {
            error = "the VST3 component would not start or has no audio processor";
            return;
        }
        processor = static_cast<Vst::IAudioProcessor*>(p);
        Vst::ProcessSetup setup{Vst::kRealtime, Vst::kSample32, blockCostMaxBlock, blockCostSampleRate};
        Vst::SpeakerArrangement stereo = Vst::SpeakerArr::kStereo;
        // No inputs and one stereo output are requested while the component is still inactive, as
        // VST3 requires for arrangements and setup.
        processor->setBusArrangements(nullptr, 0, &stereo, 1);
        processor->setupProcessing(setup);
        // Only the first output bus is switched on, matching the single bus described in data
        // below; the event inputs are treated the same way.
        for (Sb::int32 i = 0; i < component->getBusCount(Vst::kAudio, Vst::kOutput); ++i)
            component->activateBus(Vst::kAudio, Vst::kOutput, i, i == 0);
        for (Sb::int32 i = 0; i < component->getBusCount(Vst::kEvent, Vst::kInput); ++i)
            component->activateBus(Vst::kEvent, Vst::kInput, i, i == 0);
        component->setActive(true);
        processor->setProcessing(true);

        channels[0] = left.data();
        channels[1] = right.data();
        outputBus.numChannels = 2;
        outputBus.channelBuffers32 = channels;
        // Only the tempo is flagged as valid; without the playing flag the plug-in sees a stopped
        // transport.
        context.state = Vst::ProcessContext::kTempoValid;
        context.tempo = 120.0;
        context.sampleRate = blockCostSampleRate;
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numOutputs = 1;
        data.outputs = &outputBus;
        data.inputParameterChanges = &inputChanges;
        data.outputParameterChanges = &outputChanges;
        data.inputEvents = &events;
        data.processContext = &context;
        // Room reserved up front, and kept by clear(), spares block() an allocation when it adds a
        // note.
        events.events.reserve(16);
        ok = true;
    }

    // Undoes the constructor in reverse: processing stops before the component is deactivated, and
    // the processor reference goes before the component is terminated and released. A null
    // processor means activation was never reached.
    ~Vst3Target() override
    {
        if (processor != nullptr)
        {
            processor->setProcessing(false);
            component->setActive(false);
            processor->release();
        }
        if (component != nullptr)
        {
            component->terminate();
            component->release();
        }
        if (factory != nullptr)
            factory->release();
    }

    bool ready() const { return ok; }

    void setBlockSize(int n) override { data.numSamples = n; }

    void block(bool noteOn) override
    {
        if (noteOn)
        {
            Vst::Event e{};
            // The event was zeroed, so its sample offset is 0 and the note starts on the block's
            // first sample.
            e.type = Vst::Event::kNoteOnEvent;
            e.noteOn.pitch = blockCostNote;
            // VST3 velocity runs from 0 to 1, so this is MIDI velocity 100, about 0.787, as in the
            // LV2 target.
            e.noteOn.velocity = 100.0f / 127.0f;
            e.noteOn.noteId = -1;
            events.events.push_back(e);
        }
        processor->process(data);
        // Emptied after each block so that a note is delivered once.
        events.events.clear();
    }

    float peak() const override { return peakOf(left.data(), data.numSamples); }

  private:
    void* module;
    Sb::IPluginFactory* factory = nullptr;
    Vst::IComponent* component = nullptr;
    Vst::IAudioProcessor* processor = nullptr;
    std::vector<float> left = std::vector<float>(blockCostMaxBlock), right = std::vector<float>(blockCostMaxBlock);
    // outputBus points at this array, and data points at the bus, context and event lists, so
    // these members must keep their addresses for as long as the plug-in is processing.
    float* channels[2]{};
    Vst::AudioBusBuffers outputBus{};
    Vst::ProcessContext context{};
    EventList events;
    NoParameterChanges inputChanges, outputChanges;
    Vst::ProcessData data;
    bool ok = false;
};

void* openModule(const char* path, std::string& error)
{
    // RTLD_NOW resolves symbols at load, so a missing one fails here and not in the middle of a
    // block; RTLD_LOCAL keeps the module's symbols from serving modules loaded later.
    auto* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr)
        error = std::string("cannot load ") + path + ": " + dlerror();
    return module; // kept to the process's end, as a host keeps it
}
} // namespace

std::unique_ptr<BlockTarget> makeLv2Target(const char* path, std::string& error)
{
    auto* module = openModule(path, error);
    if (module == nullptr)
        return nullptr;
    const auto entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(module, "lv2_descriptor"));
    // Index 0 asks for the first plug-in in the module; any others are ignored.
    const auto* descriptor = entry != nullptr ? entry(0) : nullptr;
    if (descriptor == nullptr)
    {
        error = std::string("no LV2 descriptor in ") + path;
        return nullptr;
    }
    auto target = std::make_unique<Lv2Target>(module, *descriptor, error);
    // When the target is not ready, its constructor has already filled in error. The explicit move
    // is needed because a unique_ptr cannot be copied out of a conditional expression.
    return target->ready() ? std::move(target) : nullptr;
}

std::unique_ptr<BlockTarget> makeVst3Target(const char* path, std::string& error)
{
    auto* module = openModule(path, error);
    if (module == nullptr)
        return nullptr;
    // The entry points are looked up in the constructor here, so a module without them shows up as
    // a target that is not ready.
    auto target = std::make_unique<Vst3Target>(module, error);
    return target->ready() ? std::move(target) : nullptr;
}
} // namespace quorvel::bench
