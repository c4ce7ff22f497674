#pragma once

#include "../library/FactoryLibrary.h"
#include "../processor/QuorvelProcessor.h"
#include "../processor/UserLibrary.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <vector>

namespace quorvel
{
// The category box, whose menu offers one choice more than its items: the
// user's patches. The items stay the factory choices alone, so whatever
// reads the box's items sees them as they always were.
class CategoryBox : public juce::ComboBox
{
  public:
    // The extra choice's id in the menu.
    static constexpr int userPatchesId = 100;
    std::function<void()> onUserPatches;
    bool userPatchesChosen = false; // ticks the extra choice in the menu

    // The menu the box shows: its items, the current one ticked, then the extra choice.
    juce::PopupMenu menu();
    void showPopup() override;
};

// The BROWSER page: find, audition and load factory sounds, and the user's
// own patches under the category box's "User patches" choice.
class PresetBrowser : public juce::Component, public juce::ListBoxModel, private juce::Timer
{
  public:
    static constexpr int auditionNote = 48;
    static constexpr int auditionChannel = 16;
    static constexpr int favouriteColumnWidth = 34;
    // visibleRows holds factory program numbers below factoryPresetCount; the
    // Init row and the user patches (initRow + 1 + index) come after them.
    static constexpr int initRow = factoryPresetCount;

    explicit PresetBrowser(QuorvelProcessor& processor);
    ~PresetBrowser() override;

    // Re-applies the filter and shows the current sound.
    void refresh();

    void rebuildList();
    void updateDetails();
    void loadSelected();
    void toggleFavourite();
    // The "User patches" choice of the category box: Init and the user folder's patches.
    void showUserPatches();
    bool showsUserPatches() const;
    // Reads the user folder again now if its rows are shown, else when they are next.
    void rereadUserPatches();
    // A sound was loaded from outside the browser: no user row is the loaded one.
    void forgetLoadedUserPatch();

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
    CategoryBox categoryBox;
    juce::ComboBox sortBox;
    juce::ToggleButton favouritesOnly{"Favourites only"};
    juce::ListBox list{"Factory sounds", this};
    juce::TextButton loadButton{"LOAD PRESET"}, favouriteButton{"FAVOURITE"}, auditionButton{"HOLD TO AUDITION"};
    juce::Label countLabel, detailsLabel, statusLabel;
    // Over the empty list while "Favourites only" finds no favourite at all:
    // the details label keeps its fixed text, this says what the list waits for.
    juce::Label noFavouritesHint;

    juce::Array<int> visibleRows;                      // program numbers in display order
    std::array<bool, factoryPresetCount> favourites{}; // this open editor only
    bool auditioning = false;

    // The user library's folder (the one SAVE PATCH suggests); none lists only Init.
    std::function<juce::File()> userFolder;
    std::vector<UserPatch> userPatches; // as last read, in file name order

  private:
    // The program of the selected row, or -1 (also for a user row).
    int selectedProgram() const;
    // The visibleRows entry of the selected row, or -1.
    int selectedRow() const;
    const UserPatch* userPatchOf(int rowId) const;
    // Whether rowId is the user row whose sound is loaded now.
    bool isLoadedUserRow(int rowId) const;
    void readUserPatches();
    void addUserRows(const juce::String& query);
    void loadUserRow(int rowId);
    void timerCallback() override;
    void showCurrentSound();
    void auditionChanged();
    void stopAudition();
    void stopMelody();
    // The page and every parent are visible (and not minimised when on the desktop).
    bool isOnScreen() const;

    bool userPatchesStale = true;
    juce::Time folderStamp;     // the folder's modification time when last read
    juce::String loadedUserKey; // file path of the loaded user patch, "init", or empty
    juce::String loadedUserName;
    int loadedUserProgram = -1; // the program number that load left

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PresetBrowser)
};

} // namespace quorvel
