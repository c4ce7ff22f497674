#pragma once

#include <juce_core/juce_core.h>

namespace quorvel
{
// Replaces target with exactly these bytes, or leaves it as it was. The bytes
// go to a temporary file in the target's folder, are flushed to the disk and
// read back; only a complete, identical copy is renamed over the target.
// The framework's own helpers report success for a short write (a full disk,
// a file-size limit), so every step is checked here. On failure error gets
// one line saying which step failed and why.
bool replaceFileContents(const juce::File& target, const void* data, size_t size, juce::String& error);

} // namespace quorvel
