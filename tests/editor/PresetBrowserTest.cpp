/*
 * Drives a real PresetBrowser on a real QuorvelProcessor without a window and checks what the user
 * would see and hear. The fixture builds the browser at a fixed size, and its helpers work the
 * search box, combo boxes, list and audition button the way input would, with changes taking
 * effect before the helper returns. Tests then read the browser's members, the processor's current
 * program and melody switch, and a log of notes from the keyboard state. List rows and program
 * numbers are different things: visibleRows maps a row to its program, and the two agree only in
 * factory order with no filter.
 */
#include "editor/PresetBrowser.h"
#include "editor/CaveLook.h"
#include "library/FactoryLibrary.h"
#include "processor/QuorvelProcessor.h"
#include "support/ListClick.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <vector>

namespace quorvel
{
namespace
{
// Compared in full with the details label, so any change of wording in the browser must be made
// here too. The same text is expected when the favourites filter, not the search, empties the
// list.
const juce::String noMatch{"No matching sounds. Clear the search or choose another category."};

// Rendering is anti-aliased, so colours are compared per channel with a little slack.
::testing::AssertionResult near(juce::Colour actual, juce::Colour expected, int tolerance = 3)
{
    // The limit itself still passes: with the default of 3, channels 100 and 103 count as equal
    // and 100 and 104 do not.
    const auto off = [&](juce::uint8 a, juce::uint8 b) { return std::abs((int) a - (int) b) > tolerance; };
    if (off(actual.getRed(), expected.getRed()) || off(actual.getGreen(), expected.getGreen()) ||
        off(actual.getBlue(), expected.getBlue()) || off(actual.getAlpha(), expected.getAlpha()))
        return ::testing::AssertionFailure()
               << actual.toDisplayString(true) << " is not " << expected.toDisplayString(true);
    return ::testing::AssertionSuccess();
}

// Sum of the red, green and blue differences, from 0 for equal colours to 765 for black against
// white. Alpha is left out, so only compare colours where opacity does not matter.
int distance(juce::Colour a, juce::Colour b)
{
    return std::abs((int) a.getRed() - (int) b.getRed()) + std::abs((int) a.getGreen() - (int) b.getGreen()) +
           std::abs((int) a.getBlue() - (int) b.getBlue());
}

// The pixel in an area that differs most from the plain background: the ink of its text.
juce::Colour ink(const juce::Image& image, juce::Rectangle<int> area, juce::Colour background)
{
    // Starting from the background means an area without text returns the background itself. The
    // comparison below is strict, so the first of several equally distant pixels is kept.
    auto best = background;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = image.getPixelAt(x, y);
            if (distance(c, background) > distance(best, background))
                best = c;
        }
    return best;
}

// The index in the factory table doubles as the program number. An unknown name records a failure
// but lets the test run on with -1, so later failures in the same test may only be a result of
// this one.
int programNamed(const juce::String& name)
{
    const auto& presets = FactoryLibrary::presets();
    for (size_t p = 0; p < presets.size(); ++p)
        if (presets[p].name == name)
            return (int) p;
    ADD_FAILURE() << "no preset " << name;
    return -1;
}

// Every audition note the keyboard state sees, in order.
struct NoteLog : juce::MidiKeyboardState::Listener
{
    struct Note
    {
        bool on;
        int channel, note;
        float velocity;
    };
    std::vector<Note> notes;
    void handleNoteOn(juce::MidiKeyboardState*, int channel, int note, float velocity) override
    {
        notes.push_back({true, channel, note, velocity});
    }
    void handleNoteOff(juce::MidiKeyboardState*, int channel, int note, float velocity) override
    {
        notes.push_back({false, channel, note, velocity});
    }
};

// A processor and its browser at the page size, visible but off the desktop.
struct PresetBrowserTest : ::testing::Test
{
    // Members are built in this order and destroyed in reverse: JUCE has to be running before the
    // processor and components exist and must outlast them. The look is declared before the
    // browser because setLookAndFeel does not take ownership, so the look has to live longer.
    juce::ScopedJuceInitialiser_GUI juce;
    QuorvelProcessor processor;
    CaveLook look;
    NoteLog log;
    std::unique_ptr<PresetBrowser> browser;

    void SetUp() override
    {
        processor.keyboardState.addListener(&log);
        makeBrowser();
    }
    void TearDown() override
    {
        // The browser goes first, while the log still listens. The log must then be unregistered,
        // because it is destroyed before the processor whose keyboard state would otherwise keep a
        // pointer to it.
        browser.reset();
        processor.keyboardState.removeListener(&log);
    }

    void makeBrowser()
    {
        // The new browser is fully built before the assignment destroys the old one, so both exist
        // for a moment on the same processor. A test that replaces a browser gets fresh selection,
        // search and favourites but keeps the processor's state.
        browser = std::make_unique<PresetBrowser>(processor);
        browser->setLookAndFeel(&look);
        browser->setSize(1072, 539);
        // JUCE components start hidden, and the audition button does not sound on a hidden page,
        // so the audition tests depend on this.
        browser->setVisible(true);
    }

    void search(const juce::String& text)
    {
        // The text is set without a change notification, so the list has to be rebuilt by hand.
        // This keeps the rows up to date as soon as search returns.
        browser->searchBox.setText(text, false);
        browser->rebuildList();
    }
    void chooseCategory(const juce::String& name)
    {
        auto& box = browser->categoryBox;
        for (int i = 0; i < box.getNumItems(); ++i)
            if (box.getItemText(i) == name)
            {
                // The synchronous notification runs the box's handler before this returns, so
                // callers can check the rows on the next line without a message loop.
                box.setSelectedItemIndex(i, juce::sendNotificationSync);
                return;
            }
        ADD_FAILURE() << "no category " << name;
    }
    void sortBy(const juce::String& text)
    {
        auto& box = browser->sortBox;
        for (int i = 0; i < box.getNumItems(); ++i)
            if (box.getItemText(i) == text)
                box.setSelectedItemIndex(i, juce::sendNotificationSync);
    }
    // Takes a program number, not a row. The program must pass the current filters, otherwise
    // indexOf gives -1 and there is no row to select.
    void select(int program) { browser->list.selectRow(browser->visibleRows.indexOf(program)); }
    // The counterpart of select: the program in the selected row, or -1 when nothing is selected.
    // The range check also covers a row index that no longer fits the filtered list.
    int selected() const
    {
        const auto row = browser->list.getSelectedRow();
        return juce::isPositiveAndBelow(row, browser->visibleRows.size()) ? browser->visibleRows[row] : -1;
    }
    juce::StringArray names() const
    {
        juce::StringArray out;
        for (const auto p : browser->visibleRows)
            out.add(FactoryLibrary::presets()[(size_t) p].name);
        return out;
    }
    juce::MouseEvent click(float x, int clicks = 1) { return test::listClick(browser->list, x, clicks); }
    // Sets the button's state directly instead of sending mouse events; the browser reacts to the
    // change of state, not to a completed click.
    void hold(bool down)
    {
        browser->auditionButton.setState(down ? juce::Button::buttonDown : juce::Button::buttonNormal);
    }
    bool noteSounds() { return processor.keyboardState.isNoteOn(PresetBrowser::auditionChannel, 48); }
};
} // namespace

TEST_F(PresetBrowserTest, OpensOnEverySoundWithTheCurrentOneSelected)
{
    EXPECT_EQ(browser->getNumRows(), 240);
    for (int row = 0; row < 240; ++row)
        ASSERT_EQ(browser->visibleRows[row], row);
    EXPECT_EQ(browser->countLabel.getText(), "240 / 240 sounds");
    EXPECT_EQ(selected(), 0);
    // The number shown is the program plus one, padded to three digits, so program 0 appears as
    // 001.
    EXPECT_EQ(browser->detailsLabel.getText(), "001  Root Pressure\nPsy Bass  |  Classic / Sustain");
    EXPECT_EQ(browser->statusLabel.getText(), "Current sound: Root Pressure");
    EXPECT_EQ(browser->list.getName(), "Factory sounds");
    EXPECT_EQ(browser->list.getRowHeight(), 34);

    // The category box: all, then the library's categories in order with ids c + 2.
    const auto& box = browser->categoryBox;
    // 24 library categories plus the entry for all of them. The ids begin at 1 because a JUCE
    // combo box uses 0 for no selection, which is why category c has id c + 2.
    ASSERT_EQ(box.getNumItems(), 25);
    EXPECT_EQ(box.getItemText(0), "All categories");
    EXPECT_EQ(box.getSelectedId(), 1);
    for (int c = 0; c < 24; ++c)
    {
        EXPECT_EQ(box.getItemText(c + 1), FactoryLibrary::categoryName(c));
        EXPECT_EQ(box.getItemId(c + 1), c + 2);
    }
    EXPECT_EQ(browser->sortBox.getText(), "Factory order");

    // A browser opened on another program selects that one and names it.
    processor.setCurrentProgram(137);
    makeBrowser();
    EXPECT_EQ(selected(), 137);
    EXPECT_EQ(browser->statusLabel.getText(), "Current sound: " + processor.getProgramName(137));
    EXPECT_TRUE(browser->auditionButton.isEnabled());
}

TEST_F(PresetBrowserTest, SearchCategoryAndCountLabel)
{
    // Each query is run over the whole library. The rows show that case, outer spaces and word
    // order do not matter, and that the words must all match: "slow pad" and "pad slow" both find
    // the same number of sounds in the same two categories.
    const struct
    {
        const char* query;
        int count;
        std::set<juce::String> within; // the only categories found; empty: any
    } cases[]{{"acid", 25, {}},
              {"ACID", 25, {}},
              {"  Acid  ", 25, {}},
              {"slow pad", 20, {"Pad", "Evolving Pads"}},
              {"Slow PAD", 20, {"Pad", "Evolving Pads"}},
              {"slow  pad", 20, {"Pad", "Evolving Pads"}}, // the empty middle piece matches anything
              {"mono", 10, {"Psy Rolling Bass"}},
              {"MONO", 10, {"Psy Rolling Bass"}},
              {"band-pass", 40, {}},
              {"Band-Pass", 40, {}},
              {"pad slow", 20, {"Pad", "Evolving Pads"}},
              {"no such sound", 0, {}},
              {"", 240, {}}};
    for (const auto& c : cases)
    {
        search(c.query);
        EXPECT_EQ(browser->getNumRows(), c.count) << c.query;
        EXPECT_EQ(browser->countLabel.getText(), juce::String(c.count) + " / 240 sounds") << c.query;
        if (!c.within.empty())
            for (const auto p : browser->visibleRows)
            {
                const auto& preset = FactoryLibrary::presets()[(size_t) p];
                EXPECT_TRUE(c.within.count(preset.category)) << c.query << ": " << preset.name;
            }
        // Rows hold program numbers, so ascending values mean a search leaves the factory order
        // alone.
        EXPECT_TRUE(std::is_sorted(browser->visibleRows.begin(), browser->visibleRows.end())) << c.query;
    }

    // Both acid categories are found in full; the other five by name.
    search("acid");
    int inAcidCategories = 0;
    for (const auto p : browser->visibleRows)
    {
        const auto& category = FactoryLibrary::presets()[(size_t) p].category;
        inAcidCategories += category == "Acid" || category == "303 Acid";
    }
    EXPECT_EQ(inAcidCategories, 20);

    // A category narrows the search; "All categories" lifts it again.
    chooseCategory("Zaps");
    // The box still holds "acid" from the check above, and text and category apply together, so it
    // has to be cleared before the whole category can show.
    search("");
    ASSERT_EQ(browser->getNumRows(), 10);
    for (int row = 0; row < 10; ++row)
        EXPECT_EQ(browser->visibleRows[row], 100 + row);
    EXPECT_EQ(browser->countLabel.getText(), "10 / 240 sounds");
    search("photon");
    EXPECT_EQ(names().joinIntoString(", "), "Photon Zap");
    // The search for "photon" stays in place while the category changes. Pad has no such sound, so
    // the list is empty, and lifting the category brings back both matches.
    chooseCategory("Pad");
    EXPECT_EQ(browser->getNumRows(), 0);
    chooseCategory("All categories");
    EXPECT_EQ(names().joinIntoString(", "), "Photon Trail, Photon Zap");
    search("");
    EXPECT_EQ(browser->getNumRows(), 240);
}

TEST_F(PresetBrowserTest, SortOrders)
{
    // Compares raw UTF-8 bytes, so digits come before capitals and capitals before small letters.
    // The test is strict, which means two equal names next to each other would fail as well.
    const auto byteOrdered = [](const juce::String& a, const juce::String& b)
    { return std::strcmp(a.toRawUTF8(), b.toRawUTF8()) < 0; };

    sortBy("Name A-Z");
    auto sorted = names();
    ASSERT_EQ(sorted.size(), 240);
    EXPECT_EQ(sorted[0], "Acid Anaconda");
    EXPECT_EQ(sorted[239], "Wormhole Return");
    for (int i = 1; i < sorted.size(); ++i)
        EXPECT_TRUE(byteOrdered(sorted[i - 1], sorted[i])) << sorted[i - 1] << " / " << sorted[i];

    sortBy("Category A-Z");
    sorted = names();
    EXPECT_EQ(sorted[0], "Acid Anaconda");
    EXPECT_EQ(sorted[1], "Copper Accent");
    EXPECT_EQ(sorted[2], "Eastern Acid");
    // Only the first appearance of each category is kept, so this list gives the order in which
    // the groups begin.
    juce::StringArray categoryOrder;
    for (const auto p : browser->visibleRows)
        categoryOrder.addIfNotAlreadyThere(FactoryLibrary::presets()[(size_t) p].category);
    ASSERT_EQ(categoryOrder.size(), 24);
    EXPECT_EQ(categoryOrder[0], "303 Acid");
    EXPECT_LT(categoryOrder.indexOf("FM / Metallic"), categoryOrder.indexOf("FX"));
    // This pair tells byte order from an order that ignores case: "X" sorts before "o" as a byte,
    // but after it once case is ignored.
    EXPECT_LT(categoryOrder.indexOf("FX"), categoryOrder.indexOf("Formant"));
    for (int i = 1; i < categoryOrder.size(); ++i)
        EXPECT_TRUE(byteOrdered(categoryOrder[i - 1], categoryOrder[i])) << categoryOrder[i];

    // Sorting applies to the filtered rows, and the factory order comes back.
    search("acid");
    sortBy("Name A-Z");
    EXPECT_EQ(browser->getNumRows(), 25);
    EXPECT_EQ(names()[0], "Acid Anaconda");
    search("");
    sortBy("Factory order");
    for (int row = 0; row < 240; ++row)
        ASSERT_EQ(browser->visibleRows[row], row);
}

TEST_F(PresetBrowserTest, FavouritesOnlyWithoutFavouritesShowsNothing)
{
    chooseCategory("Zaps");
    browser->favouritesOnly.setToggleState(true, juce::sendNotificationSync);
    EXPECT_EQ(browser->getNumRows(), 0);
    EXPECT_EQ(browser->list.getNumSelectedRows(), 0);
    EXPECT_EQ(browser->countLabel.getText(), "0 / 240 sounds");
    EXPECT_EQ(browser->detailsLabel.getText(), noMatch);
    EXPECT_FALSE(browser->loadButton.isEnabled());
    EXPECT_FALSE(browser->favouriteButton.isEnabled());
    EXPECT_FALSE(browser->auditionButton.isEnabled());
    EXPECT_FALSE(browser->favouriteButton.getToggleState());

    // Nothing selected: loading, favouriting and clicking change nothing.
    processor.setCurrentProgram(7);
    browser->loadSelected();
    browser->toggleFavourite();
    browser->listBoxItemClicked(0, click(10.0f));
    browser->returnKeyPressed(0);
    EXPECT_EQ(processor.getCurrentProgram(), 7);
    for (const auto f : browser->favourites)
        EXPECT_FALSE(f);

    browser->favouritesOnly.setToggleState(false, juce::sendNotificationSync);
    // The category is still Zaps, so its ten sounds return rather than all 240.
    EXPECT_EQ(browser->getNumRows(), 10);
}

// The details label keeps its fixed text; over the empty list a hint says
// what the list waits for, only while there is no favourite at all.
TEST_F(PresetBrowserTest, AnEmptyFavouritesListSaysHowToMarkOne)
{
    EXPECT_FALSE(browser->noFavouritesHint.isVisible());
    browser->favouritesOnly.setToggleState(true, juce::sendNotificationSync);
    EXPECT_TRUE(browser->noFavouritesHint.isVisible());
    EXPECT_TRUE(browser->noFavouritesHint.getText().contains("favourites"));
    EXPECT_EQ(browser->detailsLabel.getText(), noMatch);
    EXPECT_TRUE(browser->list.getBounds().contains(browser->noFavouritesHint.getBounds()));

    // A favourite in another category: this one is empty, but the hint no longer fits.
    browser->favouritesOnly.setToggleState(false, juce::sendNotificationSync);
    browser->listBoxItemClicked(0, click(10.0f)); // its star: row 0 becomes a favourite
    chooseCategory("Zaps");
    browser->favouritesOnly.setToggleState(true, juce::sendNotificationSync);
    // The one favourite is program 0, while Zaps covers programs 100 to 109, so both filters
    // together leave nothing even though a favourite exists.
    EXPECT_EQ(browser->getNumRows(), 0);
    EXPECT_FALSE(browser->noFavouritesHint.isVisible());
    browser->favouritesOnly.setToggleState(false, juce::sendNotificationSync);
    EXPECT_FALSE(browser->noFavouritesHint.isVisible());
}

TEST_F(PresetBrowserTest, FavouriteColumnClicksToggleTheMark)
{
    // The mark's ink in a rendered row: the accent for "*", the secondary colour for "+".
    const auto markIsAccent = [this](int row)
    {
        const auto width = browser->list.getVisibleRowWidth();
        juce::Image image(juce::Image::ARGB, width, 34, true);
        {
            juce::Graphics g(image);
            browser->paintListBoxItem(row, g, width, 34, false);
        }
        const juce::Colour background{row % 2 == 1 ? 0xff15202du : 0xff101925u};
        const auto c = ink(image, {8, 0, 22, 34}, background);
        return distance(c, CavePalette::accent) < distance(c, CavePalette::muted);
    };

    // The favourite column is 34 pixels wide with its right edge excluded: 33.9 toggles and 34.0
    // does not. The cases share one row, so the mark goes on, off, on, off and then stays off for
    // the last two.
    const struct
    {
        float x;
        bool toggles;
    } clicks[]{{0.0f, true}, {12.0f, true}, {33.0f, true}, {33.9f, true}, {34.0f, false}, {200.0f, false}};
    for (const auto& c : clicks)
    {
        select(0);
        const auto p = browser->visibleRows[3];
        const auto before = browser->favourites[(size_t) p];
        // The list selects the clicked row itself before telling the model.
        browser->list.selectRow(3);
        browser->listBoxItemClicked(3, click(c.x));
        EXPECT_EQ(selected(), p) << c.x;
        // For booleans, != flips the old value when a toggle is expected and keeps it otherwise:
        // before true and toggles true gives false.
        EXPECT_EQ(browser->favourites[(size_t) p], before != c.toggles) << c.x;
        EXPECT_EQ(browser->favouriteButton.getToggleState(), browser->favourites[(size_t) p]) << c.x;
        EXPECT_EQ(markIsAccent(3), browser->favourites[(size_t) p]) << c.x;
    }

    // A click in the column selects a row that was not selected yet.
    select(0);
    browser->listBoxItemClicked(5, click(10.0f));
    EXPECT_EQ(selected(), 5);
    EXPECT_TRUE(browser->favourites[5]);
    EXPECT_TRUE(markIsAccent(5));
    EXPECT_FALSE(markIsAccent(4));

    // The FAVOURITE button flips the selected one; with "Favourites only" on,
    // un-marking removes the row at once.
    browser->favouritesOnly.setToggleState(true, juce::sendNotificationSync);
    // The four toggles above left row 3 unmarked, so program 5 is the only favourite: one row is
    // shown here and none after it is un-marked.
    const auto shown = browser->getNumRows();
    EXPECT_EQ(browser->countLabel.getText(), juce::String(shown) + " / 240 sounds");
    select(5);
    // Calling the handler directly skips the button's own click handling, so a toggle state seen
    // afterwards was set by the browser.
    browser->favouriteButton.onClick();
    EXPECT_FALSE(browser->favourites[5]);
    EXPECT_EQ(browser->getNumRows(), shown - 1);
    EXPECT_EQ(browser->visibleRows.indexOf(5), -1);
    browser->favouritesOnly.setToggleState(false, juce::sendNotificationSync);
    select(9);
    browser->favouriteButton.onClick();
    EXPECT_TRUE(browser->favourites[9]);
    EXPECT_TRUE(browser->favouriteButton.getToggleState());

    // Favourites live in one browser only.
    makeBrowser();
    for (const auto f : browser->favourites)
        EXPECT_FALSE(f);
}

TEST_F(PresetBrowserTest, AuditionPlaysOnlyTheLoadedSound)
{
    const auto target = programNamed("Photon Zap");
    select(target);
    EXPECT_TRUE(browser->loadButton.isEnabled());
    EXPECT_FALSE(browser->auditionButton.isEnabled());
    select(0);
    EXPECT_TRUE(browser->auditionButton.isEnabled());

    select(target);
    // The melody is switched on with a visible step so that loading has something to stop. Loading
    // must switch it off and reset the step to -1, and must not play a note by itself.
    processor.melodySwitch().setOn(true);
    processor.melodySwitch().showStep(9);
    browser->loadButton.onClick();
    EXPECT_EQ(processor.getCurrentProgram(), target);
    EXPECT_FALSE(processor.melodySwitch().isOn());
    EXPECT_EQ(processor.melodySwitch().playingStep(), -1);
    EXPECT_TRUE(browser->auditionButton.isEnabled());
    EXPECT_TRUE(log.notes.empty());

    // Loading has just cleared both values, so they are set again to show that pressing AUDITION
    // stops the melody too.
    processor.melodySwitch().setOn(true);
    processor.melodySwitch().showStep(3);
    hold(true);
    EXPECT_TRUE(browser->auditioning);
    EXPECT_TRUE(noteSounds());
    EXPECT_FALSE(processor.melodySwitch().isOn());
    EXPECT_EQ(processor.melodySwitch().playingStep(), -1);
    ASSERT_EQ(log.notes.size(), 1u);
    EXPECT_TRUE(log.notes[0].on);
    EXPECT_EQ(log.notes[0].channel, 16);
    EXPECT_EQ(log.notes[0].note, 48);
    EXPECT_FLOAT_EQ(log.notes[0].velocity, 0.8f);

    // Hovering after the press still counts as released.
    browser->auditionButton.setState(juce::Button::buttonOver);
    EXPECT_FALSE(browser->auditioning);
    EXPECT_FALSE(noteSounds());
    ASSERT_EQ(log.notes.size(), 2u);
    EXPECT_FALSE(log.notes[1].on);
    EXPECT_EQ(log.notes[1].channel, 16);
    EXPECT_EQ(log.notes[1].note, 48);

    // A hidden page does not sound.
    hold(false);
    browser->setVisible(false);
    hold(true);
    EXPECT_FALSE(browser->auditioning);
    EXPECT_EQ(log.notes.size(), 2u);
}

TEST_F(PresetBrowserTest, AuditionNoteIsAlwaysReleased)
{
    // Each entry ends a held note in its own way and gets the fixture as an argument. The one that
    // destroys the browser leaves the pointer null, which is why the checks after it are guarded.
    const std::pair<const char*, std::function<void(PresetBrowserTest&)>> endings[]{
        {"released", [](PresetBrowserTest& t) { t.hold(false); }},
        {"hidden", [](PresetBrowserTest& t) { t.browser->setVisible(false); }},
        {"another loaded",
         [](PresetBrowserTest& t)
         {
             t.select(42);
             t.browser->loadSelected();
             EXPECT_EQ(t.processor.getCurrentProgram(), 42);
         }},
        {"destroyed", [](PresetBrowserTest& t) { t.browser.reset(); }}};
    for (const auto& [name, end] : endings)
    {
        // The program is set before the browser is made, so the new browser opens with that sound
        // selected and its audition button enabled. Without this, the sound loaded by an earlier
        // ending would carry over.
        processor.setCurrentProgram(11);
        makeBrowser();
        // Cleared only after the old browser is gone, so the log holds just this round: one note
        // on, then exactly one note off.
        log.notes.clear();
        hold(true);
        ASSERT_TRUE(noteSounds()) << name;
        end(*this);
        EXPECT_FALSE(noteSounds()) << name;
        ASSERT_EQ(log.notes.size(), 2u) << name;
        EXPECT_FALSE(log.notes[1].on) << name;
        if (browser != nullptr)
        {
            EXPECT_FALSE(browser->auditioning) << name;
            hold(false); // a late release sends nothing more
            EXPECT_EQ(log.notes.size(), 2u) << name;
        }
    }
}

TEST_F(PresetBrowserTest, SelectionSurvivesSearches)
{
    const auto eastern = programNamed("Eastern Acid");
    const auto photon = programNamed("Photon Zap");
    // The steps build on each other, as the browser is never replaced. A selection that is still
    // visible wins, then the loaded program, then the first row. With 205 loaded and Photon Zap
    // picked, "mono" hides the pick and falls back to 205, while "zap" keeps the pick.
    const struct
    {
        int current; // the loaded program
        int pick;    // selected before the search; -1 keeps the selection as it is
        const char* query;
        int expected; // -1: nothing selected
    } steps[]{{0, eastern, "acid", eastern}, {0, -1, "eastern", eastern},
              {0, -1, "no such sound", -1},  {0, -1, "", 0}, // nothing remembered: the loaded sound
              {0, photon, "mono", 200},                      // neither visible: the first row
              {205, photon, "mono", 205},                    // the loaded sound before the first row
              {205, photon, "zap", photon}};                 // the selection before the loaded sound
    for (const auto& s : steps)
    {
        processor.setCurrentProgram(s.current);
        if (s.pick >= 0)
        {
            // The search is cleared first because the previous step's filter may hide the sound to
            // be picked.
            search("");
            select(s.pick);
        }
        search(s.query);
        EXPECT_EQ(selected(), s.expected) << s.query;
        EXPECT_EQ(browser->list.getNumSelectedRows(), s.expected < 0 ? 0 : 1) << s.query;
        EXPECT_EQ(browser->loadButton.isEnabled(), s.expected >= 0) << s.query;
    }
}

TEST_F(PresetBrowserTest, LoadsByDoubleClickReturnAndButton)
{
    // Each way is paired by index with a name in loaded. The three sounds differ, so the chosen
    // one is not yet loaded when its turn comes and the audition button must start out disabled.
    const std::pair<const char*, std::function<void(PresetBrowserTest&, int row)>> ways[]{
        {"double-click",
         [](PresetBrowserTest& t, int row) { t.browser->listBoxItemDoubleClicked(row, t.click(200.0f, 2)); }},
        {"return", [](PresetBrowserTest& t, int row) { t.browser->returnKeyPressed(row); }},
        {"button", [](PresetBrowserTest& t, int) { t.browser->loadButton.onClick(); }}};
    const char* loaded[]{"Goa Dawn Reply", "Dry Sixteenth", "Wormhole Return"};
    for (size_t i = 0; i < std::size(ways); ++i)
    {
        const auto& [way, load] = ways[i];
        const auto program = programNamed(loaded[i]);
        search(juce::String(loaded[i]).toLowerCase());
        select(program);
        EXPECT_FALSE(browser->auditionButton.isEnabled()) << way;
        processor.melodySwitch().setOn(true);
        // Double-click and return are told the row, while the button has to use the selection. All
        // three must end in the same state.
        load(*this, browser->list.getSelectedRow());
        EXPECT_EQ(processor.getCurrentProgram(), program) << way;
        EXPECT_FALSE(processor.melodySwitch().isOn()) << way;
        EXPECT_EQ(browser->statusLabel.getText(), juce::String("Loaded: ") + loaded[i] + ". Hold AUDITION to hear it.")
            << way;
        EXPECT_TRUE(browser->auditionButton.isEnabled()) << way;
    }

    // The editor's refresh names what is loaded now.
    browser->refresh();
    EXPECT_EQ(browser->statusLabel.getText(), "Current sound: Wormhole Return");
    EXPECT_EQ(browser->detailsLabel.getText().upToFirstOccurrenceOf("\n", false, false),
              juce::String(programNamed("Wormhole Return") + 1).paddedLeft('0', 3) + "  Wormhole Return");
}

TEST_F(PresetBrowserTest, LayoutAndRenderedPage)
{
    // Exact bounds for the 1072 by 539 size set in makeBrowser. The list and the last button both
    // end at x = 1052, which leaves the same 20 pixel margin as on the left.
    const std::pair<juce::Component*, juce::Rectangle<int>> layout[]{
        {&browser->searchBox, {20, 52, 445, 32}},         {&browser->categoryBox, {477, 52, 215, 32}},
        {&browser->sortBox, {704, 52, 170, 32}},          {&browser->favouritesOnly, {885, 52, 170, 32}},
        {&browser->list, {20, 118, 1032, 290}},           {&browser->countLabel, {20, 409, 300, 22}},
        {&browser->detailsLabel, {20, 438, 580, 54}},     {&browser->loadButton, {610, 446, 140, 36}},
        {&browser->favouriteButton, {762, 446, 125, 36}}, {&browser->auditionButton, {899, 446, 153, 36}},
        {&browser->statusLabel, {20, 487, 1032, 20}}};
    for (const auto& [component, bounds] : layout)
        EXPECT_EQ(component->getBounds(), bounds) << component->getName();

    select(1);
    browser->listBoxItemClicked(1, click(10.0f)); // row 1 becomes a favourite
    // Clicking the star also selects row 1, so row 0 has to be selected again before the picture
    // is taken.
    select(0);
    const auto image = browser->createComponentSnapshot(browser->getLocalBounds());
    ASSERT_TRUE(image.isValid());

    const juce::Colour listBackground{0xff101925};
    EXPECT_TRUE(near(image.getPixelAt(10, 300), CavePalette::panel));
    EXPECT_LT(image.getPixelAt(0, 0).getAlpha(), 255);                      // the rounded corner
    EXPECT_TRUE(near(image.getPixelAt(20, 200), juce::Colour(0xff34495e))); // list outline

    // Row 0 is selected and loaded; row 1 is an odd row and a favourite.
    const auto rowWidth = browser->list.getVisibleRowWidth();
    // The list starts at 20, 118 and its outline takes one pixel, so the first row begins at 21,
    // 119. Rows are 34 high: adding 17 samples the middle of row 0, and a further 34 or 68 does so
    // for rows 1 and 2.
    const int x0 = 21, y0 = 119;
    EXPECT_TRUE(
        near(image.getPixelAt(x0 + 555, y0 + 17), listBackground.overlaidWith(CavePalette::accent.withAlpha(0.13f))));
    EXPECT_TRUE(near(image.getPixelAt(x0 + rowWidth - 17, y0 + 17), juce::Colour(0xff6ed7ee)));
    EXPECT_TRUE(near(image.getPixelAt(x0 + 555, y0 + 34 + 17), juce::Colour(0xff15202d)));
    EXPECT_TRUE(near(image.getPixelAt(x0 + 555, y0 + 68 + 17), listBackground));
    const auto mark = ink(image, {x0 + 8, y0 + 34, 22, 34}, juce::Colour(0xff15202d));
    EXPECT_LT(distance(mark, CavePalette::accent), distance(mark, CavePalette::muted));

    // Title in the primary colour, hints in the secondary one.
    EXPECT_LT(distance(ink(image, {20, 10, 200, 28}, CavePalette::panel), CavePalette::text), 40);
    EXPECT_LT(distance(ink(image, {20, 509, 400, 18}, CavePalette::panel), CavePalette::muted), 40);
    EXPECT_LT(distance(ink(image, {580, 92, 100, 22}, CavePalette::panel), CavePalette::muted), 40);

    // Written next to the tests for a look.
    juce::FileOutputStream out(juce::File::getCurrentWorkingDirectory().getChildFile("browser-page.png"));
    // A JUCE file stream opens an existing file at its end, so without the rewind and truncate a
    // second run would append its picture to the old one.
    out.setPosition(0);
    out.truncate();
    EXPECT_TRUE(juce::PNGImageFormat().writeImageToStream(image, out));
}

} // namespace quorvel
