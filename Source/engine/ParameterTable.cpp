#include "ParameterTable.h"

#include <initializer_list>

namespace quorvel
{
int parameterIndex(std::string_view id) noexcept
{
    for (int i = 0; i < numParameters; ++i)
        if (id == parameterCatalogue[(size_t) i].id)
            return i;
    return -1;
}

int valueToTextDecimals(std::string_view id) noexcept
{
    for (auto whole : {"cutoff", "delayMs", "fxLowCut", "fxHighCut"})
        if (id == whole)
            return 0;
    for (auto seconds :
         {"attack", "decay", "release", "pitchDecay", "glide", "filterAttack", "filterDecay", "filterRelease"})
        if (id == seconds)
            return 3;
    return 2;
}

ParameterSnapshot ParameterSnapshot::defaults() noexcept
{
    ParameterSnapshot s{};
    for (int i = 0; i < numParameters; ++i)
        s[i] = parameterCatalogue[(size_t) i].defaultValue;
    return s;
}

} // namespace quorvel
