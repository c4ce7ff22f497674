#include "editor/CaveLook.h"
#include "editor/QuorvelEditor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorvel
{
namespace
{
juce::MouseEvent mouseAt(juce::Component& c, juce::Point<float> p, juce::Point<float> down, int clicks,
                         juce::ModifierKeys mods = juce::ModifierKeys{juce::ModifierKeys::leftButtonModifier})
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), p, mods,
                            juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, down, now,
                            clicks, p != down);
}

// What the host hears about one parameter, in order.
struct HostLog : juce::AudioProcessorListener
{
    int index = -1;
    std::vector<std::string> events;
    void audioProcessorParameterChanged(juce::AudioProcessor*, int i, float) override { note(i, "value"); }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int i) override { note(i, "begin"); }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int i) override { note(i, "end"); }
    void note(int i, const char* what)
    {
        if (i == index)
            events.emplace_back(what);
    }
};

using Events = std::vector<std::string>;

struct GuiFixture : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI gui;
};

struct ControlsFixture : GuiFixture
{
    QuorvelProcessor processor;
    std::unique_ptr<QuorvelEditor> editor = std::make_unique<QuorvelEditor>(processor);
    HostLog host;

    void SetUp() override
    {
        editor->setSize(1120, 880);
        processor.addListener(&host);
    }
    void TearDown() override { processor.removeListener(&host); }

    float raw(int row) { return processor.parameters.getRawParameterValue(parameterCatalogue[(size_t) row].id)->load(); }
    void set(int row, float value)
    {
        auto* p = processor.parameters.getParameter(parameterCatalogue[(size_t) row].id);
        p->setValueNotifyingHost(p->convertTo0to1(value));
    }
    // Click, then click again at once: the framework sends the double-click after the second release.
    void doubleClick(juce::Slider& s)
    {
        const auto c = s.getLocalBounds().getCentre().toFloat();
        s.mouseDown(mouseAt(s, c, c, 1));
        s.mouseUp(mouseAt(s, c, c, 1));
        s.mouseDown(mouseAt(s, c, c, 2));
        s.mouseUp(mouseAt(s, c, c, 2));
        s.mouseDoubleClick(mouseAt(s, c, c, 2));
    }
    juce::Image snapshot() { return editor->createComponentSnapshot(editor->getLocalBounds()); }
};
} // namespace

// ---- keyboard ----------------------------------------------------------------------------------

TEST_F(ControlsFixture, KeyboardRangeFillsItsBoxAtEveryScale)
{
    auto& keys = editor->keyboard;
    const struct
    {
        int w, h;
    } sizes[]{{616, 484}, {840, 660}, {1000, 786}, {1120, 880}, {1400, 1100}, {1680, 1320}};
    for (const auto& size : sizes)
    {
        editor->setSize(size.w, size.h);
        const auto box = editor->getLocalArea(&keys, keys.getLocalBounds().toFloat());
        const auto last = editor->getLocalArea(&keys, keys.getRectangleForKey(96));
        const auto first = editor->getLocalArea(&keys, keys.getRectangleForKey(24));
        EXPECT_NEAR(last.getRight(), box.getRight(), 1.0f) << size.w << ": no strip right of C7";
        EXPECT_NEAR(first.getX(), box.getX(), 1.0f) << size.w;
        EXPECT_EQ(keys.getLowestVisibleKey(), 24) << size.w;
        for (int note = 24; note <= 96; ++note)
        {
            const auto r = keys.getRectangleForKey(note);
            EXPECT_TRUE(r.getX() >= -0.01f && r.getRight() <= (float) keys.getWidth() + 0.01f) << "note " << note;
            EXPECT_GT(editor->getLocalArea(&keys, r).getWidth(), 7.0f) << "note " << note << " wide enough to hit";
        }
    }
}

TEST_F(GuiFixture, FittedKeyboardFollowsItsRangeAndWidth)
{
    juce::MidiKeyboardState state;
    const struct
    {
        int low, high, width;
    } cases[]{{24, 96, 1072}, {36, 84, 500}, {24, 97, 640}, {21, 108, 300}, {48, 60, 1500}};
    for (const auto& c : cases)
    {
        FittedKeyboard keys{state, juce::MidiKeyboardComponent::horizontalKeyboard};
        keys.setAvailableRange(c.low, c.high);
        keys.setLowestVisibleKey(36);
        keys.setBounds(0, 0, c.width, 60);
        EXPECT_NEAR(keys.getRectangleForKey(c.high).getRight(), (float) c.width, 0.5f) << c.low << ".." << c.high;
        EXPECT_NEAR(keys.getRectangleForKey(c.low).getX(), 0.0f, 0.5f) << c.low << ".." << c.high;
        keys.setSize(c.width / 2, 60); // resizing refits
        EXPECT_NEAR(keys.getRectangleForKey(c.high).getRight(), (float) (c.width / 2), 0.5f) << c.low;
    }
}

} // namespace quorvel
