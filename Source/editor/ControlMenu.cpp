/*
 * Turns a right-click on a parameter control into a menu whose items read and write that parameter
 * by its catalogue index. The functions in controlmenu check the index, parse or format the value
 * and send each write through recordUserEdit. buildControlMenu wires them to items and reports
 * through the context's callbacks, and showControlMenu displays the result. ChoiceEditRecorder
 * brackets a choice box's change in the same kind of edit, opening it in its listener call and
 * closing it in the box's onChange. The MIDI learn functions make extra items and a status text
 * from the learner's state.
 */
#include "ControlMenu.h"

#include "../processor/ParameterText.h"

#include <cmath>

namespace quorvel
{
namespace
{
juce::String nameOf(int index) { return parameterCatalogue[(size_t) index].name; }

// Has to pass before any catalogue lookup: the lookups cast the index to size_t, which would turn
// -1 into a huge offset.
bool validIndex(int index) { return index >= 0 && index < numParameters; }

// getValue is normalised to 0..1, so it is converted to the control's own units, the form in which
// values are shown and set here.
float currentValue(QuorvelProcessor& processor, int index)
{
    const auto* p = processor.parameters.getParameter(parameterCatalogue[(size_t) index].id);
    return p->convertFrom0to1(p->getValue());
}

void setAsStep(QuorvelProcessor& processor, const juce::String& stepName, int index, float value)
{
    processor.recordUserEdit(stepName, [&] { processor.setParameterValue(index, value); });
}
} // namespace

namespace controlmenu
{
bool resetToDefault(QuorvelProcessor& processor, int index)
{
    if (!validIndex(index))
        return false;
    setAsStep(processor, "Reset " + nameOf(index), index, parameterCatalogue[(size_t) index].defaultValue);
    return true;
}

// A bad index returns false and leaves `why` as it was; only text that does not parse fills it in.
// The parameter is written after the parse has succeeded, so a refusal records no undo step.
bool enterValue(QuorvelProcessor& processor, int index, const juce::String& text, juce::String& why)
{
    if (!validIndex(index))
        return false;
    float value = 0.0f;
    std::string reason;
    if (!parseParameterValue(index, text.trim().toStdString(), value, reason))
    {
        why = nameOf(index) + ": " + juce::String::fromUTF8(reason.c_str());
        return false;
    }
    setAsStep(processor, nameOf(index), index, value);
    return true;
}

juce::String valueText(QuorvelProcessor& processor, int index)
{
    return validIndex(index) ? parameterValueText(index, currentValue(processor, index)) : juce::String();
}

bool pasteValue(QuorvelProcessor& processor, int index, const juce::String& text, juce::String& why)
{
    if (!validIndex(index))
        return false;
    float value = 0.0f;
    std::string reason;
    // Only the first line: a clipboard may hold anything.
    const auto line = text.upToFirstOccurrenceOf("\n", false, false).trim();
    if (!parseParameterValue(index, line.toStdString(), value, reason))
    {
        why = "Paste " + nameOf(index) + ": " + juce::String::fromUTF8(reason.c_str());
        return false;
    }
    setAsStep(processor, "Paste " + nameOf(index), index, value);
    return true;
}
} // namespace controlmenu

juce::PopupMenu buildControlMenu(const ControlMenuContext& context, int index,
                                 const std::vector<ControlMenuItem>& extraItems)
{
    juce::PopupMenu menu;
    // A bad index gives an empty menu, without the extra items either.
    if (!validIndex(index))
        return menu;
    auto& processor = context.processor;
    const auto status = [&context](const juce::String& text)
    {
        if (context.showStatus)
            context.showStatus(text);
    };
    menu.addItem("Reset to default", [&processor, index] { controlmenu::resetToDefault(processor, index); });
    // The callback is copied into the item because the menu is shown asynchronously and the item
    // runs after this function has returned.
    menu.addItem("Enter value...",
                 [open = context.openValueEntry, index]
                 {
                     if (open)
                         open(index);
                 });
    menu.addItem("Copy value",
                 [&processor, copy = context.copyText, index, status]
                 {
                     const auto text = controlmenu::valueText(processor, index);
                     copy(text);
                     status("Copied " + nameOf(index) + ": " + text);
                 });
    // The clipboard is read when the item is chosen, not when the menu is built.
    menu.addItem("Paste value",
                 [&processor, paste = context.pasteText, index, status]
                 {
                     if (juce::String why; !controlmenu::pasteValue(processor, index, paste(), why))
                         status(why);
                 });
    menu.addSeparator();
    // historyMoved is called only when the step was really taken; a refused undo or redo shows its
    // reason instead.
    const auto history = [&processor, status, moved = context.historyMoved](bool forward)
    {
        juce::String why;
        if (!(forward ? processor.redo(&why) : processor.undo(&why)))
            status((forward ? "Redo: " : "Undo: ") + why);
        else if (moved)
            moved();
    };
    // Names and enabled states are fixed at this moment, so a menu has to be built anew for each
    // showing.
    const auto& h = processor.undoHistory;
    menu.addItem(h.canUndo() ? "Undo " + h.undoName() : juce::String("Undo"), h.canUndo(), false,
                 [history] { history(false); });
    menu.addItem(h.canRedo() ? "Redo " + h.redoName() : juce::String("Redo"), h.canRedo(), false,
                 [history] { history(true); });
    if (!extraItems.empty())
    {
        menu.addSeparator();
        for (const auto& item : extraItems)
            menu.addItem(item.text, item.enabled, item.ticked, item.action);
    }
    return menu;
}

void showControlMenu(const ControlMenuContext& context, int index, juce::Component* control,
                     const std::vector<ControlMenuItem>& extraItems)
{
    auto menu = buildControlMenu(context, index, extraItems);
    if (control != nullptr)
        menu.setLookAndFeel(&control->getLookAndFeel());
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(control));
}

ChoiceEditRecorder::ChoiceEditRecorder(QuorvelProcessor& p, juce::ComboBox& b, juce::RangedAudioParameter& param,
                                       juce::String stepName)
    : processor(p), box(b), parameter(param), name(std::move(stepName))
{
    // One user change runs in this order: comboBoxChanged opens the edit, the attachment writes
    // the parameter, and onChange closes the edit. An onChange set earlier is kept and runs inside
    // the edit, so what it writes belongs to the same step.
    box.addListener(this);
    // The box's own handler runs after every listener, the attachment too.
    box.onChange = [this, previous = box.onChange]
    {
        if (previous)
            previous();
        if (open)
        {
            open = false;
            processor.endUserEdit();
        }
    };
}

ChoiceEditRecorder::~ChoiceEditRecorder()
{
    box.removeListener(this);
    // Closes an edit that was begun but whose onChange has not run, so that begin and end stay
    // paired.
    if (open)
        processor.endUserEdit();
}

void ChoiceEditRecorder::comboBoxChanged(juce::ComboBox*)
{
    // A choice parameter converts to its item index as a float, hence the rounding. If it holds 1
    // and the user picks item 2, the two differ and an edit opens; if the host has already moved
    // it to 2, they match and nothing is recorded. A negative index means that no item is
    // selected.
    const auto held = (int) std::lround(parameter.convertFrom0to1(parameter.getValue()));
    if (open || held == box.getSelectedItemIndex() || box.getSelectedItemIndex() < 0)
        return;
    open = true;
    processor.beginUserEdit(name);
}

std::vector<ControlMenuItem> midiLearnItems(QuorvelProcessor& processor, int index)
{
    auto& learn = processor.midiLearn;
    std::vector<ControlMenuItem> items;
    if (learn.learningParameter() == index)
        items.push_back({"Cancel MIDI learn", true, true, [&learn] { learn.cancelLearning(); }});
    else
        items.push_back({"Learn MIDI CC", true, false, [&learn, index] { learn.startLearning(index); }});
    // Independent of the item above: a control that already has a CC offers both learning and
    // forgetting.
    if (const auto cc = learn.ccFor(index))
        items.push_back({"Forget CC " + juce::String(*cc), true, false, [&learn, index] { learn.forget(index); }});
    return items;
}

// Negative fields mean that nothing was replaced. With CC 74 taken from B and given to A, which
// had CC 20, the text is "CC 74 moves A (it moved B before); CC 20 no longer does". Learning the
// same pair again adds neither part.
juce::String learnedText(const MidiLearn::Mapping& mapping)
{
    const auto nameOf = [](int index) { return juce::String(parameterCatalogue[(size_t) index].name); };
    auto text = "CC " + juce::String(mapping.cc) + " moves " + nameOf(mapping.parameter);
    if (mapping.replacedParameter >= 0 && mapping.replacedParameter != mapping.parameter)
        text << " (it moved " << nameOf(mapping.replacedParameter) << " before)";
    if (mapping.previousCc >= 0 && mapping.previousCc != mapping.cc)
        text << "; CC " << mapping.previousCc << " no longer does";
    return text;
}

} // namespace quorvel
