/*
 * Drives the editor's controls without a window, calling paint and mouse handlers directly and
 * then reading back pixels, parameter values and the calls a host would receive. Small helpers
 * paint a component into an image, average its brightness and build mouse events. One fixture only
 * starts JUCE, for tests that make their own components; the other adds a processor, an editor at
 * design size and a log of host notifications. No message loop runs, so tests call the editor's
 * timer callback themselves wherever a parameter change must first alter which controls are
 * enabled. Most checks are tables of cases, and each failure message names its case.
 */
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
// The solid fill stands in for the panel behind a control, so pixels the control leaves unpainted
// count as background rather than as transparent black.
juce::Image canvas(int width, int height, juce::Colour fill)
{
    juce::Image image{juce::Image::ARGB, width, height, true};
    image.clear(image.getBounds(), fill);
    return image;
}

// Mean of (r + g + b) / 3 over the pixels of an area that pass a mask.
double meanBrightness(
    const juce::Image& image, juce::Rectangle<int> area,
    const std::function<bool(int, int)>& mask = [](int, int) { return true; })
{
    double sum = 0.0;
    int count = 0;
    // Clipping keeps positions outside the image from being counted as black pixels, which would
    // pull the mean down.
    area = area.getIntersection(image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (mask(x, y))
            {
                const auto c = image.getPixelAt(x, y);
                sum += (c.getRed() + c.getGreen() + c.getBlue()) / 3.0;
                ++count;
            }
    // An area or mask that selects no pixel gives 0 instead of dividing by zero.
    return count > 0 ? sum / count : 0.0;
}

// Compares each channel on its own, so a large error in one cannot be hidden by the other two.
// Alpha is not compared.
bool near(juce::Colour a, juce::Colour b, int tolerance)
{
    return std::abs(a.getRed() - b.getRed()) <= tolerance && std::abs(a.getGreen() - b.getGreen()) <= tolerance &&
           std::abs(a.getBlue() - b.getBlue()) <= tolerance;
}

// Paints the component with its children, so a slider's value box is in the picture too. Passing
// false keeps the component's own alpha in effect, so dimming done through alpha would also show.
juce::Image paintOf(juce::Component& c, juce::Colour under = CavePalette::panel)
{
    auto image = canvas(c.getWidth(), c.getHeight(), under);
    juce::Graphics g{image};
    c.paintEntireComponent(g, false);
    return image;
}

// Both positions are relative to the component. The last argument tells JUCE whether the mouse has
// moved since the press, and is derived from the two points: equal points make a still click,
// different ones a drag. Event time and press time are the same instant.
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
    // No parameter has index -1, so nothing is logged until a test picks one. Tests assign a
    // catalogue row here, which relies on the processor registering its parameters in catalogue
    // order.
    int index = -1;
    std::vector<std::string> events;
    void audioProcessorParameterChanged(juce::AudioProcessor*, int i, float) override { note(i, "value"); }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int i) override { note(i, "begin"); }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int i) override { note(i, "end"); }
    // Drops notifications about other parameters, so a test can compare the whole list exactly,
    // order and repeats included.
    void note(int i, const char* what)
    {
        if (i == index)
            events.emplace_back(what);
    }
};

using Events = std::vector<std::string>;

// As a base class it is built before and destroyed after the members of derived fixtures, so JUCE
// is running for the whole life of any component or processor in them.
struct GuiFixture : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI gui;
};

struct ControlsFixture : GuiFixture
{
    // Declared before the editor, which holds on to it: members are destroyed in reverse order, so
    // the editor goes first.
    QuorvelProcessor processor;
    std::unique_ptr<QuorvelEditor> editor = std::make_unique<QuorvelEditor>(processor);
    HostLog host;

    void SetUp() override
    {
        editor->setSize(1120, 880);
        processor.addListener(&host);
    }
    // The log is the last member and so the first destroyed; it has to leave the processor's
    // listener list before that happens.
    void TearDown() override { processor.removeListener(&host); }

    float raw(int row)
    {
        // This value is in the parameter's own units, not the host's 0 to 1, so it compares
        // directly with catalogue minimum, maximum and default.
        return processor.parameters.getRawParameterValue(parameterCatalogue[(size_t) row].id)->load();
    }
    void set(int row, float value)
    {
        auto* p = processor.parameters.getParameter(parameterCatalogue[(size_t) row].id);
        // Takes a value in the parameter's units and converts it for the host call. Listeners hear
        // it like any other change, so a test that logs events clears the log after calling this.
        p->setValueNotifyingHost(p->convertTo0to1(value));
    }
    // Click, then click again at once: the framework sends the double-click after the second release.
    void doubleClick(juce::Slider& s)
    {
        // All five calls use the same point, so no step counts as a drag. The click count rises to
        // 2 on the second press.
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
        // From 55 % of the 1120 by 880 design size (616 / 1120) up to 150 % (1680 / 1120), with
        // one odd size, 1000 by 786, that gives no round percentage.
        int w, h;
    } sizes[]{{616, 484}, {840, 660}, {1000, 786}, {1120, 880}, {1400, 1100}, {1680, 1320}};
    for (const auto& size : sizes)
    {
        editor->setSize(size.w, size.h);
        // Key rectangles are in the keyboard's own units. Mapping them into the editor applies the
        // scaling, so the tolerances below are in window pixels.
        const auto box = editor->getLocalArea(&keys, keys.getLocalBounds().toFloat());
        const auto last = editor->getLocalArea(&keys, keys.getRectangleForKey(96));
        const auto first = editor->getLocalArea(&keys, keys.getRectangleForKey(24));
        EXPECT_NEAR(last.getRight(), box.getRight(), 1.0f) << size.w << ": no strip right of the last C";
        EXPECT_NEAR(first.getX(), box.getX(), 1.0f) << size.w;
        EXPECT_EQ(keys.getLowestVisibleKey(), 24) << size.w;
        // Covers black keys as well as white ones: each must lie wholly inside the keyboard and
        // stay wider than 7 window pixels, even at the smallest size.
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
        // Besides ranges from C to C, 24..97 ends on a black key, whose right edge must then meet
        // the border, and 21..108 starts on an A. The last case stretches a single octave over
        // 1500 pixels.
        int low, high, width;
    } cases[]{{24, 96, 1072}, {36, 84, 500}, {24, 97, 640}, {21, 108, 300}, {48, 60, 1500}};
    for (const auto& c : cases)
    {
        FittedKeyboard keys{state, juce::MidiKeyboardComponent::horizontalKeyboard};
        keys.setAvailableRange(c.low, c.high);
        // Asks for a first key that differs from the low end in four of the cases and coincides
        // with it in one. Fitting to the width must still put the range's lowest key at the left
        // edge.
        keys.setLowestVisibleKey(36);
        keys.setBounds(0, 0, c.width, 60);
        EXPECT_NEAR(keys.getRectangleForKey(c.high).getRight(), (float) c.width, 0.5f) << c.low << ".." << c.high;
        EXPECT_NEAR(keys.getRectangleForKey(c.low).getX(), 0.0f, 0.5f) << c.low << ".." << c.high;
        keys.setSize(c.width / 2, 60); // resizing refits
        EXPECT_NEAR(keys.getRectangleForKey(c.high).getRight(), (float) (c.width / 2), 0.5f) << c.low;
    }
}

// ---- disabled controls -------------------------------------------------------------------------

TEST_F(GuiFixture, DisabledControlsDrawDimmer)
{
    CaveLook look;
    juce::Component parent; // disabling the parent disables the child, as the editor's panels would
    parent.setLookAndFeel(&look);
    parent.setBounds(0, 0, 200, 100);

    ReadableSlider knob;
    knob.setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
    // An 84 by 18 box under a 96 by 62 knob leaves a face 44 high and puts the box at x = (96 -
    // 84) / 2 = 6, y = 44. The areas and the mask below depend on these numbers.
    knob.setTextBoxStyle(juce::Slider::TextBoxBelow, false, 84, 18);
    knob.setRange(0.0, 1.0);
    knob.setValue(0.8);
    knob.setBounds(0, 0, 96, 62);

    juce::Slider macro{juce::Slider::LinearHorizontal, juce::Slider::NoTextBox};
    macro.setColour(juce::Slider::thumbColourId, CavePalette::accent);
    macro.setColour(juce::Slider::trackColourId, CavePalette::accent.darker(0.5f));
    // The slider keeps JUCE's default range of 0 to 10, so 7 puts the thumb at 70 % and leaves
    // both filled and empty track to measure.
    macro.setValue(7.0);
    macro.setBounds(0, 0, 163, 36);

    juce::ComboBox box;
    box.addItemList({"Up", "Down"}, 1);
    box.setSelectedId(1);
    box.setBounds(0, 0, 98, 28);

    juce::TextButton button{"FAVOURITE"};
    button.setBounds(0, 0, 120, 30);

    // The knob face (arc ring, body, pointer) and its value box are measured apart.
    const auto knobFace = [](int x, int y) { return y < 44 && std::hypot(x - 48.0, y - 22.0) < 21.0; };
    // The button's area is inset by 7 at the sides and 2 at top and bottom (7 + 106 + 7 = 120),
    // which keeps its outline out of the mean so that the text has to dim by itself.
    const struct
    {
        const char* name;
        juce::Component* control;
        juce::Rectangle<int> area;
        std::function<bool(int, int)> mask;
    } cases[]{
        {"knob face", &knob, {0, 0, 96, 44}, knobFace},
        {"knob value text", &knob, {6, 44, 84, 18}, [](int, int) { return true; }},
        {"macro track and thumb", &macro, {0, 0, 163, 36}, [](int, int) { return true; }},
        {"box outline, arrow and text", &box, {0, 0, 98, 28}, [](int, int) { return true; }},
        {"button text", &button, {7, 2, 106, 26}, [](int, int) { return true; }},
    };
    for (const auto& c : cases)
    {
        // Being a child gives the control the parent's look and makes it follow the parent's
        // enabled state.
        parent.addAndMakeVisible(*c.control);
        const auto lit = meanBrightness(paintOf(*c.control), c.area, c.mask);
        c.control->setEnabled(false);
        const auto faded = meanBrightness(paintOf(*c.control), c.area, c.mask);
        // The control's own flag is set again before the parent is disabled, so the third picture
        // can only be dim because of the parent.
        c.control->setEnabled(true);
        parent.setEnabled(false);
        const auto viaParent = meanBrightness(paintOf(*c.control), c.area, c.mask);
        parent.setEnabled(true);
        parent.removeChildComponent(c.control);

        // Brightness runs from 0 to 255. Disabling must lower the mean by more than 4, and either
        // way of disabling must give the same picture to within half a level.
        EXPECT_LT(faded, lit - 4.0) << c.name;
        EXPECT_NEAR(viaParent, faded, 0.5) << c.name;
    }
    parent.setLookAndFeel(nullptr);
}

TEST_F(ControlsFixture, TheEditorsDisabledControlsAreTheDimmedOnes)
{
    // Each switch disables some controls of a page; the neighbours that stay enabled must look the same.
    const struct
    {
        // Calling disable with true puts the processor in the state that turns the dimmed rows
        // off, and with false undoes it. The unchanged rows catch a page that fades as a whole.
        EditorPage page;
        std::function<void(bool)> disable;
        std::vector<int> dimmed, unchanged;
    } cases[]{
        {EditorPage::Sound,
         [this](bool off) { set(param::filterEnvMode, off ? 0.0f : 1.0f); },
         {param::filterAttack, param::filterDecay, param::filterSustain, param::filterRelease},
         {param::glide, param::decay}},
        {EditorPage::ArpMotion,
         [this](bool off) { processor.melodySwitch().setOn(off); },
         {param::arpPattern, param::sequenceMode, param::arpLatch},
         {param::accent, param::arpGate, param::arp}},
    };
    for (const auto& c : cases)
    {
        editor->showPage(c.page);
        const auto render = [&](bool off)
        {
            c.disable(off);
            // The editor updates enabled states in its timer callback; without this call the
            // snapshot would still show the previous state.
            editor->timerCallback();
            return snapshot();
        };
        const auto enabled = render(false);
        const auto disabled = render(true);
        const auto areaOf = [&](int row) -> juce::Rectangle<int>
        {
            // A row has either a slider or a combo box, so an empty slider pointer means the combo
            // box is the one to measure.
            if (auto& s = editor->paramSliders[(size_t) row])
                return s->getBoundsInParent();
            return editor->paramCombos[(size_t) row]->getBoundsInParent();
        };
        for (const auto row : c.dimmed)
        {
            const auto id = parameterCatalogue[(size_t) row].id;
            EXPECT_LT(meanBrightness(disabled, areaOf(row)), meanBrightness(enabled, areaOf(row)) - 2.0) << id;
        }
        for (const auto row : c.unchanged)
            EXPECT_NEAR(meanBrightness(disabled, areaOf(row)), meanBrightness(enabled, areaOf(row)), 0.2)
                << parameterCatalogue[(size_t) row].id;
    }
}

// ---- bipolar arcs ------------------------------------------------------------------------------

TEST_F(GuiFixture, BipolarArcsGrowFromZero)
{
    // 66 × 66: arcs of radius 30 around (33, 33). Probes are fractions of the sweep from the start angle.
    const juce::Colour track{0xff344458};
    // Zero lies at (0 - min) / (max - min) of the sweep. For -1..3 that is 0.25, and a value of 2
    // lies at 0.75, so 0.3 to 0.7 are lit while 0.15 and 0.85 stay track. Probes keep clear of
    // both ends, where the edge is blended.
    const struct
    {
        double min, max, value;
        std::vector<float> lit, dark;
    } cases[]{
        {-1.0, 1.0, 0.0, {}, {0.05f, 0.3f, 0.45f, 0.55f, 0.7f, 0.95f}},
        {-1.0, 1.0, 0.5, {0.55f, 0.7f}, {0.05f, 0.3f, 0.45f, 0.85f}},
        {-1.0, 1.0, -0.5, {0.3f, 0.45f}, {0.15f, 0.55f, 0.7f, 0.95f}},
        {-48.0, 48.0, -48.0, {0.05f, 0.25f, 0.45f}, {0.55f, 0.95f}},
        {-48.0, 48.0, 48.0, {0.55f, 0.75f, 0.95f}, {0.05f, 0.45f}},
        {-1.0, 3.0, 0.0, {}, {0.1f, 0.3f, 0.5f, 0.9f}},
        {-1.0, 3.0, 2.0, {0.3f, 0.5f, 0.7f}, {0.15f, 0.85f}},
        {-1.0, 3.0, -1.0, {0.05f, 0.2f}, {0.3f, 0.5f}},
        {0.0, 1.0, 0.5, {0.05f, 0.45f}, {0.55f, 0.9f}}, // unipolar: from the start as before
        {0.0, 1.0, 0.0, {}, {0.05f, 0.5f}},
    };
    CaveLook look;
    for (const auto& c : cases)
    {
        juce::Slider slider{juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox};
        slider.setBounds(0, 0, 66, 66);
        slider.setRange(c.min, c.max);
        slider.setValue(c.value, juce::dontSendNotification);
        const auto rotary = slider.getRotaryParameters();
        auto image = canvas(66, 66, CavePalette::panel);
        {
            juce::Graphics g{image};
            // Called directly with the position as a proportion, as a slider would pass it: 0 in
            // -1..3 arrives as 0.25. The slider is passed too, since the proportion alone does not
            // tell where zero lies.
            look.drawRotarySlider(g, 0, 0, 66, 66, (float) slider.valueToProportionOfLength(c.value),
                                  rotary.startAngleRadians, rotary.endAngleRadians, slider);
        }
        const auto probe = [&](float fraction)
        {
            // JUCE measures rotary angles clockwise from the top, hence sine for x and minus
            // cosine for y. The radius of 30 must match the one the arc is drawn with, or the
            // probes miss the ring.
            const auto a = rotary.startAngleRadians + fraction * (rotary.endAngleRadians - rotary.startAngleRadians);
            return image.getPixelAt((int) std::floor(33.0f + 30.0f * std::sin(a)),
                                    (int) std::floor(33.0f - 30.0f * std::cos(a)));
        };
        const auto name = juce::String(c.min) + ".." + juce::String(c.max) + " at " + juce::String(c.value);
        for (const auto f : c.lit)
            EXPECT_TRUE(near(probe(f), CavePalette::accent, 12)) << name << " lit at " << f;
        for (const auto f : c.dark)
            EXPECT_TRUE(near(probe(f), track, 12)) << name << " track at " << f;
        // With nothing to light, a few probes could step over a stray dot at zero, so every pixel
        // is checked. The wider tolerance of 60 also catches accent blended into its surroundings.
        if (c.lit.empty())
        {
            int accentPixels = 0;
            for (int y = 0; y < 66; ++y)
                for (int x = 0; x < 66; ++x)
                    accentPixels += near(image.getPixelAt(x, y), CavePalette::accent, 60) ? 1 : 0;
            EXPECT_EQ(accentPixels, 0) << name;
        }
    }
}

// ---- double-click reset ------------------------------------------------------------------------

TEST_F(ControlsFixture, DoubleClickResetsEveryKnobInOneGesture)
{
    set(param::filterEnvMode, 1.0f); // ADSR: its four knobs are enabled
    // Applies the mode just set; until then the four envelope knobs may be disabled and would
    // ignore the clicks.
    editor->timerCallback();
    int checked = 0;
    for (int row = 0; row < numParameters; ++row)
    {
        // Rows without a slider are skipped, which is why the knobs are counted and the total
        // checked after the loop.
        auto& slider = editor->paramSliders[(size_t) row];
        if (!slider)
            continue;
        const auto& entry = parameterCatalogue[(size_t) row];
        const auto span = entry.max - entry.min;
        // Picks the end of the range farther from the default, so the reset has a visible distance
        // to cover. In 0..1 a default of 0.8 gives 0, and one of 0.2 or exactly 0.5 gives 1.
        const auto away = entry.defaultValue - entry.min > span / 2 ? entry.min : entry.max;
        set(row, away);
        // The slider must have followed the parameter first, or a reset that did nothing could
        // pass. The tolerance scales with the span because ranges differ widely in size.
        ASSERT_NEAR(slider->getValue(), away, 1e-4 * span) << entry.id;
        host.index = row;
        host.events.clear();

        doubleClick(*slider);
        // The exact list matters: the first click must add no empty gesture, and the reset must
        // reach the host as one value inside one begin and end.
        EXPECT_EQ(host.events, (Events{"begin", "value", "end"})) << entry.id;
        EXPECT_NEAR(raw(row), entry.defaultValue, 1e-4 * span) << entry.id;
        EXPECT_NEAR(slider->getValue(), entry.defaultValue, 1e-4 * span) << entry.id;
        ++checked;
    }
    EXPECT_EQ(checked, 62);
}

TEST_F(ControlsFixture, KnobPressesOtherThanADoubleClick)
{
    auto& knob = *editor->paramSliders[param::lfo1Filter];
    auto& macro = *editor->paramSliders[param::macroTone];
    const auto centre = [](juce::Slider& s) { return s.getLocalBounds().getCentre().toFloat(); };
    const juce::ModifierKeys left{juce::ModifierKeys::leftButtonModifier};
    // Each case gives the raw handler calls, the exact host events they should cause and whether
    // the value should end up different from its start.
    const struct
    {
        const char* name;
        juce::Slider* slider;
        int row;
        bool enabled;
        std::function<void(juce::Slider&)> press;
        Events expected;
        bool changes;
    } cases[]{
        {"still click",
         &knob,
         param::lfo1Filter,
         true,
         [&](juce::Slider& s)
         {
             s.mouseDown(mouseAt(s, centre(s), centre(s), 1));
             s.mouseUp(mouseAt(s, centre(s), centre(s), 1));
         },
         {},
         false},
        {"drag up",
         &knob,
         param::lfo1Filter,
         true,
         [&](juce::Slider& s)
         {
             const auto c = centre(s);
             s.mouseDown(mouseAt(s, c, c, 1));
             // Two moves give two values, both inside the single gesture.
             s.mouseDrag(mouseAt(s, c.translated(0, -20), c, 1));
             s.mouseDrag(mouseAt(s, c.translated(0, -40), c, 1));
             s.mouseUp(mouseAt(s, c.translated(0, -40), c, 1));
         },
         {"begin", "value", "value", "end"},
         true},
        {"macro drag",
         &macro,
         param::macroTone,
         true,
         [&](juce::Slider& s)
         {
             const auto c = centre(s);
             s.mouseDown(mouseAt(s, c, c, 1));
             s.mouseDrag(mouseAt(s, c.translated(30, 0), c, 1));
             s.mouseUp(mouseAt(s, c.translated(30, 0), c, 1));
         },
         {"begin", "value", "value", "end"},
         true}, // jumps to the press point, then follows
        {"macro still click",
         &macro,
         param::macroTone,
         true,
         [&](juce::Slider& s)
         {
             // Pressing 40 units right of the centre, away from the thumb at 0.5, shows that the
             // press alone does not move the value.
             const auto c = centre(s).translated(40, 0);
             s.mouseDown(mouseAt(s, c, c, 1));
             s.mouseUp(mouseAt(s, c, c, 1));
         },
         {},
         false},
        {"second press dragged",
         &knob,
         param::lfo1Filter,
         true,
         [&](juce::Slider& s)
         {
             const auto c = centre(s);
             s.mouseDown(mouseAt(s, c, c, 2));
             // The drag and the later double-click call must add nothing, so the four calls
             // together still make one gesture with one value.
             s.mouseDrag(mouseAt(s, c.translated(0, -40), c, 2)); // the reset holds until release
             s.mouseUp(mouseAt(s, c.translated(0, -40), c, 2));
             s.mouseDoubleClick(mouseAt(s, c, c, 2));
         },
         {"begin", "value", "end"},
         true},
        {"alt-click",
         &knob,
         param::lfo1Filter,
         true,
         [&](juce::Slider& s)
         {
             // A single click with Alt held resets like a double-click, with the same three
             // events.
             const auto alt = left.withFlags(juce::ModifierKeys::altModifier);
             s.mouseDown(mouseAt(s, centre(s), centre(s), 1, alt));
             s.mouseUp(mouseAt(s, centre(s), centre(s), 1, alt));
         },
         {"begin", "value", "end"},
         true},
        {"disabled",
         &knob,
         param::lfo1Filter,
         false,
         [&](juce::Slider& s)
         {
             const auto c = centre(s);
             // The handlers are called directly here, so the slider itself has to ignore them
             // while disabled, without even opening a gesture.
             s.mouseDown(mouseAt(s, c, c, 2));
             s.mouseDrag(mouseAt(s, c.translated(0, -40), c, 2));
             s.mouseUp(mouseAt(s, c, c, 2));
             s.mouseDoubleClick(mouseAt(s, c, c, 2));
         },
         {},
         false},
    };
    for (const auto& c : cases)
    {
        set(c.row, 0.5f);
        c.slider->setEnabled(c.enabled);
        host.index = c.row;
        // Clearing comes after the value is set to 0.5, so that notification is not counted as
        // part of the press.
        host.events.clear();
        c.press(*c.slider);
        EXPECT_EQ(host.events, c.expected) << c.name;
        // The exact comparison works because 0.5 is stored without rounding. In the reset cases it
        // also relies on the parameter's default not being 0.5.
        EXPECT_EQ(raw(c.row) != 0.5f, c.changes) << c.name << " left " << raw(c.row);
        // The cases share two sliders, so a disabled one is enabled again before the next case
        // uses it.
        c.slider->setEnabled(true);
    }
}

} // namespace quorvel
