#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace quorvel
{
// The LV2 plug-in keeps its state as one atom String, "LENGTH.CHARS": the
// number of bytes in decimal, a dot, then the bytes six bits to a character in
// the framework's own base64 alphabet (".A-Za-z0-9+", low bits first), as
// MemoryBlock::toBase64Encoding writes it. The framework's reader sizes its
// buffer from LENGTH before looking at anything else, so a host's string can
// make it allocate gigabytes or throw; this one checks everything first.
//
// The string ends at the first zero byte or at atomSize, whichever comes
// first. It is refused, with error set to one line saying what is wrong and
// bytes left empty, unless LENGTH is plain decimal digits between 1 and the
// loader's limit (maxStateBlobBytes), exactly as many characters as LENGTH
// bytes take follow the dot, and each of them is in the alphabet. Only then is
// memory for the bytes taken. Unused bits of the last character are ignored,
// as the framework does. Never throws.
bool decodeLv2StateString(const void* atomBody, size_t atomSize, std::vector<unsigned char>& bytes,
                          std::string& error) noexcept;

} // namespace quorvel
