#include "MelodyPanel.h"

namespace quorvel
{
MelodyPanel::MelodyPanel(QuorvelProcessor& p) : processor(p) {}

void MelodyPanel::syncFromProcessor() {}

} // namespace quorvel
