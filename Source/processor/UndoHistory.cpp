/*
 * Keeps edits in one vector with done as the cursor between applied and undone steps: undo reads
 * the before side of the step below it, redo the after side of the step at it, and confirming
 * moves it by one.
 */
#include "UndoHistory.h"

namespace quorvel
{
void UndoHistory::record(const juce::String& name, UndoSnapshot before, UndoSnapshot after)
{
    if (before.state == after.state)
        return;
    // With 5 steps and done at 3, the two undone steps go and the new one becomes the fourth.
    steps.erase(steps.begin() + done, steps.end());
    steps.push_back({name, std::move(before), std::move(after)});
    if ((int) steps.size() > maxSteps)
        steps.erase(steps.begin(), steps.begin() + ((int) steps.size() - maxSteps));
    done = (int) steps.size();
}

juce::String UndoHistory::undoName() const { return canUndo() ? steps[(size_t) done - 1].name : juce::String(); }

juce::String UndoHistory::redoName() const { return canRedo() ? steps[(size_t) done].name : juce::String(); }

const UndoSnapshot* UndoHistory::undoTarget() const { return canUndo() ? &steps[(size_t) done - 1].before : nullptr; }

const UndoSnapshot* UndoHistory::redoTarget() const { return canRedo() ? &steps[(size_t) done].after : nullptr; }

void UndoHistory::confirmUndo() noexcept
{
    if (canUndo())
        --done;
}

void UndoHistory::confirmRedo() noexcept
{
    if (canRedo())
        ++done;
}

void UndoHistory::clear() noexcept
{
    steps.clear();
    done = 0;
}

} // namespace quorvel
