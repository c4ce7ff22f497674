// A window on a real X display (the test runs under xvfb-run): what a closed
// popup uncovers must be painted again without any further input.
#include "editor/XEventQueueDrain.h"

#include <gtest/gtest.h>
// JUCE's own switch for code outside the module that needs its X11 wrappers.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace juce
{
// One step of the message loop, as JUCE's own dispatch loops take it; its
// timed loop is compiled out without modal loops.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace quorvel
{
namespace
{
// Runs the message loop until done() holds or the time is up; like the app's
// own loop it reads the X connection only when its socket has data.
bool pumpUntil(const std::function<bool()>& done, int milliseconds)
{
    for (const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
         juce::Time::getMillisecondCounter() < until;)
    {
        if (done())
            return true;
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(1);
    }
    return done();
}

// JUCE 7 looks up the window-manager atoms only if some client has made them
// and otherwise sets properties named by atom 0, which a fresh Xvfb with no
// window manager refuses with a fatal BadAtom. A desktop always has them.
// Returns the connection that made them, to be closed once JUCE has its own:
// an X server that loses its last client resets and forgets them.
::Display* makeWindowManagerAtoms()
{
    auto* x = juce::X11Symbols::getInstance();
    auto* display = x->loadAllSymbols() ? x->xOpenDisplay(nullptr) : nullptr;
    if (display != nullptr)
        for (const auto* name : {"WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                                 "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN"})
            x->xInternAtom(display, name, False);
    return display;
}

// A window that notes every area it paints.
struct NotingWindow : juce::Component
{
    juce::RectangleList<int> painted;
    void paint(juce::Graphics& g) override
    {
        painted.add(g.getClipBounds());
        g.fillAll(juce::Colours::darkslategrey);
    }
};

TEST(PopupExpose, TheAreaAClosedPopupUncoversIsPaintedWithoutFurtherInput)
{
    auto* atomsMaker = makeWindowManagerAtoms();
    if (atomsMaker == nullptr)
        GTEST_SKIP() << "no X display: run under xvfb-run";
    juce::ScopedJuceInitialiser_GUI gui;
    juce::Desktop::getInstance().getDisplays(); // JUCE connects to the server here
    juce::X11Symbols::getInstance()->xCloseDisplay(atomsMaker);

    XEventQueueDrain drain; // as the editor holds one
    NotingWindow window;
    window.setOpaque(true);
    window.setBounds(100, 100, 400, 300);
    window.addToDesktop(0);
    window.setVisible(true);
    ASSERT_TRUE(pumpUntil([&] { return window.painted.containsRectangle(window.getLocalBounds()); }, 3000))
        << "the window was never painted whole";

    const juce::Rectangle<int> covered(50, 40, 120, 160);
    {
        // A popup as a menu's: a temporary window over part of the first one.
        NotingWindow popup;
        popup.setOpaque(true);
        popup.setBounds(covered + window.getPosition());
        popup.addToDesktop(juce::ComponentPeer::windowIsTemporary);
        popup.setVisible(true);
        ASSERT_TRUE(pumpUntil([&] { return !popup.painted.isEmpty(); }, 3000)) << "the popup was never painted";
        pumpUntil([] { return false; }, 200);
        window.painted.clear();
    } // JUCE destroys the popup's window and waits for the server (XSync)

    EXPECT_TRUE(pumpUntil([&] { return window.painted.containsRectangle(covered); }, 1000))
        << "painted after the popup closed: " << window.painted.getBounds().toString();
}
} // namespace
} // namespace quorvel
