#include "PresetBrowser.h"

#include "../library/FactoryLibrary.h"
#include "CaveLook.h"

#include <algorithm>
#include <cstring>

namespace quorvel
{
namespace
{
const juce::Colour listBackground{0xff101925};
const juce::Colour listOutline{0xff34495e};
const juce::Colour oddRow{0xff15202d};
const juce::Colour currentDot{0xff6ed7ee};

constexpr int allCategories = 1;
constexpr int sortByName = 2, sortByCategory = 3;

const char* const noMatchText = "No matching sounds. Clear the search or choose another category.";

juce::String programNumber(int program) { return juce::String(program + 1).paddedLeft('0', 3); }

// Byte order, so upper case comes before lower case and a prefix first.
bool before(const juce::String& a, const juce::String& b) { return std::strcmp(a.toRawUTF8(), b.toRawUTF8()) < 0; }

void setUpLabel(juce::Label& label, juce::Colour colour)
{
    label.setFont(juce::Font(13.0f));
    label.setColour(juce::Label::textColourId, colour);
}
} // namespace

PresetBrowser::PresetBrowser(QuorvelProcessor& p) : processor(p)
{
    searchBox.setFont(juce::Font(15.0f));
    searchBox.setInputRestrictions(120);
    searchBox.setJustification(juce::Justification::centredLeft);
    searchBox.setTextToShowWhenEmpty("Search name, category or sound character...", CavePalette::muted);
    searchBox.onTextChange = [this] { rebuildList(); };
    searchBox.setTooltip("Filters the list by name, category or sound character as you type.");
    addAndMakeVisible(searchBox);

    categoryBox.addItem("All categories", allCategories);
    for (int c = 0; c < factoryCategoryCount; ++c)
        categoryBox.addItem(FactoryLibrary::categoryName(c), c + 2);
    categoryBox.setSelectedId(allCategories, juce::dontSendNotification);
    categoryBox.onChange = [this] { rebuildList(); };
    categoryBox.setTooltip("Shows one category of ten presets, or all of them.");
    addAndMakeVisible(categoryBox);

    sortBox.addItem("Factory order", 1);
    sortBox.addItem("Name A-Z", sortByName);
    sortBox.addItem("Category A-Z", sortByCategory);
    sortBox.setSelectedId(1, juce::dontSendNotification);
    sortBox.onChange = [this] { rebuildList(); };
    sortBox.setTooltip("List order: factory numbers, names A-Z, or categories then names.");
    addAndMakeVisible(sortBox);

    favouritesOnly.setColour(juce::ToggleButton::textColourId, CavePalette::text);
    favouritesOnly.onClick = [this] { rebuildList(); };
    favouritesOnly.setTooltip("Lists only the favourites marked in this open editor.");
    addAndMakeVisible(favouritesOnly);

    list.setRowHeight(34);
    list.setTooltip(getTooltipForRow(0));
    list.setColour(juce::ListBox::backgroundColourId, listBackground);
    list.setColour(juce::ListBox::outlineColourId, listOutline);
    list.setOutlineThickness(1);
    addAndMakeVisible(list);

    loadButton.setTooltip("Loads the selected preset; it replaces every sound setting.");
    favouriteButton.setTooltip("Marks or unmarks the selected preset as a favourite for this open editor.");
    auditionButton.setTooltip("Hold to play the loaded sound on one note; stops Melody playback.");
    loadButton.onClick = [this] { loadSelected(); };
    favouriteButton.onClick = [this] { toggleFavourite(); };
    auditionButton.onStateChange = [this] { auditionChanged(); };
    for (auto* button : {&loadButton, &favouriteButton, &auditionButton})
        addAndMakeVisible(*button);

    setUpLabel(countLabel, CavePalette::muted);
    setUpLabel(detailsLabel, CavePalette::text);
    setUpLabel(statusLabel, CavePalette::muted);
    for (auto* label : {&countLabel, &detailsLabel, &statusLabel})
        addAndMakeVisible(*label);

    rebuildList();
    showCurrentSound();
}

PresetBrowser::~PresetBrowser()
{
    stopAudition();
    list.setModel(nullptr);
}

void PresetBrowser::refresh()
{
    rebuildList();
    showCurrentSound();
}

void PresetBrowser::showCurrentSound()
{
    statusLabel.setText("Current sound: " + processor.getProgramName(processor.getCurrentProgram()),
                        juce::dontSendNotification);
}

int PresetBrowser::selectedProgram() const
{
    const auto row = list.getSelectedRow();
    return juce::isPositiveAndBelow(row, visibleRows.size()) ? visibleRows[row] : -1;
}

void PresetBrowser::rebuildList()
{
    const auto kept = selectedProgram();
    visibleRows.clearQuick();

    const auto& presets = FactoryLibrary::presets();
    const auto category = categoryBox.getSelectedId();
    const auto query = searchBox.getText();
    for (int p = 0; p < (int) presets.size(); ++p)
    {
        if (category != allCategories && category != categoryOfPreset(p) + 2)
            continue;
        if (favouritesOnly.getToggleState() && !favourites[(size_t) p])
            continue;
        if (matchesSearch(presets[(size_t) p], query))
            visibleRows.add(p);
    }

    const auto preset = [&presets](int p) -> const FactoryPreset& { return presets[(size_t) p]; };
    if (sortBox.getSelectedId() == sortByName)
        std::stable_sort(visibleRows.begin(), visibleRows.end(),
                         [&](int a, int b) { return before(preset(a).name, preset(b).name); });
    else if (sortBox.getSelectedId() == sortByCategory)
        std::stable_sort(visibleRows.begin(), visibleRows.end(),
                         [&](int a, int b)
                         {
                             const auto& x = preset(a);
                             const auto& y = preset(b);
                             if (x.category != y.category)
                                 return before(x.category, y.category);
                             return before(x.name, y.name);
                         });

    list.updateContent();

    if (visibleRows.isEmpty())
        list.deselectAllRows();
    else
    {
        auto row = visibleRows.indexOf(kept);
        if (row < 0)
            row = visibleRows.indexOf(processor.getCurrentProgram());
        list.selectRow(juce::jmax(row, 0));
    }

    countLabel.setText(juce::String(visibleRows.size()) + " / " + juce::String(factoryPresetCount) + " sounds",
                       juce::dontSendNotification);
    updateDetails();
    repaint();
}

void PresetBrowser::updateDetails()
{
    const auto p = selectedProgram();
    const auto exists = p >= 0;
    loadButton.setEnabled(exists);
    favouriteButton.setEnabled(exists);
    auditionButton.setEnabled(exists && p == processor.getCurrentProgram());
    favouriteButton.setToggleState(exists && favourites[(size_t) p], juce::dontSendNotification);

    if (!exists)
    {
        detailsLabel.setText(noMatchText, juce::dontSendNotification);
        return;
    }
    const auto& preset = FactoryLibrary::presets()[(size_t) p];
    detailsLabel.setText(programNumber(p) + "  " + preset.name + "\n" + preset.category + "  |  " +
                             characterTags(preset.values),
                         juce::dontSendNotification);
}

void PresetBrowser::loadSelected()
{
    const auto p = selectedProgram();
    if (p < 0)
        return;
    stopAudition();
    stopMelody();
    processor.recordUserEdit("Program change", [this, p] { processor.setCurrentProgram(p); });
    statusLabel.setText("Loaded: " + processor.getProgramName(p) + ". Hold AUDITION to hear it.",
                        juce::dontSendNotification);
    updateDetails();
    list.repaint();
}

void PresetBrowser::toggleFavourite()
{
    const auto p = selectedProgram();
    if (p < 0)
        return;
    favourites[(size_t) p] = !favourites[(size_t) p];
    rebuildList();
}

void PresetBrowser::stopMelody()
{
    processor.melodyEnabled.store(false);
    processor.currentMelodyStep.store(-1);
}

void PresetBrowser::stopAudition()
{
    if (!auditioning)
        return;
    processor.keyboardState.noteOff(auditionChannel, auditionNote, 0.0f);
    auditioning = false;
}

bool PresetBrowser::isOnScreen() const
{
    for (auto* c = static_cast<const juce::Component*>(this); c != nullptr; c = c->getParentComponent())
        if (!c->isVisible())
            return false;
    // Off the desktop (as when drawn into an image) the visibility chain is all there is.
    if (auto* peer = getTopLevelComponent()->getPeer())
        return !peer->isMinimised();
    return true;
}

void PresetBrowser::auditionChanged()
{
    if (auditionButton.isDown())
    {
        if (!auditioning && isOnScreen())
        {
            stopMelody();
            processor.keyboardState.noteOn(auditionChannel, auditionNote, 0.8f);
            auditioning = true;
        }
    }
    else
        stopAudition();
}

int PresetBrowser::getNumRows() { return visibleRows.size(); }

void PresetBrowser::paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected)
{
    if (!juce::isPositiveAndBelow(row, visibleRows.size()))
        return;
    const auto p = visibleRows[row];
    const auto& preset = FactoryLibrary::presets()[(size_t) p];

    if (selected)
        g.fillAll(CavePalette::accent.withAlpha(0.13f));
    else
        g.fillAll(row % 2 == 1 ? oddRow : listBackground);

    const auto favourite = favourites[(size_t) p];
    g.setColour(favourite ? CavePalette::accent : CavePalette::muted);
    g.setFont(juce::Font(16.0f));
    g.drawText(favourite ? "*" : "+", 8, 0, 22, height, juce::Justification::centred, true);

    g.setColour(CavePalette::muted);
    g.setFont(juce::Font(12.0f));
    g.drawText(programNumber(p), 38, 0, 40, height, juce::Justification::centredLeft, true);

    g.setColour(CavePalette::text);
    g.setFont(juce::Font(14.0f, selected ? juce::Font::bold : juce::Font::plain));
    g.drawText(preset.name, 90, 0, 260, height, juce::Justification::centredLeft, true);

    g.setColour(CavePalette::muted);
    g.setFont(juce::Font(12.0f));
    g.drawText(preset.category, 360, 0, 190, height, juce::Justification::centredLeft, true);
    g.drawText(characterTags(preset.values), 560, 0, width - 590, height, juce::Justification::centredLeft, true);

    if (p == processor.getCurrentProgram())
    {
        g.setColour(currentDot);
        g.fillEllipse((float) (width - 20), (float) height / 2.0f - 3.0f, 6.0f, 6.0f);
    }
}

void PresetBrowser::listBoxItemClicked(int row, const juce::MouseEvent& event)
{
    if (event.position.x >= (float) favouriteColumnWidth)
        return;
    list.selectRow(row);
    toggleFavourite();
}

juce::String PresetBrowser::getTooltipForRow(int)
{
    return "Double click or Enter loads the preset. Click the + at the left to mark it a favourite (*).";
}

void PresetBrowser::listBoxItemDoubleClicked(int, const juce::MouseEvent&) { loadSelected(); }

void PresetBrowser::returnKeyPressed(int) { loadSelected(); }

void PresetBrowser::selectedRowsChanged(int) { updateDetails(); }

void PresetBrowser::paint(juce::Graphics& g)
{
    const auto w = getWidth();
    g.setColour(CavePalette::panel);
    g.fillRoundedRectangle(getLocalBounds().toFloat(), 8.0f);

    g.setColour(CavePalette::text);
    g.setFont(juce::Font(19.0f, juce::Font::bold));
    g.drawText("PRESET BROWSER", 20, 10, 500, 28, juce::Justification::centredLeft, true);

    g.setColour(CavePalette::muted);
    g.setFont(juce::Font(11.0f));
    g.drawText("Search / select / load. Double-click or press Enter to load.", 510, 12, w - 530, 24,
               juce::Justification::centredRight, true);
    g.drawText("FAV     #       PRESET NAME", 20, 92, 355, 22, juce::Justification::centredLeft, true);
    g.drawText("CATEGORY", 380, 92, 180, 22, juce::Justification::centredLeft, true);
    g.drawText("CHARACTER", 580, 92, 240, 22, juce::Justification::centredLeft, true);
    g.drawText("+ marks a favourite for this open editor. Audition plays the loaded sound while held.", 20, 509, w - 40,
               18, juce::Justification::centredLeft, true);
}

void PresetBrowser::resized()
{
    const auto w = getWidth();
    searchBox.setBounds(20, 52, 445, 32);
    categoryBox.setBounds(477, 52, 215, 32);
    sortBox.setBounds(704, 52, 170, 32);
    favouritesOnly.setBounds(885, 52, 170, 32);
    list.setBounds(20, 118, w - 40, 290);
    countLabel.setBounds(20, 409, 300, 22);
    detailsLabel.setBounds(20, 438, 580, 54);
    loadButton.setBounds(610, 446, 140, 36);
    favouriteButton.setBounds(762, 446, 125, 36);
    auditionButton.setBounds(899, 446, 153, 36);
    statusLabel.setBounds(20, 487, w - 40, 20);
}

void PresetBrowser::visibilityChanged()
{
    if (!isVisible())
        stopAudition();
}

} // namespace quorvel
