// The BROWSER page's "User patches" choice: the user's own folder of patch
// files beside the factory sounds, and the Init row.

#include "editor/CaveLook.h"
#include "editor/PresetBrowser.h"
#include "editor/QuorvelEditor.h"
#include "library/FactoryLibrary.h"
#include "processor/QuorvelProcessor.h"
#include "support/ListClick.h"
#include "support/ScratchDir.h"
#include "support/StateBlobs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iterator>
#include <memory>
#include <utility>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace quorvel
{
namespace
{
using test::ScratchDir;
using test::stateOf;

juce::MemoryBlock bytesOf(const juce::File& file)
{
    juce::MemoryBlock blob;
    // A file that cannot be read leaves the block empty, which then fails a comparison with a real
    // state.
    file.loadFileAsData(blob);
    return blob;
}

// A patch of factory program p, with its cutoff moved so it is no factory sound.
void savePatch(const juce::File& file, int program, float cutoff)
{
    // Uses a processor of its own, so writing test files leaves the fixture's sound alone.
    QuorvelProcessor p;
    p.setCurrentProgram(program);
    p.setParameterValue(parameterIndex("cutoff"), cutoff);
    ASSERT_TRUE(p.savePatchFile(file));
}

// The brightest channel sum in an area: how strongly its text is drawn.
int inkStrength(const juce::Image& image, juce::Rectangle<int> area)
{
    // Runs from 0 for black or an empty area to 765 for pure white.
    int best = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = image.getPixelAt(x, y);
            best = std::max(best, (int) c.getRed() + (int) c.getGreen() + (int) c.getBlue());
        }
    return best;
}

// Finds the first factory sound whose tags begin with "Spectral". The tests use the result as an
// index, so the library has to contain one; -1 is no valid program.
int spectralProgram()
{
    const auto& presets = FactoryLibrary::presets();
    for (size_t p = 0; p < presets.size(); ++p)
        if (characterTags(presets[p].values).startsWith("Spectral"))
            return (int) p;
    return -1;
}

struct UserPatchesTest : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI juce;
    ScratchDir scratch;
    QuorvelProcessor processor;
    CaveLook look;
    // Declared after the processor and the look it uses, so it is destroyed before them.
    std::unique_ptr<PresetBrowser> ownBrowser;
    // What the helpers work on. It normally points at ownBrowser, but the last test points it at
    // the browser inside an editor.
    PresetBrowser* browser = nullptr;

    void SetUp() override
    {
        // Three patches that load and one damaged file should be listed. The text file, the folder
        // and, where there is one, the pipe should not, though the last two carry the patch
        // extension.
        savePatch(file("Rumble"), 0, 200.0f); // Classic / Sustain
        savePatch(file("Glass Pad"), spectralProgram(), 900.0f);
        savePatch(file("acid run"), 130, 450.0f);
        file("Broken").replaceWithText("not a patch at all");
        file("notes").withFileExtension(".txt").replaceWithText("ignored");
        file("Folder").createDirectory();
#if !defined(_WIN32)
        // Opening a pipe for reading waits until something writes to it, so a scan that tried to
        // read this one would hang.
        ASSERT_EQ(::mkfifo(file("Pipe").getFullPathName().toRawUTF8(), 0600), 0);
#endif
        ownBrowser = std::make_unique<PresetBrowser>(processor);
        browser = ownBrowser.get();
        // Set before the user patches are chosen, so the tests read the scratch folder and not the
        // user's own.
        browser->userFolder = [this] { return scratch.dir; };
        browser->setLookAndFeel(&look);
        browser->setSize(1072, 539);
        browser->setVisible(true);
    }
    void TearDown() override { ownBrowser.reset(); }

    juce::File file(const juce::String& name) const { return scratch.dir.getChildFile(name + ".qvpatch"); }

    void chooseCategory(const juce::String& name)
    {
        // This choice is no item of the box itself, so the search by item text below would not
        // find it.
        if (name == "User patches")
        {
            // What the menu's extra choice does.
            browser->categoryBox.onUserPatches();
            return;
        }
        auto& box = browser->categoryBox;
        for (int i = 0; i < box.getNumItems(); ++i)
            if (box.getItemText(i) == name)
            {
                // The notification is synchronous, so the list is already rebuilt when the helper
                // returns.
                box.setSelectedItemIndex(i, juce::sendNotificationSync);
                return;
            }
        ADD_FAILURE() << "no category " << name;
    }
    void search(const juce::String& text)
    {
        // The text is set silently and the list rebuilt directly, so no test depends on when the
        // box reports a change.
        browser->searchBox.setText(text, false);
        browser->rebuildList();
    }
    void sortBy(const juce::String& text)
    {
        auto& box = browser->sortBox;
        for (int i = 0; i < box.getNumItems(); ++i)
            if (box.getItemText(i) == text)
                box.setSelectedItemIndex(i, juce::sendNotificationSync);
    }
    // The names of the rows shown, "Init" for the Init row.
    juce::StringArray rows() const
    {
        juce::StringArray out;
        // Row ids share one number line: factory sounds first, then initRow, then the user
        // patches. The id initRow + 3 is therefore userPatches[2].
        for (const auto id : browser->visibleRows)
        {
            if (id < factoryPresetCount)
                out.add(FactoryLibrary::presets()[(size_t) id].name);
            else if (id == PresetBrowser::initRow)
                out.add("Init");
            else
                out.add(browser->userPatches[(size_t) (id - PresetBrowser::initRow - 1)].name);
        }
        return out;
    }
    // A name that is not shown gives index -1, which selects no row.
    void selectNamed(const juce::String& name) { browser->list.selectRow(rows().indexOf(name)); }
    juce::MouseEvent click(float x, int clicks) { return test::listClick(browser->list, x, clicks); }
};
} // namespace

TEST_F(UserPatchesTest, ChoiceListsExactlyTheFolderAndFactoryChoicesStayAsTheyWere)
{
    // The factory choices see nothing of the folder.
    EXPECT_EQ(browser->visibleRows.size(), factoryPresetCount);
    EXPECT_EQ(browser->countLabel.getText(), "240 / 240 sounds");
    for (int c = 0; c < factoryCategoryCount; ++c)
    {
        chooseCategory(FactoryLibrary::categoryName(c));
        EXPECT_EQ(browser->visibleRows.size(), presetsPerCategory) << c;
        // Checks the first row as well as the count, so ten sounds from the wrong category would
        // not pass.
        EXPECT_EQ(browser->visibleRows.getFirst(), firstPresetOf(c)) << c;
        EXPECT_EQ(browser->countLabel.getText(), "10 / 240 sounds");
    }

    chooseCategory("User patches");
    // Names are compared by byte, where capitals come before small letters, so "acid run" ends up
    // last.
    EXPECT_EQ(rows().joinIntoString(","), "Init,Broken,Glass Pad,Rumble,acid run");
    // Five rows but four patches: Init is not counted, while the damaged file is.
    EXPECT_EQ(browser->countLabel.getText(), "4 / 4 user patches");
    selectNamed("Glass Pad");
    // The patch differs from its factory sound only in the cutoff, and its tags are expected to be
    // the same.
    EXPECT_EQ(browser->detailsLabel.getText(),
              "Glass Pad\nUser patch  |  " +
                  characterTags(FactoryLibrary::presets()[(size_t) spectralProgram()].values));

    chooseCategory("All categories");
    EXPECT_EQ(browser->visibleRows.size(), factoryPresetCount);
    EXPECT_EQ(browser->countLabel.getText(), "240 / 240 sounds");
}

TEST_F(UserPatchesTest, CategoryMenuOffersUserPatchesWithoutAddingAnItem)
{
    auto& box = browser->categoryBox;
    // "All categories" and the factory categories. The user choice exists only in the popup menu,
    // so the item indexes stay as they are.
    EXPECT_EQ(box.getNumItems(), 1 + factoryCategoryCount);
    const auto lastOf = [](const juce::PopupMenu& menu)
    {
        const juce::PopupMenu::Item* last = nullptr;
        int ticked = 0;
        for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
        {
            last = &it.getItem();
            ticked += last->isTicked ? 1 : 0;
        }
        // The text and id are copied out because the pointer is only good while the menu exists.
        // An empty menu gives an empty text.
        return std::make_pair(last != nullptr ? last->text + "=" + juce::String(last->itemID) : juce::String(), ticked);
    };
    const auto shown = box.menu();
    EXPECT_EQ(lastOf(shown).first, "User patches=" + juce::String(CategoryBox::userPatchesId));
    EXPECT_EQ(lastOf(shown).second, 1); // "All categories"

    chooseCategory("User patches");
    EXPECT_EQ(box.getText(), "User patches");
    EXPECT_EQ(box.getNumItems(), 1 + factoryCategoryCount);
    // One tick in total, so "All categories" must lose its tick when the extra choice takes it.
    EXPECT_EQ(lastOf(box.menu()).second, 1); // the extra choice alone
    // Any factory choice leaves it, with or without a notification.
    box.setSelectedId(5, juce::dontSendNotification);
    // No notification was sent, so the rebuild has to notice from the box itself that a factory
    // category is chosen again.
    browser->rebuildList();
    EXPECT_EQ(browser->visibleRows.size(), presetsPerCategory);
}

TEST_F(UserPatchesTest, DamagedPatchIsDimmedWithItsReasonAndNeverLoaded)
{
    chooseCategory("User patches");
    selectNamed("Broken");
    // The damaged row can still be selected, so its reason can be read, but both buttons are off.
    EXPECT_FALSE(browser->loadButton.isEnabled());
    EXPECT_FALSE(browser->auditionButton.isEnabled());
    EXPECT_EQ(browser->detailsLabel.getText(),
              "Broken\nUser patch  |  Cannot load: not a Quorvel state (no state header)");

    const auto before = stateOf(processor);
    const auto row = browser->list.getSelectedRow();
    // The list's own ways to load do not pass through the disabled button, so each is tried and
    // must refuse by itself.
    browser->returnKeyPressed(row);
    browser->listBoxItemDoubleClicked(row, click(200.0f, 2));
    browser->loadSelected();
    EXPECT_EQ(stateOf(processor), before);
    EXPECT_EQ(browser->statusLabel.getText(), "Cannot load Broken: not a Quorvel state (no state header)");

    // Drawn fainter than a patch that loads.
    const auto paintRow = [&](const juce::String& name)
    {
        juce::Image image(juce::Image::ARGB, 1032, 34, true);
        juce::Graphics g(image);
        browser->paintListBoxItem(rows().indexOf(name), g, 1032, 34, false);
        // Measures only the part from x 90 to 350, over the full height of the row, so drawing
        // elsewhere in the row does not count.
        return inkStrength(image, {90, 0, 260, 34});
    };
    // The gap is on the 0 to 765 scale: if "Rumble" reaches 600, "Broken" must stay below 450.
    EXPECT_LT(paintRow("Broken") + 150, paintRow("Rumble"));
}

TEST_F(UserPatchesTest, SearchAndSortCoverUserRows)
{
    chooseCategory("User patches");
    // Found through the tags, since the word is not in the patch's name.
    search("spectral");
    EXPECT_EQ(rows().joinIntoString(","), "Glass Pad");
    // Capitals make no difference to a search.
    search("RUM");
    EXPECT_EQ(rows().joinIntoString(","), "Rumble");
    // The reason a file cannot load is searchable too.
    search("cannot load");
    EXPECT_EQ(rows().joinIntoString(","), "Broken");
    search("user patch");
    EXPECT_EQ(browser->countLabel.getText(), "4 / 4 user patches");
    search("");

    // Init leads; the rest by name in byte order, which both A-Z orders give.
    for (const auto* order : {"Name A-Z", "Category A-Z", "Factory order"})
    {
        sortBy(order);
        EXPECT_EQ(rows().joinIntoString(","), "Init,Broken,Glass Pad,Rumble,acid run") << order;
    }

    // Favourites are factory sounds: none of these rows.
    browser->favouritesOnly.setToggleState(true, juce::sendNotificationSync);
    // Even Init disappears, although it leads the list under every sort order.
    EXPECT_TRUE(browser->visibleRows.isEmpty());
}

TEST_F(UserPatchesTest, LoadsByDoubleClickReturnAndButtonThroughTheLoader)
{
    chooseCategory("User patches");
    // Each entry is one way a user can load the selected row. The button takes no row number and
    // relies on the selection.
    const std::pair<const char*, std::function<void(UserPatchesTest&, int row)>> ways[]{
        {"double-click",
         [](UserPatchesTest& t, int row) { t.browser->listBoxItemDoubleClicked(row, t.click(200.0f, 2)); }},
        {"return", [](UserPatchesTest& t, int row) { t.browser->returnKeyPressed(row); }},
        {"button", [](UserPatchesTest& t, int) { t.browser->loadButton.onClick(); }}};
    // A different patch for each way, so every load has to change the state and none can pass on
    // what the previous one left.
    const char* names[]{"Glass Pad", "acid run", "Rumble"};
    for (size_t i = 0; i < std::size(ways); ++i)
    {
        const auto& [way, load] = ways[i];
        selectNamed(names[i]);
        // Selecting a patch does not load it, so there is nothing of it to hear yet. The same
        // button must be on after the load.
        EXPECT_FALSE(browser->auditionButton.isEnabled()) << way;
        // Switched on before every load, so the check below shows that loading stops the melody.
        processor.melodySwitch().setOn(true);
        load(*this, browser->list.getSelectedRow());
        // The processor now holds the file's sound, byte for byte.
        EXPECT_EQ(stateOf(processor), bytesOf(file(names[i]))) << way;
        EXPECT_FALSE(processor.melodySwitch().isOn()) << way;
        EXPECT_EQ(browser->statusLabel.getText(), juce::String("Loaded: ") + names[i] + ". Hold AUDITION to hear it.")
            << way;
        EXPECT_TRUE(browser->auditionButton.isEnabled()) << way;
    }

    // Holding AUDITION sounds the loaded patch as it does a factory sound.
    browser->auditionButton.setState(juce::Button::buttonDown);
    // Pressing the button holds a note on the shared keyboard state, and the note must end with
    // the release.
    EXPECT_TRUE(processor.keyboardState.isNoteOn(PresetBrowser::auditionChannel, PresetBrowser::auditionNote));
    browser->auditionButton.setState(juce::Button::buttonNormal);
    EXPECT_FALSE(processor.keyboardState.isNoteOn(PresetBrowser::auditionChannel, PresetBrowser::auditionNote));

    browser->refresh();
    // Refreshing replaces the "Loaded" message with the name of the sound, which is the last patch
    // from the loop.
    EXPECT_EQ(browser->statusLabel.getText(), "Current sound: Rumble");

    // A file that went bad after it was listed is refused, and the list is read again.
    selectNamed("acid run");
    // The list still takes this file for a good one, so the load goes ahead and only fails on
    // reading the new contents.
    file("acid run").replaceWithText("overwritten");
    const auto before = stateOf(processor);
    browser->loadSelected();
    EXPECT_EQ(stateOf(processor), before);
    EXPECT_EQ(browser->statusLabel.getText(), "Cannot load acid run: not a Quorvel state (no state header)");
    // Selected again because the list was rebuilt. The row now carries the damage, so its button
    // is off.
    selectNamed("acid run");
    EXPECT_FALSE(browser->loadButton.isEnabled());
}

TEST_F(UserPatchesTest, InitLoadsEveryParameterAtItsDefault)
{
    // Starts from a factory sound, so that defaults found afterwards come from loading Init.
    processor.setCurrentProgram(99);
    chooseCategory("User patches");
    selectNamed("Init");
    EXPECT_TRUE(browser->loadButton.isEnabled());
    browser->loadSelected();
    const auto values = takeSnapshot(processor.rawValues);
    for (int i = 0; i < numParameters; ++i)
    {
        const auto& row = parameterCatalogue[(size_t) i];
        // The tolerance grows with the default to allow for float rounding: 0.0001 for values up
        // to 1, and 0.1 for a default of 1000.
        EXPECT_NEAR(values.values[i], row.defaultValue, 1e-4f * std::max(1.0f, std::abs(row.defaultValue))) << row.id;
    }
    MelodyPattern fresh;
    fresh.generate(false);
    // The melody must also be reset, to the same pattern a newly made one generates. Comparing the
    // XML covers everything the pattern saves.
    EXPECT_EQ(processor.getMelodyPattern().toValueTree().toXmlString(), fresh.toValueTree().toXmlString());
    EXPECT_EQ(browser->statusLabel.getText(), "Loaded: Init. Hold AUDITION to hear it.");
    EXPECT_TRUE(browser->auditionButton.isEnabled());
}

TEST_F(UserPatchesTest, SavePatchIsListedAtOnce)
{
    // The editor brings its own browser. The helpers' pointer is stale from here until it is set
    // to that one below.
    ownBrowser.reset();
    QuorvelEditor editor(processor);
    // Set before the user patches are chosen, so the editor's browser lists the scratch folder.
    editor.patchFolder = scratch.dir;
    editor.showPage(EditorPage::Browser);
    browser = editor.presetBrowser.get(); // the helpers look at the editor's page
    chooseCategory("User patches");
    EXPECT_EQ(rows().joinIntoString(","), "Init,Broken,Glass Pad,Rumble,acid run");

    processor.setCurrentProgram(42);
    // The name has no extension, yet the file must show up in a list of patch files, so saving has
    // to add it.
    editor.patchChooserFinished(scratch.dir.getChildFile("Fresh"), true);
    // Nothing here rebuilds the list, so the save itself must have done it.
    EXPECT_EQ(rows().joinIntoString(","), "Init,Broken,Fresh,Glass Pad,Rumble,acid run");
}

} // namespace quorvel
