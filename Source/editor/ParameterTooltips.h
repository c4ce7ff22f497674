#pragma once

#include <string_view>

namespace quorvel
{
// The hover text of a parameter's knob or box, by parameter id; one row for
// every catalogue row, so a new parameter without one fails its test.
struct ParameterTooltip
{
    const char* id;
    const char* text;
};

// Empty for an id that is not in the table.
const char* parameterTooltip(std::string_view id) noexcept;

} // namespace quorvel
