#include "StrictXmlTree.h"

#include <algorithm>
#include <vector>

namespace quorvel
{
namespace
{
// Each element is appended to its parent once it is complete, so no property
// change on it walks a parent chain.
class TreeBuilder final : public XmlBuilder
{
  public:
    // The documents read here are shallow; a deeper shape just grows the list.
    explicit TreeBuilder(int maxDepth) { open.reserve((size_t) std::clamp(maxDepth, 0, 8)); }

    void openElement(const juce::Identifier& name) override { open.emplace_back(name); }

    void addAttribute(const juce::Identifier& name, juce::String value) override
    {
        open.back().setProperty(name, std::move(value), nullptr);
    }

    void closeElement() override
    {
        auto node = std::move(open.back());
        open.pop_back();
        if (open.empty())
            root = std::move(node);
        else
            open.back().appendChild(node, nullptr);
    }

    juce::ValueTree root;

  private:
    std::vector<juce::ValueTree> open;
};
} // namespace

juce::ValueTree readStrictXml(const char* text, size_t size, const XmlShape& shape, juce::String& error)
{
    TreeBuilder builder(shape.maxDepth);
    if (!parseStrictXml(text, size, shape, builder, error))
        return {};
    return builder.root;
}

} // namespace quorvel
