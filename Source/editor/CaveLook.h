#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace quorvel
{
// The editor's named colours.
struct CavePalette
{
    static inline const juce::Colour text{0xffedf3fa};
    static inline const juce::Colour background{0xff0c111b};
    static inline const juce::Colour muted{0xffa0b3c8};
    static inline const juce::Colour accent{0xffb9ee72};
    static inline const juce::Colour panel{0xff182230};
    // Modulation sources as the knobs show them, one colour per family.
    static inline const juce::Colour lfo1Accent{0xff6ed7ee};
    static inline const juce::Colour lfo2Accent{0xffc296f3};
    static inline const juce::Colour macroAccent{0xfff5b14c};
    static inline const juce::Colour envelopeAccent{0xffef6f8e};
};

// Dark navy surface, near-white text, lime accent. Installed once on the
// editor; every child inherits it.
class CaveLook : public juce::LookAndFeel_V4
{
  public:
    CaveLook();

    // Lit: toggled on, or one of the two always-lit action buttons while enabled.
    static bool isLit(const juce::Button& button);

    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour, bool highlighted,
                              bool down) override;
    void drawButtonText(juce::Graphics&, juce::TextButton&, bool highlighted, bool down) override;
    void drawComboBox(juce::Graphics&, int width, int height, bool buttonDown, int buttonX, int buttonY, int buttonW,
                      int buttonH, juce::ComboBox&) override;
    void drawLabel(juce::Graphics&, juce::Label&) override;
    void drawRotarySlider(juce::Graphics&, int x, int y, int width, int height, float position, float startAngle,
                          float endAngle, juce::Slider&) override;
    void drawLinearSlider(juce::Graphics&, int x, int y, int width, int height, float position, float minPosition,
                          float maxPosition, juce::Slider::SliderStyle, juce::Slider&) override;
    juce::Label* createSliderTextBox(juce::Slider&) override;
};

} // namespace quorvel
