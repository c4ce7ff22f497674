/*
 * Lists sounds by ids in visibleRows: below initRow a factory program, initRow itself Init, above
 * it a user patch. Changes to search, category, order or favourites run rebuildList, which
 * filters, sorts, restores a selection and ends in updateDetails, where buttons and details follow
 * the selected row. Loading starts in loadSelected and passes to loadUserRow for Init and user
 * patches; that records a key, name and program, which later tell whether the sound is still the
 * loaded one. The user folder is read inside rebuildList, while its rows are shown and
 * userPatchesStale is set, and a timer watches it for changes.
 */
#include "PresetBrowser.h"

#include "../io/MessageText.h"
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

// A combo box uses id 0 for "nothing selected", so ids start at 1. Category c has the id c + 2,
// which leaves 1 free for this choice.
constexpr int allCategories = 1;
constexpr int sortByName = 2, sortByCategory = 3;

const char* const noMatchText = "No matching sounds. Clear the search or choose another category.";

// What the user rows show in the category column.
const char* const initName = "Init";
const char* const initCategory = "Starting point";
const char* const userCategory = "User patch";
// Stands in loadedUserKey where a patch has its full path; an absolute path cannot equal it.
const char* const initKey = "init";
constexpr float dimmedAlpha = 0.45f;

// The refusal takes the place of the character tags, and the search is given the same text, so a
// refused patch is matched on its reason.
juce::String userCharacterText(const UserPatch& patch)
{
    return patch.loadable ? patch.character : "Cannot load: " + patch.refusal;
}

// Programs count from 0 but are shown from 1: program 0 gives "001" and program 41 gives "042".
juce::String programNumber(int program) { return juce::String(program + 1).paddedLeft('0', 3); }

// Byte order, so upper case comes before lower case and a prefix first.
bool before(const juce::String& a, const juce::String& b) { return std::strcmp(a.toRawUTF8(), b.toRawUTF8()) < 0; }

void setUpLabel(juce::Label& label, juce::Colour colour)
{
    label.setFont(juce::Font(13.0f));
    label.setColour(juce::Label::textColourId, colour);
}
} // namespace

// Works on a copy of the box's own menu, so the extra choice is not added again at each opening.
// Ids of 0 belong to entries that cannot be chosen, such as separators, and are left alone.
// Category ids must stay below userPatchesId, or a choice in showPopup would be ambiguous.
juce::PopupMenu CategoryBox::menu()
{
    auto shown = *getRootMenu();
    const auto selected = getSelectedId();
    for (juce::PopupMenu::MenuItemIterator it(shown, true); it.next();)
        if (auto& item = it.getItem(); item.itemID != 0)
            item.isTicked = item.itemID == selected;
    shown.addSeparator();
    shown.addItem(userPatchesId, "User patches", true, userPatchesChosen && selected == 0);
    return shown;
}

void CategoryBox::showPopup()
{
    // The base class would show the box's items alone. The first Label among the children is the
    // box's text, which the look and feel needs to place the menu as it does for an ordinary combo
    // box.
    auto shown = menu();
    auto& lf = getLookAndFeel();
    shown.setLookAndFeel(&lf);
    juce::Label* text = nullptr;
    for (auto* child : getChildren())
        if (text == nullptr)
            text = dynamic_cast<juce::Label*>(child);
    const auto options = text != nullptr ? lf.getOptionsForComboBoxPopupMenu(*this, *text)
                                         : juce::PopupMenu::Options().withTargetComponent(this);
    shown.showMenuAsync(options,
                        [safe = juce::Component::SafePointer<CategoryBox>(this)](int result)
                        {
                            // The menu is asynchronous, so the box may be deleted while it is
                            // open.
                            if (safe == nullptr)
                                return;
                            // A click marks the box as open and hidePopup clears that mark;
                            // without this call the next click would not open the menu. A result
                            // of 0 means the menu was dismissed, and then nothing else happens.
                            safe->hidePopup();
                            if (result == userPatchesId)
                            {
                                if (safe->onUserPatches)
                                    safe->onUserPatches();
                            }
                            else if (result != 0)
                                safe->setSelectedId(result);
                        });
}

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
    categoryBox.onChange = [this]
    {
        // The id is 0 while the box shows text that is no item, as showUserPatches leaves it, so
        // only a real item ends the user patches choice.
        if (categoryBox.getSelectedId() != 0)
            categoryBox.userPatchesChosen = false;
        rebuildList();
    };
    categoryBox.onUserPatches = [this] { showUserPatches(); };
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
    noFavouritesHint.setText("No favourites yet: select a sound and press FAVOURITE to mark it.",
                             juce::dontSendNotification);
    noFavouritesHint.setJustificationType(juce::Justification::centred);
    noFavouritesHint.setColour(juce::Label::textColourId, CavePalette::text);
    noFavouritesHint.setInterceptsMouseClicks(false, false);
    addChildComponent(noFavouritesHint);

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
    // This fires on hover as well as on press and release, so auditionChanged has to put up with
    // repeated calls in the same state.
    auditionButton.onStateChange = [this] { auditionChanged(); };
    for (auto* button : {&loadButton, &favouriteButton, &auditionButton})
        addAndMakeVisible(*button);

    setUpLabel(countLabel, CavePalette::muted);
    setUpLabel(detailsLabel, CavePalette::text);
    setUpLabel(statusLabel, CavePalette::muted);
    for (auto* label : {&countLabel, &detailsLabel, &statusLabel})
        addAndMakeVisible(*label);

    // The boxes must have their selections by now: a category id of 0 matches neither "All
    // categories" nor a c + 2 id, and each preset would be filtered out.
    rebuildList();
    showCurrentSound();
}

PresetBrowser::~PresetBrowser()
{
    // The keyboard state belongs to the processor, so a note still held here would go on sounding
    // after the page is gone.
    stopAudition();
    // The list points back at this object, and visibleRows, declared after the list, is destroyed
    // before it.
    list.setModel(nullptr);
}

void PresetBrowser::refresh()
{
    // Set before the rebuild, which reads the folder again only when this flag is up.
    userPatchesStale = true;
    rebuildList();
    showCurrentSound();
}

void PresetBrowser::rereadUserPatches()
{
    userPatchesStale = true;
    if (showsUserPatches())
        rebuildList();
}

void PresetBrowser::forgetLoadedUserPatch()
{
    // loadedUserName and loadedUserProgram keep their old values; the code that reads them tests
    // the key first.
    loadedUserKey.clear();
    // The selected row may have been the loaded one, so its audition button has to be switched
    // off; the repaint then removes its dot.
    updateDetails();
    list.repaint();
}

void PresetBrowser::showCurrentSound()
{
    // The user patch's name holds only while the processor is still on the program number that
    // load left. After a program change from the host the processor's own name is shown.
    const auto name = loadedUserKey.isNotEmpty() && processor.getCurrentProgram() == loadedUserProgram
                          ? loadedUserName
                          : processor.getProgramName(processor.getCurrentProgram());
    statusLabel.setText("Current sound: " + name, juce::dontSendNotification);
}

// Turns the list's row number into an id. The list can still hold a selection past the end while
// visibleRows is being rebuilt, hence the range check.
int PresetBrowser::selectedRow() const
{
    const auto row = list.getSelectedRow();
    return juce::isPositiveAndBelow(row, visibleRows.size()) ? visibleRows[row] : -1;
}

int PresetBrowser::selectedProgram() const
{
    const auto id = selectedRow();
    return id < factoryPresetCount ? id : -1;
}

bool PresetBrowser::showsUserPatches() const
{
    // Choosing a factory item, even without a notification, leaves the user's patches.
    return categoryBox.userPatchesChosen && categoryBox.getSelectedId() == 0;
}

void PresetBrowser::showUserPatches()
{
    // The flag is half of what showsUserPatches tests. The other half is a selected id of 0, which
    // setText leaves behind when its text matches no item.
    categoryBox.userPatchesChosen = true;
    categoryBox.setText("User patches", juce::dontSendNotification);
    // Choosing the user patches reads the folder afresh each time, even if it was read before.
    userPatchesStale = true;
    rebuildList();
}

const UserPatch* PresetBrowser::userPatchOf(int rowId) const
{
    // Init gives -1 and factory ids give less, so both return null; initRow + 1 gives index 0. The
    // pointer lasts only until readUserPatches replaces the vector.
    const auto index = rowId - initRow - 1;
    return juce::isPositiveAndBelow(index, (int) userPatches.size()) ? &userPatches[(size_t) index] : nullptr;
}

bool PresetBrowser::isLoadedUserRow(int rowId) const
{
    // A program change from elsewhere (host, preset bar) replaced that sound.
    if (loadedUserKey.isEmpty() || processor.getCurrentProgram() != loadedUserProgram)
        return false;
    if (rowId == initRow)
        return loadedUserKey == initKey;
    const auto* patch = userPatchOf(rowId);
    return patch != nullptr && patch->file.getFullPathName() == loadedUserKey;
}

void PresetBrowser::readUserPatches()
{
    // With no folder set the list is empty and the stamp is a zero time; timerCallback skips that
    // case too. Any UserPatch pointer taken before this call is dead after it.
    const auto folder = userFolder ? userFolder() : juce::File();
    userPatches = folder == juce::File() ? std::vector<UserPatch>{} : UserLibrary::scan(folder);
    folderStamp = folder == juce::File() ? juce::Time() : folder.getLastModificationTime();
    userPatchesStale = false;
}

// Appends to visibleRows, which rebuildList has just cleared, and does its own sorting, so
// rebuildList must not sort these rows as presets.
void PresetBrowser::addUserRows(const juce::String& query)
{
    // Favourites are factory programs only.
    if (favouritesOnly.getToggleState())
        return;
    // Init leads whatever the order: it is where a new sound starts.
    if (matchesSearch(initName, initCategory, characterTags(EngineSettings{}), query))
        visibleRows.add(initRow);
    // The sort below starts here, which keeps Init at the top: first is 1 when Init matched the
    // search and 0 when it did not.
    const auto first = visibleRows.size();
    for (int i = 0; i < (int) userPatches.size(); ++i)
    {
        // The row id keeps the index i, so sorting the ids leaves userPatches itself in file name
        // order.
        const auto& patch = userPatches[(size_t) i];
        if (matchesSearch(patch.name, userCategory, userCharacterText(patch), query))
            visibleRows.add(initRow + 1 + i);
    }
    // All of one category, so both A-Z orders sort by name; the folder's order is by file name.
    if (sortBox.getSelectedId() == sortByName || sortBox.getSelectedId() == sortByCategory)
        std::stable_sort(visibleRows.begin() + first, visibleRows.end(),
                         [this](int a, int b) { return before(userPatchOf(a)->name, userPatchOf(b)->name); });
}

void PresetBrowser::rebuildList()
{
    // The selection must be read before visibleRows is cleared. For a patch the file is copied as
    // well, because reading the folder again replaces userPatches and can shift its indices.
    const auto kept = selectedRow();
    const auto* keptPatch = userPatchOf(kept);
    const auto keptFile = keptPatch != nullptr ? keptPatch->file : juce::File();
    visibleRows.clearQuick();

    const auto& presets = FactoryLibrary::presets();
    const auto category = categoryBox.getSelectedId();
    const auto query = searchBox.getText();
    if (showsUserPatches())
    {
        if (userPatchesStale)
            readUserPatches();
        addUserRows(query);
    }
    else
        for (int p = 0; p < (int) presets.size(); ++p)
        {
            // Undoes the id offset: a preset of category 0 passes when the box's id is 2.
            if (category != allCategories && category != categoryOfPreset(p) + 2)
                continue;
            if (favouritesOnly.getToggleState() && !favourites[(size_t) p])
                continue;
            if (matchesSearch(presets[(size_t) p], query))
                visibleRows.add(p);
        }

    // Both sorts below are stable, so presets with equal names stay in program order. "Factory
    // order" runs neither and keeps the order of the loop above.
    const auto preset = [&presets](int p) -> const FactoryPreset& { return presets[(size_t) p]; };
    if (showsUserPatches())
        ; // sorted as they were added
    else if (sortBox.getSelectedId() == sortByName)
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

    // The list must learn the new row count before a row is selected, since it ignores rows beyond
    // the count it knows.
    list.updateContent();

    if (visibleRows.isEmpty())
        list.deselectAllRows();
    else
    {
        // A patch is looked up by file, not by id: if a new file sorts ahead of the patch at index
        // 3, its id moves from initRow + 4 to initRow + 5. Init and factory rows have fixed ids
        // and are found directly.
        auto row = -1;
        if (keptFile != juce::File())
        {
            for (int r = 0; r < visibleRows.size() && row < 0; ++r)
                if (const auto* patch = userPatchOf(visibleRows[r]); patch != nullptr && patch->file == keptFile)
                    row = r;
        }
        else
            row = visibleRows.indexOf(kept);
        // The kept row was filtered out or belongs to the other kind of list, so the loaded sound
        // is the next choice.
        if (row < 0 && showsUserPatches())
        {
            for (int r = 0; r < visibleRows.size() && row < 0; ++r)
                if (isLoadedUserRow(visibleRows[r]))
                    row = r;
        }
        else if (row < 0)
            row = visibleRows.indexOf(processor.getCurrentProgram());
        // A row still at -1 here becomes the top row, so a list that is not empty has a selection.
        list.selectRow(juce::jmax(row, 0));
    }

    // This shows only when nothing is marked at all. If marks exist but the search or category
    // hides them, the hint stays hidden.
    noFavouritesHint.setVisible(favouritesOnly.getToggleState() && !showsUserPatches() &&
                                std::none_of(favourites.begin(), favourites.end(), [](bool f) { return f; }));

    if (showsUserPatches())
        countLabel.setText(juce::String(visibleRows.size() - (visibleRows.contains(initRow) ? 1 : 0)) + " / " +
                               juce::String((int) userPatches.size()) + " user patches",
                           juce::dontSendNotification);
    else
        countLabel.setText(juce::String(visibleRows.size()) + " / " + juce::String(factoryPresetCount) + " sounds",
                           juce::dontSendNotification);
    // Called directly because the list reports only a change of row number. If row 0 stays
    // selected while another sound moves into it, selectedRowsChanged is not called.
    updateDetails();
    // Also redraws the rows inside the list, whose favourite marks can change without a change in
    // row count.
    repaint();
}

void PresetBrowser::updateDetails()
{
    // User rows come first and return early, because selectedProgram gives -1 for them and the
    // code below would show the "no match" text.
    if (const auto id = selectedRow(); id >= initRow)
    {
        const auto* patch = userPatchOf(id);
        loadButton.setEnabled(id == initRow || (patch != nullptr && patch->loadable));
        favouriteButton.setEnabled(false);
        favouriteButton.setToggleState(false, juce::dontSendNotification);
        // Audition plays whatever the processor has loaded, so the button works only on the row
        // whose sound that is.
        auditionButton.setEnabled(isLoadedUserRow(id));
        if (patch == nullptr)
            detailsLabel.setText(juce::String(initName) + "  (every setting at its default)\n" + initCategory +
                                     "  |  " + characterTags(EngineSettings{}),
                                 juce::dontSendNotification);
        else
            detailsLabel.setText(patch->name + "\n" + userCategory + "  |  " + userCharacterText(*patch),
                                 juce::dontSendNotification);
        return;
    }

    const auto p = selectedProgram();
    const auto exists = p >= 0;
    loadButton.setEnabled(exists);
    favouriteButton.setEnabled(exists);
    auditionButton.setEnabled(exists && p == processor.getCurrentProgram());
    // The test of exists has to come first, as p may be -1 here.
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
    if (const auto id = selectedRow(); id >= initRow)
    {
        loadUserRow(id);
        return;
    }
    const auto p = selectedProgram();
    if (p < 0)
        return;
    // Cleared before the load, so that no user row counts as loaded once the factory program is
    // in.
    loadedUserKey.clear();
    // The held note is released while the sound that started it is still loaded.
    stopAudition();
    stopMelody();
    processor.recordUserEdit("Program change", [this, p] { processor.setCurrentProgram(p); });
    statusLabel.setText("Loaded: " + processor.getProgramName(p) + ". Hold AUDITION to hear it.",
                        juce::dontSendNotification);
    // The selection has not moved, so the list sends no callback: the audition button and the dot
    // must be updated by hand.
    updateDetails();
    list.repaint();
}

// Takes Init or a user patch. Init has no UserPatch, so a null pointer is an error only for other
// ids.
void PresetBrowser::loadUserRow(int id)
{
    const auto* patch = userPatchOf(id);
    if (id != initRow && patch == nullptr)
        return;
    if (patch != nullptr && !patch->loadable)
    {
        statusLabel.setText("Cannot load " + patch->name + ": " + patch->refusal, juce::dontSendNotification);
        return;
    }
    stopAudition();
    // Name and key are copied before the load, so nothing after it reads through the patch
    // pointer.
    const auto name = patch != nullptr ? patch->name : juce::String(initName);
    const auto key = patch != nullptr ? patch->file.getFullPathName() : juce::String(initKey);
    // The lambda fills why and loaded by reference, so recordUserEdit has to run it before
    // returning.
    juce::String why;
    bool loaded = false;
    // One undo step, as a factory load is; the loaded sound takes the row's name.
    processor.recordUserEdit("Load " + name,
                             [&]
                             {
                                 if (patch != nullptr)
                                 {
                                     loaded = processor.loadPatchFile(patch->file, &why);
                                     return;
                                 }
                                 // One load of a whole document, as a patch file is loaded.
                                 const auto blob = QuorvelProcessor::initStateBlob();
                                 loaded = processor.loadStateBlob(blob.getData(), (int) blob.getSize(), &why);
                                 // loadStateBlob is given no name, so Init's is passed on
                                 // separately, and only if the load succeeded.
                                 if (loaded)
                                     processor.noteSoundLoaded(name);
                             });
    if (!loaded)
    {
        // The file changed since it was listed: list what is there now.
        statusLabel.setText("Cannot load " + name + ": " + printableText(why), juce::dontSendNotification);
        // The rebuild does not touch statusLabel, so the message stays. The loadedUser fields are
        // not changed on this path, and patch must not be used after this call.
        rereadUserPatches();
        return;
    }
    // The loader switched melody playback off, as for a factory sound.
    loadedUserKey = key;
    loadedUserName = name;
    // Has to be read after the load, or a number changed by the load itself would look like a
    // program change from elsewhere.
    loadedUserProgram = processor.getCurrentProgram();
    statusLabel.setText("Loaded: " + name + ". Hold AUDITION to hear it.", juce::dontSendNotification);
    updateDetails();
    list.repaint();
}

void PresetBrowser::toggleFavourite()
{
    // Gives -1 for user rows, which therefore cannot be marked.
    const auto p = selectedProgram();
    if (p < 0)
        return;
    favourites[(size_t) p] = !favourites[(size_t) p];
    // With "Favourites only" on, unmarking removes the row at once, and the selection falls back
    // to the current program or the top row.
    rebuildList();
}

void PresetBrowser::stopMelody() { processor.melodySwitch().switchTo(false); }

void PresetBrowser::stopAudition()
{
    // The flag pairs one note-off with each note-on, so the destructor, the loads and the hiding
    // of the page can call this freely.
    if (!auditioning)
        return;
    processor.keyboardState.noteOff(auditionChannel, auditionNote, 0.0f);
    auditioning = false;
}

bool PresetBrowser::isOnScreen() const
{
    // isVisible tells only a component's own flag; a page inside a hidden parent still says true,
    // so the whole chain is walked.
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
        // Further state changes while the button stays down must not start a second note.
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
    // A list box may ask for rows past the last one to fill its area.
    if (!juce::isPositiveAndBelow(row, visibleRows.size()))
        return;
    const auto p = visibleRows[row];

    if (selected)
        g.fillAll(CavePalette::accent.withAlpha(0.13f));
    else
        g.fillAll(row % 2 == 1 ? oddRow : listBackground);

    if (p >= initRow)
    {
        // No number and no favourite mark; a patch the loader refuses is dimmed.
        const auto* patch = userPatchOf(p);
        // Init has no patch and is drawn at full strength.
        const auto alpha = patch != nullptr && !patch->loadable ? dimmedAlpha : 1.0f;
        g.setColour(CavePalette::text.withMultipliedAlpha(alpha));
        g.setFont(juce::Font(14.0f, selected ? juce::Font::bold : juce::Font::plain));
        g.drawText(patch != nullptr ? patch->name : juce::String(initName), 90, 0, 260, height,
                   juce::Justification::centredLeft, true);
        g.setColour(CavePalette::muted.withMultipliedAlpha(alpha));
        g.setFont(juce::Font(12.0f));
        g.drawText(patch != nullptr ? userCategory : initCategory, 360, 0, 190, height,
                   juce::Justification::centredLeft, true);
        // The text ends 30 pixels before the right edge (560 + width - 590), which leaves room for
        // the dot that starts 20 pixels before it.
        g.drawText(patch != nullptr ? userCharacterText(*patch) : characterTags(EngineSettings{}), 560, 0, width - 590,
                   height, juce::Justification::centredLeft, true);
        if (isLoadedUserRow(p))
        {
            g.setColour(currentDot);
            g.fillEllipse((float) (width - 20), (float) height / 2.0f - 3.0f, 6.0f, 6.0f);
        }
        return;
    }
    const auto& preset = FactoryLibrary::presets()[(size_t) p];

    const auto favourite = favourites[(size_t) p];
    g.setColour(favourite ? CavePalette::accent : CavePalette::muted);
    g.setFont(juce::Font(16.0f));
    // The mark ends at x 30, inside the favouriteColumnWidth of 34 that listBoxItemClicked tests.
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
    // toggleFavourite works on the selected row, so the clicked one has to be selected first.
    list.selectRow(row);
    toggleFavourite();
}

juce::String PresetBrowser::getTooltipForRow(int)
{
    return "Double click or Enter loads the preset. Click the + at the left to mark it a favourite (*).";
}

// The row argument is not needed: the first click has already selected the row.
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
    // The headings stand 20 pixels further right than the row columns, because the list starts at
    // x 20: the category column at 360 lies under the heading at 380.
    g.drawText("FAV     #       PRESET NAME", 20, 92, 355, 22, juce::Justification::centredLeft, true);
    g.drawText("CATEGORY", 380, 92, 180, 22, juce::Justification::centredLeft, true);
    g.drawText("CHARACTER", 580, 92, 240, 22, juce::Justification::centredLeft, true);
    g.drawText("+ marks a favourite for this open editor. Audition plays the loaded sound while held.", 20, 509, w - 40,
               18, juce::Justification::centredLeft, true);
}

void PresetBrowser::resized()
{
    // Positions are fixed and only the list, its hint and the status line follow the width. The
    // rightmost control ends at x 1055, so a narrower page cuts it off.
    const auto w = getWidth();
    searchBox.setBounds(20, 52, 445, 32);
    categoryBox.setBounds(477, 52, 215, 32);
    sortBox.setBounds(704, 52, 170, 32);
    favouritesOnly.setBounds(885, 52, 170, 32);
    list.setBounds(20, 118, w - 40, 290);
    // Centred on the list, whose bounds must therefore be set first.
    noFavouritesHint.setBounds(list.getBounds().withSizeKeepingCentre(w - 80, 40));
    countLabel.setBounds(20, 409, 300, 22);
    detailsLabel.setBounds(20, 438, 580, 54);
    loadButton.setBounds(610, 446, 140, 36);
    favouriteButton.setBounds(762, 446, 125, 36);
    auditionButton.setBounds(899, 446, 153, 36);
    statusLabel.setBounds(20, 487, w - 40, 20);
}

void PresetBrowser::visibilityChanged()
{
    if (isVisible())
        startTimer(1000);
    else
    {
        stopTimer();
        // A hidden button cannot be relied on to report its release, so the note is ended here.
        stopAudition();
    }
}

void PresetBrowser::timerCallback()
{
    // A save into the folder from anywhere (another instance, the desktop)
    // renames a file into it, which moves the folder's modification time.
    if (!showsUserPatches() || userPatchesStale)
        return;
    // Any difference counts, not just a later time, so a deleted or swapped folder is noticed as
    // well. The reread stores the new stamp, so one change causes one reread.
    const auto folder = userFolder ? userFolder() : juce::File();
    if (folder != juce::File() && folder.getLastModificationTime() != folderStamp)
        rereadUserPatches();
}

} // namespace quorvel
