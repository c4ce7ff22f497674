/*
 * Looks an id up by scanning the catalogue row by row, and builds a snapshot by copying each row's
 * default into place.
 */
#include "ParameterTable.h"

namespace quorvel
{
int parameterIndex(std::string_view id) noexcept
{
    for (int i = 0; i < numParameters; ++i)
        if (id == parameterCatalogue[(size_t) i].id)
            return i;
    return -1;
}

ParameterSnapshot ParameterSnapshot::defaults() noexcept
{
    ParameterSnapshot s{};
    for (int i = 0; i < numParameters; ++i)
        s[i] = parameterCatalogue[(size_t) i].defaultValue;
    return s;
}

} // namespace quorvel
