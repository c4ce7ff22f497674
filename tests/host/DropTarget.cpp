// The far end of an external drag from the Standalone app: a plain window
// that takes the files dropped on it, prints their paths one a line and quits.
// Usage: quorvel-drop-target X Y (where its top left goes on the screen).
// Its window is named "Quorvel Drop Target"; it lights up while a drag with
// files hovers over it, which a screenshot can show.

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>
#include <memory>

namespace
{
class DropTarget : public juce::Component, public juce::FileDragAndDropTarget
{
  public:
    DropTarget() : juce::Component("Quorvel Drop Target") { setSize(320, 240); }

    bool isInterestedInFileDrag(const juce::StringArray&) override { return true; }
    void fileDragEnter(const juce::StringArray&, int, int) override { light(true); }
    void fileDragExit(const juce::StringArray&) override { light(false); }
    void filesDropped(const juce::StringArray& files, int, int) override
    {
        for (const auto& f : files)
            std::cout << f << '\n';
        std::cout.flush();
        juce::JUCEApplicationBase::quit();
    }

    void paint(juce::Graphics& g) override
    {
        g.fillAll(juce::Colour(hovering ? 0xff2e7d32 : 0xff37474f));
        g.setColour(juce::Colours::white);
        g.drawText("drop here", getLocalBounds(), juce::Justification::centred);
    }

  private:
    void light(bool on)
    {
        hovering = on;
        repaint();
    }
    bool hovering = false;
};
// An application rather than a bare main(): only then does JUCE set Xlib up
// for threads and take X errors itself (a fresh Xvfb without a window manager
// lacks atoms JUCE asks for) instead of letting Xlib exit.
class DropTargetApp : public juce::JUCEApplicationBase
{
  public:
    const juce::String getApplicationName() override { return "Quorvel Drop Target"; }
    const juce::String getApplicationVersion() override { return "1"; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted(const juce::String&) override {}
    void systemRequestedQuit() override { quit(); }
    void suspended() override {}
    void resumed() override {}
    void unhandledException(const std::exception*, const juce::String&, int) override {}

    void initialise(const juce::String&) override
    {
        const auto args = getCommandLineParameterArray();
        if (args.size() != 2)
        {
            std::cerr << "usage: quorvel-drop-target X Y\n";
            setApplicationReturnValue(2);
            quit();
            return;
        }
        target = std::make_unique<DropTarget>();
        target->setTopLeftPosition(args[0].getIntValue(), args[1].getIntValue());
        target->addToDesktop(juce::ComponentPeer::windowHasTitleBar);
        target->setVisible(true);
    }
    void shutdown() override { target.reset(); }

  private:
    std::unique_ptr<DropTarget> target;
};
} // namespace

START_JUCE_APPLICATION(DropTargetApp)
