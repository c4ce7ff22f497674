#include "EngineSettings.h"

namespace quorvel
{
namespace
{
struct FloatField
{
    static float fromParameter(float v) noexcept { return v; }
    static float toParameter(float f) noexcept { return f; }
};

struct ChoiceField
{
    static int32_t fromParameter(float v) noexcept { return static_cast<int32_t>(v); }
    static float toParameter(int32_t f) noexcept { return static_cast<float>(f); }
};

struct UnisonCountField
{
    static int32_t fromParameter(float v) noexcept { return v > 0.5f ? 3 : 1; }
    static float toParameter(int32_t f) noexcept { return f == 3 ? 1.0f : 0.0f; }
};

struct OctaveCountField
{
    static int32_t fromParameter(float v) noexcept { return static_cast<int32_t>(v) + 1; }
    static float toParameter(int32_t f) noexcept { return static_cast<float>(f - 1); }
};

void assignFrom(EngineSettings& s, const ParameterSnapshot& p) noexcept
{
#define QUORVEL_FROM_PARAMETER(name, kind) s.name = kind##Field::fromParameter(p[param::name]);
    QUORVEL_ENGINE_FIELDS(QUORVEL_FROM_PARAMETER)
#undef QUORVEL_FROM_PARAMETER
}
} // namespace

EngineSettings::EngineSettings() noexcept : EngineSettings(ParameterSnapshot::defaults()) {}

EngineSettings::EngineSettings(const ParameterSnapshot& snapshot) noexcept { assignFrom(*this, snapshot); }

EngineSettings toEngineSettings(const ParameterSnapshot& snapshot) noexcept { return EngineSettings(snapshot); }

ParameterSnapshot toParameterSnapshot(const EngineSettings& s) noexcept
{
    ParameterSnapshot p{};
#define QUORVEL_TO_PARAMETER(name, kind) p[param::name] = kind##Field::toParameter(s.name);
    QUORVEL_ENGINE_FIELDS(QUORVEL_TO_PARAMETER)
#undef QUORVEL_TO_PARAMETER
    return p;
}

} // namespace quorvel
