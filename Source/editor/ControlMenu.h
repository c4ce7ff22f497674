#pragma once

#include "../processor/QuorvelProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace quorvel
{
// The right-click menu of a parameter's knob, slider or choice box.
//
// buildControlMenu gives the menu for one catalogue index: "Reset to default",
// "Enter value...", "Copy value", "Paste value", "Undo NAME", "Redo NAME",
// then, after a separator, the extra items in the order given. Another
// feature adds its own items that way, e.g. MIDI learn:
//
//     std::vector<ControlMenuItem> extra{{"Learn MIDI CC", true, false, [&] { learn(index); }},
//                                        {"Forget CC 74", hasCc, false, [&] { forget(index); }}};
//     showControlMenu(context, index, control, extra);
//
// Every value the menu sets is one undo step and one host gesture.

// One item another feature appends.
struct ControlMenuItem
{
    juce::String text;
    bool enabled = true;
    bool ticked = false;
    std::function<void()> action;
};

// What the menu acts through; the editor supplies its own.
struct ControlMenuContext
{
    QuorvelProcessor& processor;
    // One line for the status label: a refusal's reason, or what was done.
    std::function<void(const juce::String&)> showStatus;
    // Opens the value entry for the index ("Enter value...").
    std::function<void(int)> openValueEntry;
    // After an undo or a redo, so whatever shows the melody or the sound follows.
    std::function<void()> historyMoved;
    // The clipboard; a test may give its own.
    std::function<void(const juce::String&)> copyText = [](const juce::String& t)
    { juce::SystemClipboard::copyTextToClipboard(t); };
    std::function<juce::String()> pasteText = [] { return juce::SystemClipboard::getTextFromClipboard(); };
};

// The menu's actions, each usable without a menu. A refused one changes nothing
// and says why in `why`.
namespace controlmenu
{
bool resetToDefault(QuorvelProcessor& processor, int index);
// Text in the control's own units, as the renderer's --param takes it.
bool enterValue(QuorvelProcessor& processor, int index, const juce::String& text, juce::String& why);
// The current value as text that enterValue reads back as exactly that value.
juce::String valueText(QuorvelProcessor& processor, int index);
bool pasteValue(QuorvelProcessor& processor, int index, const juce::String& text, juce::String& why);
} // namespace controlmenu

// "Learn MIDI CC" (or "Cancel MIDI learn" while this control waits for one)
// and "Forget CC n" for the index, acting on the processor's MIDI learn.
std::vector<ControlMenuItem> midiLearnItems(QuorvelProcessor& processor, int index);
// What the last learn did, for the status line: "CC 74 moves Cutoff Hz",
// with the mapping it replaced when it took one over.
juce::String learnedText(const MidiLearn::Mapping& mapping);

juce::PopupMenu buildControlMenu(const ControlMenuContext& context, int index,
                                 const std::vector<ControlMenuItem>& extraItems = {});
// Shows it at the control (asynchronously, in the control's look).
void showControlMenu(const ControlMenuContext& context, int index, juce::Component* control,
                     const std::vector<ControlMenuItem>& extraItems = {});

// Calls onMenu on a right-click (or Ctrl-click on macOS) of the component it listens to.
class ControlMenuTrigger : public juce::MouseListener
{
  public:
    std::function<void()> onMenu;
    void mouseDown(const juce::MouseEvent& e) override
    {
        if (e.mods.isPopupMenu() && onMenu)
            onMenu();
    }
};

// Records a parameter's choice box changes, one undo step each. It must be
// made after the box's attachment: the box tells its listeners newest first,
// so this sees a change before the attachment passes it on, and a change
// that comes from the parameter (host, undo, program) finds the parameter
// already holding it and is not recorded.
class ChoiceEditRecorder : private juce::ComboBox::Listener
{
  public:
    ChoiceEditRecorder(QuorvelProcessor& processor, juce::ComboBox& box, juce::RangedAudioParameter& parameter,
                       juce::String name);
    ~ChoiceEditRecorder() override;

  private:
    void comboBoxChanged(juce::ComboBox*) override;

    QuorvelProcessor& processor;
    juce::ComboBox& box;
    juce::RangedAudioParameter& parameter;
    juce::String name;
    bool open = false;
};

} // namespace quorvel
