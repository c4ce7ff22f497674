#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace quorvel
{
// What one side of an undo step brings back: the state blob, and the name and
// saved-point blob behind the editor's "edited" mark.
struct UndoSnapshot
{
    juce::MemoryBlock state;
    juce::String soundName;
    juce::MemoryBlock cleanState;

    bool operator==(const UndoSnapshot& o) const
    {
        return state == o.state && soundName == o.soundName && cleanState == o.cleanState;
    }
};

// A linear history of user edits as whole snapshots, newest last (message
// thread only). Recording a step drops everything that was undone; past the
// limit the oldest step goes.
class UndoHistory
{
  public:
    static constexpr int defaultLimit = 100;

    explicit UndoHistory(int limit = defaultLimit) : maxSteps(std::max(1, limit)) {}

    // A step whose two sides are the same changes nothing and is not kept.
    void record(const juce::String& name, UndoSnapshot before, UndoSnapshot after);

    bool canUndo() const noexcept { return done > 0; }
    bool canRedo() const noexcept { return done < (int) steps.size(); }
    // Empty when there is nothing.
    juce::String undoName() const;
    juce::String redoName() const;

    // The snapshot to restore, or null when there is nothing; the position
    // moves only through confirm, once the restore has succeeded.
    const UndoSnapshot* undoTarget() const;
    const UndoSnapshot* redoTarget() const;
    void confirmUndo() noexcept;
    void confirmRedo() noexcept;

    int size() const noexcept { return (int) steps.size(); }
    int position() const noexcept { return done; }
    int limit() const noexcept { return maxSteps; }
    void clear() noexcept;

  private:
    struct Step
    {
        juce::String name;
        UndoSnapshot before, after;
    };
    std::vector<Step> steps;
    int done = 0; // steps[0..done) are applied
    int maxSteps;
};

} // namespace quorvel
