// The state checks again, this time through the plug-in as a host reaches it:
// the built VST3 and LV2 modules are loaded with dlopen and driven through
// their own entry points, so the format wrappers' state code is on the path.
// Only the SDK headers are used here; the modules bring their own JUCE.
#include "FuzzChecks.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifndef QUORVEL_VST3_MODULE
#error "QUORVEL_VST3_MODULE names the built VST3 module"
#endif
#ifndef QUORVEL_LV2_MODULE
#error "QUORVEL_LV2_MODULE names the built LV2 module"
#endif

namespace quorvel::fuzz
{
namespace
{
using Bytes = std::vector<uint8_t>;
namespace Sb = Steinberg;

// Where two saved states part, with some text either side; past the binary
// XML container's header, whose length field would otherwise always be first.
std::string firstDifference(const Bytes& a, const Bytes& b)
{
    const auto container = [](const Bytes& s) { return s.size() > 8 && std::memcmp(s.data(), "VC2!", 4) == 0; };
    size_t i = container(a) && container(b) ? 8 : 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        ++i;
    const auto around = [&](const Bytes& s)
    {
        const auto from = i > 40 ? i - 40 : 0;
        return std::string(s.begin() + (long) std::min(from, s.size()), s.begin() + (long) std::min(i + 40, s.size()));
    };
    return "byte " + std::to_string(i) + ": \"" + around(a) + "\" then \"" + around(b) + "\"";
}

// The blob inside an LV2 state string, for a readable difference: JUCE's
// MemoryBlock::toBase64Encoding, six bits a character from the lowest up.
Bytes decodedStateString(const Bytes& text)
{
    static const std::string alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
    const auto dot = std::find(text.begin(), text.end(), '.');
    if (dot == text.end())
        return text;
    Bytes blob;
    uint32_t bits = 0;
    int held = 0;
    for (auto c = dot + 1; c != text.end() && *c != 0; ++c)
    {
        const auto value = alphabet.find((char) *c);
        if (value == std::string::npos)
            continue;
        bits |= (uint32_t) value << held;
        if ((held += 6) >= 8)
        {
            blob.push_back((uint8_t) bits);
            bits >>= 8;
            held -= 8;
        }
    }
    return blob;
}

// What holds for both formats: the instance either kept the very state it
// saved before (a refused input, or one that says the same), or it took a new
// one, and then that new save reloads into the other instance and saves to
// the same bytes. A refusal cannot be told from acceptance through either
// format's interface, so a changed save is what counts as accepted.
template <typename Load, typename Save, typename Show>
std::string checkRoundTrip(const Bytes& before, const Bytes& after, Load reload, Save saveReloaded, Show shown)
{
    if (after.empty())
        return "the instance saved nothing";
    if (after == before)
        return {};
    reload(after);
    const auto again = saveReloaded();
    if (again != after)
        return "saved, reloaded and saved again it differs: " + firstDifference(shown(after), shown(again));
    return {};
}

std::string loadFailure(const char* what, const char* path)
{
    const auto* why = dlerror();
    return std::string(what) + " " + path + (why != nullptr ? std::string(": ") + why : std::string());
}

//==============================================================================
// VST3: a memory stream as hosts hand the component, sizeable so the wrapper
// takes its usual path (readFromMemoryStream) rather than the fallback. The
// SDK's interfaces are released through release(), never deleted, so they
// have no virtual destructor.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class MemoryStream final : public Sb::IBStream, public Sb::ISizeableStream
{
  public:
    MemoryStream() = default;
    explicit MemoryStream(const Bytes& b) : bytes(b) {}
    MemoryStream(const uint8_t* data, size_t size) : bytes(data, data + size) {}
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;
    virtual ~MemoryStream() = default;

    Sb::tresult PLUGIN_API queryInterface(const Sb::TUID iid, void** obj) override
    {
        if (Sb::FUnknownPrivate::iidEqual(iid, Sb::FUnknown_iid) ||
            Sb::FUnknownPrivate::iidEqual(iid, Sb::IBStream_iid))
            *obj = static_cast<Sb::IBStream*>(this);
        else if (Sb::FUnknownPrivate::iidEqual(iid, Sb::ISizeableStream_iid))
            *obj = static_cast<Sb::ISizeableStream*>(this);
        else
        {
            *obj = nullptr;
            return Sb::kNoInterface;
        }
        addRef();
        return Sb::kResultOk;
    }
    // On the caller's stack: counted so a reference kept past the call shows.
    Sb::uint32 PLUGIN_API addRef() override { return ++references; }
    Sb::uint32 PLUGIN_API release() override { return --references; }

    Sb::tresult PLUGIN_API read(void* buffer, Sb::int32 numBytes, Sb::int32* numBytesRead) override
    {
        const auto n = numBytes < 0 ? 0 : std::min((size_t) numBytes, bytes.size() - position);
        if (n > 0)
            std::memcpy(buffer, bytes.data() + position, n);
        position += n;
        if (numBytesRead != nullptr)
            *numBytesRead = (Sb::int32) n;
        return Sb::kResultOk;
    }
    Sb::tresult PLUGIN_API write(void* buffer, Sb::int32 numBytes, Sb::int32* numBytesWritten) override
    {
        if (numBytes < 0)
            return Sb::kInvalidArgument;
        const auto* from = static_cast<const uint8_t*>(buffer);
        if (position + (size_t) numBytes > bytes.size())
            bytes.resize(position + (size_t) numBytes);
        std::copy(from, from + numBytes, bytes.begin() + (long) position);
        position += (size_t) numBytes;
        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;
        return Sb::kResultOk;
    }
    Sb::tresult PLUGIN_API seek(Sb::int64 pos, Sb::int32 mode, Sb::int64* result) override
    {
        const auto base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? (Sb::int64) position : (Sb::int64) bytes.size();
        if (base + pos < 0 || base + pos > (Sb::int64) bytes.size())
            return Sb::kInvalidArgument;
        position = (size_t) (base + pos);
        if (result != nullptr)
            *result = (Sb::int64) position;
        return Sb::kResultTrue;
    }
    Sb::tresult PLUGIN_API tell(Sb::int64* pos) override
    {
        if (pos == nullptr)
            return Sb::kInvalidArgument;
        *pos = (Sb::int64) position;
        return Sb::kResultTrue;
    }
    Sb::tresult PLUGIN_API getStreamSize(Sb::int64& size) override
    {
        size = (Sb::int64) bytes.size();
        return Sb::kResultOk;
    }
    Sb::tresult PLUGIN_API setStreamSize(Sb::int64 size) override
    {
        if (size < 0)
            return Sb::kInvalidArgument;
        bytes.resize((size_t) size);
        position = std::min(position, bytes.size());
        return Sb::kResultOk;
    }

    Bytes bytes;
    size_t position = 0;
    std::atomic<Sb::uint32> references{1};
};
#pragma GCC diagnostic pop

struct Vst3Plugin
{
    void* module = nullptr;
    Sb::IPluginFactory* factory = nullptr;
    Sb::Vst::IComponent* loader = nullptr;
    Sb::Vst::IComponent* reloader = nullptr;
    Bytes loaderState;
    std::string error;

    static Vst3Plugin& get()
    {
        static auto* plugin = new Vst3Plugin; // left to the process's end, as its module is
        return *plugin;
    }

    Vst3Plugin()
    {
        module = dlopen(QUORVEL_VST3_MODULE, RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr)
        {
            error = loadFailure("cannot load", QUORVEL_VST3_MODULE);
            return;
        }
        using Entry = bool (*)(void*);
        using GetFactory = Sb::IPluginFactory* (*) ();
        const auto entry = reinterpret_cast<Entry>(dlsym(module, "ModuleEntry"));
        const auto getFactory = reinterpret_cast<GetFactory>(dlsym(module, "GetPluginFactory"));
        if (entry == nullptr || getFactory == nullptr || !entry(module) || (factory = getFactory()) == nullptr)
        {
            error = loadFailure("no VST3 entry points in", QUORVEL_VST3_MODULE);
            return;
        }
        Sb::PClassInfo info{};
        bool found = false;
        for (Sb::int32 i = 0; i < factory->countClasses() && !found; ++i)
            found = factory->getClassInfo(i, &info) == Sb::kResultOk &&
                    std::strcmp(info.category, kVstAudioEffectClass) == 0;
        if (!found)
        {
            error = "the VST3 factory has no audio module class";
            return;
        }
        loader = create(info.cid);
        reloader = create(info.cid);
        if (loader == nullptr || reloader == nullptr)
        {
            error = "the VST3 factory made no initialised component";
            return;
        }
        loaderState = save(*loader);
        // After everything the module keeps for its life exists, so this runs
        // before the module's own statics go: its message thread stops with
        // the last component.
        std::atexit([] { get().close(); });
    }

    Sb::Vst::IComponent* create(const Sb::TUID cid) const
    {
        void* obj = nullptr;
        if (factory->createInstance(cid, Sb::Vst::IComponent_iid, &obj) != Sb::kResultOk || obj == nullptr)
            return nullptr;
        auto* component = static_cast<Sb::Vst::IComponent*>(obj);
        // No host context: the wrapper asks it nothing a state load needs.
        if (component->initialize(nullptr) != Sb::kResultOk)
        {
            component->release();
            return nullptr;
        }
        return component;
    }

    static Bytes save(Sb::Vst::IComponent& c)
    {
        MemoryStream out;
        if (c.getState(&out) != Sb::kResultOk)
            return {};
        return out.bytes;
    }

    static std::string load(Sb::Vst::IComponent& c, const uint8_t* data, size_t size)
    {
        MemoryStream in(data, size);
        c.setState(&in);
        return in.references == 1 ? std::string() : "setState kept a reference to the host's stream";
    }

    void close()
    {
        for (auto* c : {loader, reloader})
            if (c != nullptr)
            {
                c->terminate();
                c->release();
            }
        loader = reloader = nullptr;
        if (factory != nullptr)
            factory->release();
        factory = nullptr;
        if (const auto exit = reinterpret_cast<bool (*)()>(dlsym(module, "ModuleExit")))
            exit();
    }
};

//==============================================================================
// LV2: the few features JUCE's client refuses to start without, and a state
// handle that hands the input over as the state string property.
struct Lv2Plugin
{
    std::vector<std::string> uris;
    LV2_URID_Map map{this,
                     [](LV2_URID_Map_Handle h, const char* uri) -> LV2_URID
                     {
                         auto& list = static_cast<Lv2Plugin*>(h)->uris;
                         for (size_t i = 0; i < list.size(); ++i)
                             if (list[i] == uri)
                                 return (LV2_URID) (i + 1);
                         list.emplace_back(uri);
                         return (LV2_URID) list.size();
                     }};
    int32_t maxBlock = 512;
    std::vector<LV2_Options_Option> options;
    LV2_Feature mapFeature{LV2_URID__map, &map};
    LV2_Feature boundedFeature{LV2_BUF_SIZE__boundedBlockLength, nullptr};
    LV2_Feature optionsFeature{LV2_OPTIONS__options, nullptr};
    const LV2_Feature* features[4]{&mapFeature, &boundedFeature, &optionsFeature, nullptr};

    void* module = nullptr;
    const LV2_Descriptor* descriptor = nullptr;
    const LV2_State_Interface* state = nullptr;
    LV2_Handle loader = nullptr;
    LV2_Handle reloader = nullptr;
    LV2_URID stringType = 0;
    LV2_URID stateKey = 0; // learnt from the plug-in's own save
    Bytes loaderState;
    std::string error;

    static Lv2Plugin& get()
    {
        static auto* plugin = new Lv2Plugin;
        return *plugin;
    }

    LV2_URID urid(const char* uri) { return map.map(this, uri); }

    Lv2Plugin()
    {
        stringType = urid(LV2_ATOM__String);
        options.push_back({LV2_OPTIONS_INSTANCE, 0, urid(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t),
                           urid(LV2_ATOM__Int), &maxBlock});
        options.push_back({LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr});
        optionsFeature.data = options.data();

        module = dlopen(QUORVEL_LV2_MODULE, RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr)
        {
            error = loadFailure("cannot load", QUORVEL_LV2_MODULE);
            return;
        }
        const auto entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(module, "lv2_descriptor"));
        if (entry == nullptr || (descriptor = entry(0)) == nullptr)
        {
            error = loadFailure("no LV2 descriptor in", QUORVEL_LV2_MODULE);
            return;
        }
        std::string bundle = QUORVEL_LV2_MODULE;
        bundle = bundle.substr(0, bundle.rfind('/') + 1);
        loader = descriptor->instantiate(descriptor, 48000.0, bundle.c_str(), features);
        reloader = descriptor->instantiate(descriptor, 48000.0, bundle.c_str(), features);
        state = static_cast<const LV2_State_Interface*>(descriptor->extension_data(LV2_STATE__interface));
        if (loader == nullptr || reloader == nullptr || state == nullptr)
        {
            error = "the LV2 plug-in made no instance with a state interface";
            return;
        }
        loaderState = save(loader);
        if (stateKey == 0)
            error = "the LV2 plug-in saved no string property";
        std::atexit([] { get().close(); });
    }

    struct Saved
    {
        Lv2Plugin& plugin;
        Bytes text;
    };

    Bytes save(LV2_Handle instance)
    {
        Saved saved{*this, {}};
        const auto store = [](LV2_State_Handle h, uint32_t key, const void* value, size_t size, uint32_t type,
                              uint32_t) -> LV2_State_Status
        {
            auto& s = *static_cast<Saved*>(h);
            if (type != s.plugin.stringType)
                return LV2_STATE_ERR_BAD_TYPE;
            s.plugin.stateKey = key;
            const auto* text = static_cast<const uint8_t*>(value);
            s.text.assign(text, text + size);
            return LV2_STATE_SUCCESS;
        };
        if (state->save(instance, store, &saved, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features) !=
            LV2_STATE_SUCCESS)
            return {};
        return saved.text;
    }

    struct Retrieved
    {
        Lv2Plugin& plugin;
        const Bytes& text;
    };

    // The text goes over as a host stores an atom:String: with its
    // terminating zero counted in the size.
    void load(LV2_Handle instance, const Bytes& text)
    {
        Retrieved retrieved{*this, text};
        const auto retrieve = [](LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type,
                                 uint32_t* flags) -> const void*
        {
            auto& r = *static_cast<Retrieved*>(h);
            if (key != r.plugin.stateKey)
                return nullptr;
            *size = r.text.size();
            *type = r.plugin.stringType;
            *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
            return r.text.data();
        };
        state->restore(instance, retrieve, &retrieved, 0, features);
    }

    void close()
    {
        for (auto* h : {loader, reloader})
            if (h != nullptr)
                descriptor->cleanup(h);
        loader = reloader = nullptr;
    }
};

Bytes asStoredString(const uint8_t* data, size_t size)
{
    Bytes text(data, data + size);
    text.push_back(0);
    return text;
}
} // namespace

void loadVst3Module() { Vst3Plugin::get(); }
void loadLv2Module() { Lv2Plugin::get(); }

std::string checkVst3State(const uint8_t* data, size_t size)
{
    auto& p = Vst3Plugin::get();
    if (!p.error.empty())
        return p.error;
    if (auto fault = Vst3Plugin::load(*p.loader, data, size); !fault.empty())
        return fault;
    const auto before = p.loaderState;
    p.loaderState = Vst3Plugin::save(*p.loader);
    return checkRoundTrip(
        before, p.loaderState, [&](const Bytes& b) { Vst3Plugin::load(*p.reloader, b.data(), b.size()); },
        [&] { return Vst3Plugin::save(*p.reloader); }, [](const Bytes& b) { return b; });
}

std::string checkLv2State(const uint8_t* data, size_t size)
{
    auto& p = Lv2Plugin::get();
    if (!p.error.empty())
        return p.error;
    p.load(p.loader, asStoredString(data, size));
    const auto before = p.loaderState;
    p.loaderState = p.save(p.loader);
    return checkRoundTrip(
        before, p.loaderState, [&](const Bytes& b) { p.load(p.reloader, b); }, [&] { return p.save(p.reloader); },
        decodedStateString);
}

} // namespace quorvel::fuzz
