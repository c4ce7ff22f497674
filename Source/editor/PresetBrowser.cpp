#include "PresetBrowser.h"

namespace quorvel
{
PresetBrowser::PresetBrowser(QuorvelProcessor& p) : processor(p) {}

void PresetBrowser::refresh() {}

} // namespace quorvel
