#pragma once

// The logo PNG, embedded by tools/logo/embed-logo.py.
namespace quorvel::logo_data
{
extern const unsigned char png[];
extern const int pngSize;
} // namespace quorvel::logo_data
