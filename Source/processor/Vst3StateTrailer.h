#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace quorvel
{
// JUCE's VST3 wrapper saves the plug-in's document followed by a trailer of
// its own: eight zero bytes, a binary value tree "JUCEPrivateData" holding
// "Bypass", the tree's size as a little-endian int64 and the text
// "JUCEPrivateData". This splits the bytes a host hands back into the two,
// bounding the trailer before anything in it is read and reading nothing
// outside the bytes given. Plain C++, so the wrapper and tests can use it.
struct Vst3ComponentState
{
    // The document is the first documentSize bytes of the state.
    size_t documentSize = 0;
    // Set when the trailer is sound and its tree holds a bypass flag.
    std::optional<bool> bypass;
    // Why the trailer was ignored, one line; empty when it is sound or absent.
    std::string error;
};

Vst3ComponentState splitVst3ComponentState(const void* data, size_t size);

// A processor that says whether it took a state document and, if not, why,
// so the wrapper can give the host a failure instead of a silent no-op.
class StateDocumentTaker
{
  public:
    virtual bool takeStateDocument(const void* data, size_t size, std::string& whyRefused) = 0;

  protected:
    ~StateDocumentTaker() = default;
};

} // namespace quorvel
