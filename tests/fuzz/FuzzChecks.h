#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvel::fuzz
{
// What each fuzz target holds to for any input, shared with the replay test
// so that every committed input is checked by a plain build too. Each returns
// an empty string when the input was handled as it must be, otherwise what
// went wrong. Crashes, hangs and sanitizer reports are the fuzzer's to see.

// The state blob: refused with a reason and no change, or accepted and then
// saved, reloaded into a fresh instance and saved again to the same bytes.
std::string checkStateBlob(const uint8_t* data, size_t size);
// The Melody Lab pattern's stored text: refused with a reason and no change,
// or accepted and written back to a text that reads as the same pattern.
std::string checkMelodyText(const uint8_t* data, size_t size);
// A patch file on disk, read the way the editor and the renderer read it.
std::string checkPatchFile(const uint8_t* data, size_t size);
// The renderer's MIDI file reader: refused with a reason, or events in order
// and within the file's own length.
std::string checkMidiFile(const uint8_t* data, size_t size);

} // namespace quorvel::fuzz
