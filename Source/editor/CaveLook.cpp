/*
 * Paints the editor's buttons, combo boxes, labels and sliders in its dark palette, leaving the
 * rest to the framework's look. The constructor registers colours for widgets that look them up by
 * id, while the draw methods here mostly take theirs straight from CavePalette or from literals. A
 * recoloured widget may therefore need a change in both places. Slider value boxes are named when
 * they are created, and drawLabel uses that name to pick its own drawing.
 */
#include "CaveLook.h"

#include "ModulationMarkers.h"

#include <cmath>

namespace quorvel
{
namespace
{
// Links createSliderTextBox, which sets this name, to drawLabel, which tests for it.
const juce::String valueBoxName{"ParameterValue"};

juce::Font boldFont() { return juce::Font(14.0f, juce::Font::bold); }

// A disabled control keeps its shapes but fades, as a disabled button's text does.
constexpr float disabledAlpha = 0.4f;
// Multiplies the alpha the colour already has, so a translucent colour stays in proportion. A
// control also counts as disabled when a parent is.
juce::Colour faded(juce::Colour colour, const juce::Component& control)
{
    return control.isEnabled() ? colour : colour.withMultipliedAlpha(disabledAlpha);
}

// Rounded shapes are drawn half a unit in so the 1-unit outline lands on pixels.
juce::Rectangle<float> insetHalf(juce::Rectangle<int> bounds)
{
    // A 100 by 30 box at the origin becomes 0.5, 0.5, 99 by 29, so the outline covers exactly the
    // outermost pixels. The clamp keeps an empty box from getting a negative size.
    return {(float) bounds.getX() + 0.5f, (float) bounds.getY() + 0.5f, (float) juce::jmax(bounds.getWidth() - 1, 0),
            (float) juce::jmax(bounds.getHeight() - 1, 0)};
}
} // namespace

CaveLook::CaveLook()
{
    setColour(juce::Slider::textBoxTextColourId, CavePalette::text);
    // Zero alpha, so no outline is visible.
    setColour(juce::Slider::textBoxOutlineColourId, juce::Colour(0x00000000));
    setColour(juce::Slider::textBoxBackgroundColourId, CavePalette::background);
    setColour(juce::ComboBox::backgroundColourId, CavePalette::background);
    setColour(juce::ComboBox::textColourId, CavePalette::text);
    setColour(juce::ComboBox::outlineColourId, juce::Colour(0xff35434c));
    setColour(juce::PopupMenu::backgroundColourId, CavePalette::panel);
    setColour(juce::PopupMenu::highlightedBackgroundColourId, juce::Colour(0xff31554e));
    setColour(juce::TextEditor::backgroundColourId, juce::Colour(0xff101925));
    setColour(juce::TextEditor::textColourId, CavePalette::text);
    setColour(juce::TextEditor::outlineColourId, juce::Colour(0xff304154));
    setColour(juce::TextEditor::focusedOutlineColourId, CavePalette::accent);
    setColour(juce::TextEditor::highlightColourId, CavePalette::accent.withAlpha(0.25f));
    setColour(juce::TooltipWindow::backgroundColourId, CavePalette::panel);
    setColour(juce::TooltipWindow::textColourId, CavePalette::text);
    setColour(juce::TextButton::buttonColourId, CavePalette::panel);
    setColour(juce::TextButton::textColourOffId, CavePalette::accent);
}

bool CaveLook::isLit(const juce::Button& button)
{
    if (button.getToggleState())
        return true;
    // The two action buttons stay lit so the next step is obvious.
    const auto text = button.getButtonText();
    // Matched on the exact caption: renaming or translating either button means changing it here
    // too. A toggled button has already returned true, even when disabled.
    return button.isEnabled() && (text == "GENERATE" || text == "LOAD PRESET");
}

void CaveLook::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour&, bool highlighted,
                                    bool down)
{
    // drawButtonText asks isLit as well, so that dark text always lands on the accent face and
    // light text on the dark one. The colour passed in is not used.
    const auto lit = isLit(button);
    juce::Colour face;
    // Pressed wins over hovered when both are set.
    if (lit)
        face = down ? CavePalette::accent.darker(0.15f)
                    : (highlighted ? CavePalette::accent.brighter(0.1f) : CavePalette::accent);
    else
        face = juce::Colour(down ? 0xff354358 : (highlighted ? 0xff293b50 : 0xff1b2939));

    const auto r = insetHalf(button.getLocalBounds());
    g.setColour(face);
    g.fillRoundedRectangle(r, 6.0f);

    // An unlit button shows keyboard focus by its outline alone; a lit one has the accent outline
    // anyway.
    const auto outlined = lit || button.hasKeyboardFocus(true);
    g.setColour(outlined ? CavePalette::accent : juce::Colour(0xff35495e));
    g.drawRoundedRectangle(r, 6.0f, 1.0f);
}

void CaveLook::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const auto colour = isLit(button) ? CavePalette::background : CavePalette::text;
    g.setColour(colour.withAlpha(button.isEnabled() ? 1.0f : 0.4f));
    g.setFont(boldFont());
    const auto area = button.getLocalBounds().reduced(7, 2);
    g.drawFittedText(button.getButtonText(), area, juce::Justification::centred, 1);
}

void CaveLook::drawComboBox(juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox& box)
{
    const juce::Rectangle<float> r{0.5f, 0.5f, (float) (width - 1), (float) (height - 1)};
    g.setColour(juce::Colour(0xff101925));
    g.fillRoundedRectangle(r, 5.0f);

    juce::Colour outline{0xff35495e};
    // Focus wins over hover, so the focused box stays recognisable under the pointer.
    if (box.hasKeyboardFocus(true))
        outline = CavePalette::accent;
    else if (box.isMouseOverOrDragging())
        outline = juce::Colour(0xff65839d);
    g.setColour(faded(outline, box));
    g.drawRoundedRectangle(r, 5.0f, 1.0f);

    // The arrow is centred 17 units from the right edge: a box 100 by 30 gets points (79, 13),
    // (83, 17) and (87, 13).
    const auto c = (float) width - 17.0f;
    const auto d = (float) height / 2.0f;
    juce::Path arrow;
    arrow.startNewSubPath(c - 4.0f, d - 2.0f);
    arrow.lineTo(c, d + 2.0f);
    arrow.lineTo(c + 4.0f, d - 2.0f);
    g.setColour(faded(CavePalette::muted, box));
    g.strokePath(arrow, juce::PathStrokeType(1.6f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

void CaveLook::drawLabel(juce::Graphics& g, juce::Label& label)
{
    // Either sign is enough, the name or a slider as parent. The cast gives null for a label with
    // no parent, so such a label is judged by its name.
    if (label.getName() != valueBoxName && dynamic_cast<juce::Slider*>(label.getParentComponent()) == nullptr)
    {
        juce::LookAndFeel_V2::drawLabel(g, label);
        return;
    }

    g.setColour(juce::Colour(0xff101925));
    g.fillRoundedRectangle(label.getLocalBounds().toFloat(), 4.0f);
    if (label.isBeingEdited())
        return; // the open text editor draws the text

    g.setColour(faded(CavePalette::text, label));
    g.setFont(boldFont());
    g.drawFittedText(label.getText(), label.getLocalBounds().reduced(3, 0), juce::Justification::centred, 1);
}

void CaveLook::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float position,
                                float startAngle, float endAngle, juce::Slider& slider)
{
    // Three units are kept free on each side, room for the half of the arc's stroke that falls
    // outside r. A 60 by 70 area gives r = 27 and a centre 30, 35 from its corner.
    const auto w = (float) juce::jmax(width - 6, 0);
    const auto h = (float) juce::jmax(height - 6, 0);
    const auto r = juce::jmin(w, h) / 2.0f;
    const auto cx = (float) x + 3.0f + w / 2.0f;
    const auto cy = (float) y + 3.0f + h / 2.0f;
    // The position is a proportion from 0 to 1, so 0.5 points midway between the two end angles.
    const auto a = startAngle + position * (endAngle - startAngle);
    const juce::PathStrokeType arcStroke{3.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt};

    juce::Path track;
    track.addCentredArc(cx, cy, r, r, 0.0f, startAngle, endAngle, true);
    g.setColour(faded(juce::Colour(0xff344458), slider));
    g.strokePath(track, arcStroke);

    // A range through zero is bipolar: its arc grows from the zero position, so 0 shows as off.
    auto from = startAngle;
    // For a linear range of -12 to 12, zero has proportion 0.5 and the arc starts midway; at
    // position 0.25 it runs back from there. Asking the slider for the proportion also keeps this
    // right for a skewed range.
    if (slider.getMinimum() < 0.0 && slider.getMaximum() > 0.0)
        from = startAngle + (float) slider.valueToProportionOfLength(0.0) * (endAngle - startAngle);
    // Position and zero point are worked out separately and may differ by rounding, so a tiny
    // difference counts as no arc.
    if (std::abs(a - from) > 1.0e-4f)
    {
        juce::Path value;
        value.addCentredArc(cx, cy, r, r, 0.0f, from, a, true);
        const auto lit = slider.isMouseOverOrDragging() ? CavePalette::accent.brighter(0.2f) : CavePalette::accent;
        g.setColour(faded(lit, slider));
        g.strokePath(value, arcStroke);
    }

    // The body stops 4 units inside r and the arc's stroke reaches 1.5 inwards, which leaves a 2.5
    // unit ring between them.
    const juce::Rectangle<float> body{cx - r + 4.0f, cy - r + 4.0f, 2.0f * (r - 4.0f), 2.0f * (r - 4.0f)};
    g.setGradientFill(juce::ColourGradient(faded(juce::Colour(0xff3c4b5f), slider), cx - r, cy - r,
                                           faded(juce::Colour(0xff111925), slider), cx + r, cy + r, false));
    g.fillEllipse(body);
    g.setColour(faded(juce::Colour(0xff62758b), slider));
    g.drawEllipse(body, 0.8f);

    // Rotary angles run clockwise from twelve o'clock.
    const auto dx = std::sin(a) * r;
    const auto dy = -std::cos(a) * r;
    g.setColour(faded(CavePalette::text, slider));
    g.drawLine(cx + dx * 0.35f, cy + dy * 0.35f, cx + dx * 0.7f, cy + dy * 0.7f, 2.0f);

    // Drawn last so that it lies over the body and pointer. A plain slider fails the cast and gets
    // no marker.
    if (const auto* marked = dynamic_cast<const MarkedKnob*>(&slider); marked != nullptr && marked->marker.shown())
        drawKnobMarker(g, marked->marker, cx, cy, r, startAngle, endAngle, a);
}

void CaveLook::drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height, float position,
                                float minPosition, float maxPosition, juce::Slider::SliderStyle style,
                                juce::Slider& slider)
{
    if (slider.isEnabled())
    {
        juce::LookAndFeel_V4::drawLinearSlider(g, x, y, width, height, position, minPosition, maxPosition, style,
                                               slider);
        return;
    }
    // The framework draws track and thumb; fade them as one layer.
    g.beginTransparencyLayer(disabledAlpha);
    juce::LookAndFeel_V4::drawLinearSlider(g, x, y, width, height, position, minPosition, maxPosition, style, slider);
    g.endTransparencyLayer();
}

juce::Label* CaveLook::createSliderTextBox(juce::Slider& slider)
{
    auto* label = juce::LookAndFeel_V4::createSliderTextBox(slider);
    // Without the name, drawLabel would know this box only by its parent. The slider takes
    // ownership of the returned label.
    label->setName(valueBoxName);
    label->setFont(boldFont());
    label->setColour(juce::Label::textColourId, CavePalette::text);
    label->setColour(juce::Label::outlineColourId, juce::Colour(0x00000000));
    return label;
}

} // namespace quorvel
