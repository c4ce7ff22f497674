#pragma once

#include "../library/FactoryLibrary.h"
#include "../processor/QuorvelProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace quorvel
{
// The BROWSER page: find, audition and load factory sounds.
class PresetBrowser : public juce::Component, public juce::ListBoxModel
{
  public:
    static constexpr int auditionNote = 48;
    static constexpr int auditionChannel = 16;
    static constexpr int favouriteColumnWidth = 34;

    explicit PresetBrowser(QuorvelProcessor& processor);
    ~PresetBrowser() override;

    // Re-applies the filter and shows the current sound.
    void refresh();

    void rebuildList();
    void updateDetails();
    void loadSelected();
    void toggleFavourite();

    int getNumRows() override;
    void paintListBoxItem(int row, juce::Graphics&, int width, int height, bool selected) override;
    void listBoxItemClicked(int row, const juce::MouseEvent&) override;
    void listBoxItemDoubleClicked(int row, const juce::MouseEvent&) override;
    void returnKeyPressed(int lastRowSelected) override;
    void selectedRowsChanged(int lastRowSelected) override;
    juce::String getTooltipForRow(int row) override;

    void paint(juce::Graphics&) override;
    void resized() override;
    void visibilityChanged() override;

    QuorvelProcessor& processor;
    juce::TextEditor searchBox;
    juce::ComboBox categoryBox, sortBox;
    juce::ToggleButton favouritesOnly{"Favourites only"};
    juce::ListBox list{"Factory sounds", this};
    juce::TextButton loadButton{"LOAD PRESET"}, favouriteButton{"FAVOURITE"}, auditionButton{"HOLD TO AUDITION"};
    juce::Label countLabel, detailsLabel, statusLabel;

    juce::Array<int> visibleRows;                      // program numbers in display order
    std::array<bool, factoryPresetCount> favourites{}; // this open editor only
    bool auditioning = false;

  private:
    // The program of the selected row, or -1.
    int selectedProgram() const;
    void showCurrentSound();
    void auditionChanged();
    void stopAudition();
    void stopMelody();
    // The page and every parent are visible (and not minimised when on the desktop).
    bool isOnScreen() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PresetBrowser)
};

} // namespace quorvel
