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

// The same state checks through the built plug-in's format wrappers, which
// decide what reaches the processor: the VST3 component's setState/getState
// and the LV2 state interface's restore/save with the input as its state
// string. Only in a build that has the plug-in (PluginStateChecks.cpp).
std::string checkVst3State(const uint8_t* data, size_t size);
std::string checkLv2State(const uint8_t* data, size_t size);
// Loads a module and makes its instances before the first input, so that
// the fuzzer sees the module's coverage from the start.
void loadVst3Module();
void loadLv2Module();

} // namespace quorvel::fuzz
