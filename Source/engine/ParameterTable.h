#pragma once

// The parameter list as plain data: the engine and the effects read it, so it
// stays free of the plug-in framework.

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <string_view>

// Every parameter once. A row: its name (the host id, the param::Index and the
// EngineSettings field), its place in the host's order, the state schema
// version that introduced it, how EngineSettings holds it (EngineSettings.h),
// then the host name, min, max, default and skew in the parameter's own units,
// the decimals a float's value text shows (0, 2 or 3; a choice carries 2,
// unused) and its "|"-separated choices (empty for a float; a choice stores
// its index, with min 0 and max = choices - 1).
//
// Rows stand in EngineSettings' field order, which is also the storage order
// of a factory sound. The host order is the place column: saved sessions
// depend on it, so a new row takes the next place, in a schema version no
// older than any before it.
#define QUORVEL_PARAMETERS(X)                                                                                          \
    X(morph, 0, 1, Float, "Wave morph", 0.0f, 1.0f, 0.15f, 1.0f, 2, "")                                                \
    X(mix, 1, 1, Float, "Osc balance", 0.0f, 1.0f, 0.35f, 1.0f, 2, "")                                                 \
    X(detune, 2, 1, Float, "Detune", 0.0f, 1.0f, 0.12f, 1.0f, 2, "")                                                   \
    X(sub, 3, 1, Float, "Sub", 0.0f, 1.0f, 0.2f, 1.0f, 2, "")                                                          \
    X(noise, 4, 1, Float, "Noise", 0.0f, 0.5f, 0.0f, 1.0f, 2, "")                                                      \
    X(cutoff, 5, 1, Float, "Cutoff Hz", 25.0f, 18000.0f, 1800.0f, 0.3f, 0, "")                                         \
    X(resonance, 6, 1, Float, "Resonance", 0.0f, 0.95f, 0.25f, 1.0f, 2, "")                                            \
    X(filterEnv, 7, 1, Float, "Env octaves", -5.0f, 5.0f, 2.0f, 1.0f, 2, "")                                           \
    X(attack, 8, 1, Float, "Attack s", 0.001f, 4.0f, 0.005f, 0.3f, 3, "")                                              \
    X(decay, 9, 1, Float, "Decay s", 0.01f, 4.0f, 0.18f, 0.4f, 3, "")                                                  \
    X(sustain, 10, 1, Float, "Sustain", 0.0f, 1.0f, 0.5f, 1.0f, 2, "")                                                 \
    X(release, 11, 1, Float, "Release s", 0.01f, 6.0f, 0.12f, 0.35f, 3, "")                                            \
    X(lfoRate, 12, 1, Float, "LFO rate", 0.0f, 4.0f, 2.0f, 1.0f, 2, "")                                                \
    X(lfoDepth, 13, 1, Float, "LFO depth", 0.0f, 1.0f, 0.15f, 1.0f, 2, "")                                             \
    X(drive, 14, 1, Float, "Drive", 0.0f, 1.0f, 0.1f, 1.0f, 2, "")                                                     \
    X(delay, 15, 1, Float, "Dotted delay", 0.0f, 0.65f, 0.15f, 1.0f, 2, "")                                            \
    X(space, 16, 1, Float, "Cave space", 0.0f, 0.65f, 0.1f, 1.0f, 2, "")                                               \
    X(gain, 17, 1, Float, "Output", 0.0f, 1.0f, 0.65f, 1.0f, 2, "")                                                    \
    X(arpGate, 18, 1, Float, "Gate", 0.1f, 0.95f, 0.65f, 1.0f, 2, "")                                                  \
    X(osc2, 19, 1, Choice, "Osc 2", 0.0f, 3.0f, 0.0f, 1.0f, 2, "Dual|Octave|Fifth|FM")                                 \
    X(unison, 20, 1, UnisonCount, "Unison", 0.0f, 1.0f, 0.0f, 1.0f, 2, "Single|Triple")                                \
    X(lfoShape, 21, 1, Choice, "LFO shape", 0.0f, 2.0f, 0.0f, 1.0f, 2, "Sine|Triangle|S & H")                          \
    X(lfoSync, 22, 1, Choice, "LFO clock", 0.0f, 1.0f, 1.0f, 1.0f, 2, "Free Hz|Host sync")                             \
    X(arp, 23, 1, Choice, "Arp mode", 0.0f, 2.0f, 0.0f, 1.0f, 2, "Off|Up|Up / Down")                                   \
    X(arpRate, 24, 1, Choice, "Arp rate", 0.0f, 3.0f, 2.0f, 1.0f, 2, "1/8|1/16|1/16 T|1/32")                           \
    X(arpOctaves, 25, 1, OctaveCount, "Octaves", 0.0f, 2.0f, 0.0f, 1.0f, 2, "1|2|3")                                   \
    X(pitchEnv, 26, 2, Float, "Zap semitones", -48.0f, 48.0f, 0.0f, 1.0f, 2, "")                                       \
    X(pitchDecay, 27, 2, Float, "Zap decay s", 0.01f, 1.0f, 0.1f, 0.4f, 3, "")                                         \
    X(lfo2Rate, 29, 2, Float, "LFO 2 Hz", 0.05f, 20.0f, 1.0f, 0.4f, 2, "")                                             \
    X(lfo2Depth, 30, 2, Float, "LFO 2 depth", 0.0f, 1.0f, 0.0f, 1.0f, 2, "")                                           \
    X(glide, 32, 2, Float, "Slide s", 0.0f, 0.3f, 0.0f, 0.5f, 3, "")                                                   \
    X(accent, 33, 2, Float, "Accent", 0.0f, 1.0f, 0.0f, 1.0f, 2, "")                                                   \
    X(comb, 36, 2, Float, "Comb color", 0.0f, 0.7f, 0.0f, 1.0f, 2, "")                                                 \
    X(chorus, 37, 2, Float, "Stereo chorus", 0.0f, 0.7f, 0.0f, 1.0f, 2, "")                                            \
    X(delayFeedback, 38, 2, Float, "Echo feedback", 0.05f, 0.7f, 0.38f, 1.0f, 2, "")                                   \
    X(lfoTarget, 28, 2, Choice, "LFO 1 target", 0.0f, 5.0f, 0.0f, 1.0f, 2, "Filter|Pitch|Morph|Amplitude|Pan|FM")      \
    X(lfo2Target, 31, 2, Choice, "LFO 2 target", 0.0f, 5.0f, 4.0f, 1.0f, 2, "Filter|Pitch|Morph|Amplitude|Pan|FM")     \
    X(arpPattern, 34, 2, Choice, "Sequence", 0.0f, 7.0f, 0.0f, 1.0f, 2,                                                \
      "Acid Coil|Goa Minor|Forest Gaps|Lotus Rise|Rubber Steps|Eastern Spiral|Triplet Pulse|Night Circuit")            \
    X(filterMode, 35, 2, Choice, "Legacy filter", 0.0f, 2.0f, 0.0f, 1.0f, 2, "LP 12|Acid 24|Bandpass")                 \
    X(lfo2Shape, 39, 2, Choice, "LFO 2 shape", 0.0f, 2.0f, 0.0f, 1.0f, 2, "Sine|Triangle|S & H")                       \
    X(sequenceMode, 40, 2, Choice, "Seq engine", 0.0f, 2.0f, 0.0f, 1.0f, 2, "Off|Acid|Melody")                         \
    X(filterSelect, 41, 3, Choice, "Filter", 0.0f, 6.0f, 0.0f, 1.0f, 2, "Legacy|LP 12|LP 24|HP 12|HP 24|BP 12|BP 24")  \
    X(lfo2Sync, 43, 3, Choice, "LFO 2 clock", 0.0f, 1.0f, 0.0f, 1.0f, 2, "Free Hz|Host sync")                          \
    X(lfo2SyncRate, 44, 3, Choice, "LFO 2 division", 0.0f, 4.0f, 2.0f, 1.0f, 2,                                        \
      "4 beats|2 beats|1 beat|1/2 beat|1/4 beat")                                                                      \
    X(stereoWidth, 42, 3, Float, "Stereo width", 0.0f, 1.5f, 1.0f, 1.0f, 2, "")                                        \
    X(macroTone, 45, 4, Float, "TONE", 0.0f, 1.0f, 0.0f, 1.0f, 2, "")                                                  \
    X(macroMotion, 46, 4, Float, "MOTION", 0.0f, 1.0f, 0.0f, 1.0f, 2, "")                                              \
    X(macroSpace, 47, 4, Float, "SPACE", 0.0f, 1.0f, 0.0f, 1.0f, 2, "")                                                \
    X(macroBite, 48, 4, Float, "BITE", 0.0f, 1.0f, 0.0f, 1.0f, 2, "")                                                  \
    X(wavePosition, 50, 4, Float, "WT position", 0.0f, 1.0f, 0.0f, 1.0f, 2, "")                                        \
    X(waveBank, 49, 4, Choice, "Wave bank", 0.0f, 1.0f, 0.0f, 1.0f, 2, "Classic|Spectral")                             \
    X(waveSet, 51, 5, Choice, "WT family", 0.0f, 3.0f, 0.0f, 1.0f, 2, "Original|Digital|Vocal|Hollow")                 \
    X(filterEnvMode, 52, 5, Choice, "Filter envelope", 0.0f, 1.0f, 0.0f, 1.0f, 2, "Legacy decay|ADSR")                 \
    X(arpLatch, 57, 5, Choice, "Arp latch", 0.0f, 1.0f, 0.0f, 1.0f, 2, "Off|On")                                       \
    X(driveMode, 58, 5, Choice, "Drive shape", 0.0f, 2.0f, 0.0f, 1.0f, 2, "Soft|Hard|Fold")                            \
    X(delaySync, 59, 5, Choice, "Delay clock", 0.0f, 1.0f, 1.0f, 1.0f, 2, "Free ms|Host sync")                         \
    X(delayDivision, 60, 5, Choice, "Delay division", 0.0f, 5.0f, 0.0f, 1.0f, 2,                                       \
      "1/8 dotted|1/4|1/8|1/16|1/8 triplet|1/2")                                                                       \
    X(roomMode, 67, 5, Choice, "Room algorithm", 0.0f, 1.0f, 0.0f, 1.0f, 2, "Cave|Diffuse")                            \
    X(filterAttack, 53, 5, Float, "Filter attack s", 0.001f, 4.0f, 0.005f, 0.3f, 3, "")                                \
    X(filterDecay, 54, 5, Float, "Filter decay s", 0.01f, 4.0f, 0.18f, 0.4f, 3, "")                                    \
    X(filterSustain, 55, 5, Float, "Filter sustain", 0.0f, 1.0f, 0.0f, 1.0f, 2, "")                                    \
    X(filterRelease, 56, 5, Float, "Filter release s", 0.01f, 6.0f, 0.12f, 0.35f, 3, "")                               \
    X(delayMs, 61, 5, Float, "Delay ms", 10.0f, 1900.0f, 375.0f, 0.4f, 0, "")                                          \
    X(delayDamp, 62, 5, Float, "Echo damping", 0.0f, 0.95f, 0.0f, 1.0f, 2, "")                                         \
    X(chorusRate, 63, 5, Float, "Chorus Hz", 0.05f, 5.0f, 0.23f, 0.4f, 2, "")                                          \
    X(chorusDepth, 64, 5, Float, "Chorus depth", 0.0f, 2.0f, 1.0f, 1.0f, 2, "")                                        \
    X(roomDecay, 65, 5, Float, "Room feedback", 0.1f, 0.9f, 0.62f, 1.0f, 2, "")                                        \
    X(roomDamp, 66, 5, Float, "Room damping", 0.0f, 0.95f, 0.0f, 1.0f, 2, "")                                          \
    X(roomSize, 68, 5, Float, "Room size", 0.25f, 2.0f, 1.0f, 1.0f, 2, "")                                             \
    X(phaserMix, 69, 5, Float, "Phaser mix", 0.0f, 0.7f, 0.0f, 1.0f, 2, "")                                            \
    X(phaserRate, 70, 5, Float, "Phaser Hz", 0.05f, 5.0f, 0.35f, 0.4f, 2, "")                                          \
    X(phaserDepth, 71, 5, Float, "Phaser depth", 0.0f, 1.0f, 0.6f, 1.0f, 2, "")                                        \
    X(fxLowCut, 72, 5, Float, "Output low cut", 20.0f, 1000.0f, 20.0f, 0.4f, 0, "")                                    \
    X(fxHighCut, 73, 5, Float, "Output high cut", 1000.0f, 20000.0f, 20000.0f, 0.4f, 0, "")                            \
    X(lfo1Filter, 74, 5, Float, "L1 > Filter", -1.0f, 1.0f, 0.0f, 1.0f, 2, "")                                         \
    X(lfo1Pitch, 75, 5, Float, "L1 > Pitch", -1.0f, 1.0f, 0.0f, 1.0f, 2, "")                                           \
    X(lfo1Morph, 76, 5, Float, "L1 > Wave", -1.0f, 1.0f, 0.0f, 1.0f, 2, "")                                            \
    X(lfo1Amp, 77, 5, Float, "L1 > Amp", -1.0f, 1.0f, 0.0f, 1.0f, 2, "")                                               \
    X(lfo1Pan, 78, 5, Float, "L1 > Pan", -1.0f, 1.0f, 0.0f, 1.0f, 2, "")                                               \
    X(lfo1FM, 79, 5, Float, "L1 > FM", -1.0f, 1.0f, 0.0f, 1.0f, 2, "")                                                 \
    X(lfo2Filter, 80, 5, Float, "L2 > Filter", -1.0f, 1.0f, 0.0f, 1.0f, 2, "")                                         \
    X(lfo2Pitch, 81, 5, Float, "L2 > Pitch", -1.0f, 1.0f, 0.0f, 1.0f, 2, "")                                           \
    X(lfo2Morph, 82, 5, Float, "L2 > Wave", -1.0f, 1.0f, 0.0f, 1.0f, 2, "")                                            \
    X(lfo2Amp, 83, 5, Float, "L2 > Amp", -1.0f, 1.0f, 0.0f, 1.0f, 2, "")                                               \
    X(lfo2Pan, 84, 5, Float, "L2 > Pan", -1.0f, 1.0f, 0.0f, 1.0f, 2, "")                                               \
    X(lfo2FM, 85, 5, Float, "L2 > FM", -1.0f, 1.0f, 0.0f, 1.0f, 2, "")

// The code's names for each choice row's values, in the row's label order: the
// row, the enum it is held as, then one identifier per label. A row whose
// values mean what another row's do shares that row's enum through SAME
// (after the row that names them). The engine's numbers for the Single and
// Triple unison are copy counts, so only host-facing code uses Unison; the
// arp's octave count needs no names.
#define QUORVEL_CHOICE_NAMES(X, SAME)                                                                                  \
    X(osc2, Osc2Mode, Dual, Octave, Fifth, FM)                                                                         \
    X(unison, Unison, Single, Triple)                                                                                  \
    X(lfoShape, LfoShape, Sine, Triangle, SampleHold)                                                                  \
    X(lfoSync, LfoClock, Free, HostSync)                                                                               \
    X(arp, ArpMode, Off, Up, UpDown)                                                                                   \
    X(arpRate, ArpRate, Eighth, Sixteenth, SixteenthTriplet, ThirtySecond)                                             \
    X(lfoTarget, LfoTarget, Filter, Pitch, Morph, Amplitude, Pan, FM)                                                  \
    SAME(lfo2Target, LfoTarget)                                                                                        \
    X(arpPattern, SequencePattern, AcidCoil, GoaMinor, ForestGaps, LotusRise, RubberSteps, EasternSpiral,              \
      TripletPulse, NightCircuit)                                                                                      \
    X(filterMode, LegacyFilter, LP12, Acid24, Bandpass)                                                                \
    SAME(lfo2Shape, LfoShape)                                                                                          \
    X(sequenceMode, SequenceMode, Off, Acid, Melody)                                                                   \
    X(filterSelect, FilterType, Legacy, LP12, LP24, HP12, HP24, BP12, BP24)                                            \
    SAME(lfo2Sync, LfoClock)                                                                                           \
    X(lfo2SyncRate, LfoDivision, FourBeats, TwoBeats, OneBeat, HalfBeat, QuarterBeat)                                  \
    X(waveBank, WaveBank, Classic, Spectral)                                                                           \
    X(waveSet, WaveFamily, Original, Digital, Vocal, Hollow)                                                           \
    X(filterEnvMode, FilterEnvelopeMode, LegacyDecay, Adsr)                                                            \
    X(arpLatch, ArpLatch, Off, On)                                                                                     \
    X(driveMode, DriveShape, Soft, Hard, Fold)                                                                         \
    X(delaySync, DelayClock, Free, HostSync)                                                                           \
    X(delayDivision, DelayDivision, DottedEighth, Quarter, Eighth, Sixteenth, EighthTriplet, Half)                     \
    X(roomMode, RoomMode, Cave, Diffuse)

namespace quorvel
{
// One row of the host parameter list, as the X-list above holds it.
struct ParameterRow
{
    // The X-list name turned into text, so renaming a row changes this id and its param::Index
    // enumerator together. Null means that no row was written to this place.
    const char* id;
    const char* name;
    float min;
    // For a choice this has to be kept in step with the choices text by hand: osc2 lists four
    // entries and so has a max of 3. Adding a fifth means raising it to 4.
    float max;
    // For a choice this is an index held as a float. The 1.0 of lfoSync picks the second entry of
    // "Free Hz|Host sync", which is Host sync.
    float defaultValue;
    float skew;
    int decimals; // shown in a float's value text
    // Values refer to entries by position, so a new entry belongs at the end. Putting one in front
    // of "Fifth" in osc2 would move it from index 2 to 3 and change what a stored 2 selects.
    const char* choices;
    int since; // state schema version that introduced the row

    // Decided by the text because the row does not keep the kind column. Unison and Octaves
    // therefore count as choices too, although their kinds are UnisonCount and OctaveCount. The
    // row must be filled, since a value-initialised one has a null choices pointer.
    constexpr bool isChoice() const noexcept { return choices[0] != '\0'; }
};

// Takes any number of columns and leaves one term of a sum, so adding a column to the list needs
// no change here.
#define QUORVEL_COUNT_PARAMETER(...) +1
// Expands to 0 +1 +1 and so on, one term for each row, which comes to 86. It has to be a constant
// expression because it sizes both the catalogue and the snapshot.
inline constexpr int numParameters = 0 QUORVEL_PARAMETERS(QUORVEL_COUNT_PARAMETER);
#undef QUORVEL_COUNT_PARAMETER

// Catalogue positions by id: the host's parameter order and the index order of
// ParameterSnapshot.
namespace param
{
// Unscoped, so param::cutoff converts to int and can index a snapshot directly. The enclosing
// namespace keeps short names such as delay, gain and release out of quorvel itself.
enum Index : int
{
// The value is given explicitly because the list is not in host order: lfo2Rate (29) stands before
// lfoTarget (28). Numbering by list position would point enumerators at other rows of the
// catalogue.
#define QUORVEL_PARAMETER_INDEX(name, place, ...) name = place,
    QUORVEL_PARAMETERS(QUORVEL_PARAMETER_INDEX)
#undef QUORVEL_PARAMETER_INDEX
};
} // namespace param

// The rows in host order.
inline constexpr std::array<ParameterRow, numParameters> parameterCatalogue = []
{
    // Value-initialised, so a place that no row claims keeps a null id for the check below to
    // find. As this runs during compilation, a place outside 0 to numParameters - 1 stops the
    // build instead of writing past the array.
    std::array<ParameterRow, numParameters> rows{};
// The columns are reordered here to match the fields of ParameterRow: since moves to the end and
// kind is dropped. The initialiser goes by position, and min, max, defaultValue and skew are all
// floats, so exchanging two of them would still compile and give wrong rows.
#define QUORVEL_PLACE_ROW(name, place, since, kind, label, min, max, defaultValue, skew, decimals, choices)            \
    rows[place] = ParameterRow{#name, label, min, max, defaultValue, skew, decimals, choices, since};
    QUORVEL_PARAMETERS(QUORVEL_PLACE_ROW)
#undef QUORVEL_PLACE_ROW
    return rows;
}();

namespace detail
{
// Looking for gaps is enough to find duplicates as well, because there are exactly as many rows as
// places. If two rows both claimed place 5, the later would overwrite the earlier and some other
// place would be left with a null id.
constexpr bool everyPlaceFilledOnce() noexcept
{
    for (const auto& row : parameterCatalogue)
        if (row.id == nullptr)
            return false;
    return true;
}

// Compares each row with its neighbour in host order. Equal versions pass, as places 0 to 25 all
// carry 1, and so does the rise to 2 at place 26. A version 2 row placed after a version 3 row
// fails.
constexpr bool versionsOnlyGrow() noexcept
{
    // Starts at 1 so that the row before always exists.
    for (int i = 1; i < numParameters; ++i)
        if (parameterCatalogue[(size_t) i].since < parameterCatalogue[(size_t) i - 1].since)
            return false;
    // With the first row fixed at 1 and no drop after it, no row can carry a version below 1, so
    // schema 0 holds no parameters.
    return parameterCatalogue[0].since == 1;
}
} // namespace detail

static_assert(detail::everyPlaceFilledOnce(), "each host place 0 to numParameters - 1 is taken by one row");
// This checks the order of versions, not the identity of rows. Two rows of the same version could
// trade places and both assertions would still hold, yet saved sessions would see a different host
// order, so the place of an existing row must stay as it is.
static_assert(detail::versionsOnlyGrow(), "schema 1 comes first and later versions only append rows");

// The named values of a choice row. ChoiceOf<param::row>::type is the enum a
// choice row is held as; a row without names has none, so EngineSettings does
// not compile until the row is named.
template <int row> struct ChoiceOf
{
    static constexpr bool named = false;
};

// A choice enum's traits, for the helpers below.
template <typename Choice> struct ChoiceTraits
{
    static constexpr bool isChoice = false;
};

namespace detail
{
constexpr int labelCount(const char* choices) noexcept
{
    if (choices[0] == '\0')
        return 0;
    int count = 1;
    for (; *choices != '\0'; ++choices)
        count += *choices == '|' ? 1 : 0;
    return count;
}

constexpr bool sameText(const char* a, const char* b) noexcept
{
    for (; *a != '\0' && *a == *b; ++a, ++b)
        ;
    return *a == *b;
}
} // namespace detail

// One enum per entry; its unscoped twin in detail is there only to count the names.
#define QUORVEL_DECLARE_CHOICE(row, Type, ...)                                                                         \
    enum class Type : int32_t                                                                                          \
    {                                                                                                                  \
        __VA_ARGS__                                                                                                    \
    };                                                                                                                 \
    namespace detail                                                                                                   \
    {                                                                                                                  \
    struct Type##Names                                                                                                 \
    {                                                                                                                  \
        enum Name : int32_t                                                                                            \
        {                                                                                                              \
            __VA_ARGS__                                                                                                \
        };                                                                                                             \
        static constexpr Name all[]{__VA_ARGS__};                                                                      \
    };                                                                                                                 \
    }                                                                                                                  \
    template <> struct ChoiceTraits<Type>                                                                              \
    {                                                                                                                  \
        static constexpr bool isChoice = true;                                                                         \
        static constexpr int count = static_cast<int>(std::size(detail::Type##Names::all));                            \
        static constexpr int firstRow = param::row;                                                                    \
    };                                                                                                                 \
    QUORVEL_SHARE_CHOICE(row, Type)                                                                                    \
    static_assert(detail::labelCount(parameterCatalogue[param::row].choices) == ChoiceTraits<Type>::count,             \
                  #row ": one name per label");
#define QUORVEL_SHARE_CHOICE(row, Type)                                                                                \
    template <> struct ChoiceOf<param::row>                                                                            \
    {                                                                                                                  \
        static constexpr bool named = true;                                                                            \
        using type = Type;                                                                                             \
    };                                                                                                                 \
    static_assert(detail::sameText(parameterCatalogue[param::row].choices,                                             \
                                   parameterCatalogue[ChoiceTraits<Type>::firstRow].choices),                          \
                  #row ": a shared enum needs the same labels");
QUORVEL_CHOICE_NAMES(QUORVEL_DECLARE_CHOICE, QUORVEL_SHARE_CHOICE)
#undef QUORVEL_DECLARE_CHOICE
#undef QUORVEL_SHARE_CHOICE

namespace detail
{
template <int row> struct NamedChoice
{
    static_assert(ChoiceOf<row>::named, "each choice row has its names in QUORVEL_CHOICE_NAMES");
    using type = typename ChoiceOf<row>::type;
};
} // namespace detail

template <int row> using ChoiceType = typename detail::NamedChoice<row>::type;

// A choice's index: its parameter value and its place in a table by choice.
template <typename Choice> constexpr int indexOf(Choice choice) noexcept
{
    static_assert(ChoiceTraits<Choice>::isChoice, "indexOf takes a named choice");
    return static_cast<int>(choice);
}

// A choice as its row's parameter value.
template <typename Choice> constexpr float choiceValue(Choice choice) noexcept
{
    return static_cast<float>(indexOf(choice));
}

// The choice at an index, as a choice row stores it: not range-checked, so a
// value out of range stays the number it was (the engine clamps where it must).
template <typename Choice> constexpr Choice choiceAt(int index) noexcept
{
    static_assert(ChoiceTraits<Choice>::isChoice, "choiceAt makes a named choice");
    return static_cast<Choice>(index);
}

// The choice a row's parameter value holds: the index truncated toward zero,
// as EngineSettings takes it.
template <typename Choice> constexpr Choice choiceFromValue(float value) noexcept
{
    return choiceAt<Choice>(static_cast<int32_t>(value));
}

// How many values a choice has.
template <typename Choice> inline constexpr int choiceCount = ChoiceTraits<Choice>::count;

// Whether a choice holds one of its named values.
template <typename Choice> constexpr bool isChoiceInRange(Choice choice) noexcept
{
    return indexOf(choice) >= 0 && indexOf(choice) < choiceCount<Choice>;
}

// Within the choice's values, as std::clamp(index, 0, count - 1) would keep it.
template <typename Choice> constexpr Choice clampChoice(Choice choice) noexcept
{
    return choiceAt<Choice>(std::clamp(indexOf(choice), 0, choiceCount<Choice> - 1));
}

// The state schema the last rows arrived in.
inline constexpr int latestSchemaVersion = parameterCatalogue[numParameters - 1].since;

// A state of this schema version holds the first this-many host parameters.
constexpr int parametersInSchema(int version) noexcept
{
    // Counts from the front and stops at the first row that is too new, which is correct only
    // because versions never fall along the catalogue. Versions 1 to 5 give 26, 41, 45, 51 and 86.
    int count = 0;
    // The bound is tested first, so the loop never reads past the last row when the version is the
    // latest or newer. A version above 5 therefore gives all 86.
    while (count < numParameters && parameterCatalogue[(size_t) count].since <= version)
        ++count;
    return count;
}

// Exact, case-sensitive; -1 when the id is unknown.
int parameterIndex(std::string_view id) noexcept;

// The values in catalogue order, choices as their index.
struct ParameterSnapshot
{
    // Has no initialiser, so a plain local ParameterSnapshot starts with indeterminate values. Use
    // defaults() or empty braces when not every entry is about to be written.
    float values[numParameters];

    // The index is not checked. A result of parameterIndex must be compared with -1 before it is
    // used here.
    float& operator[](int i) noexcept { return values[i]; }
    float operator[](int i) const noexcept { return values[i]; }

    // Gives choices their default index in the same float form as the other values, so lfo2Target
    // starts at 4, which is Pan.
    static ParameterSnapshot defaults() noexcept;
};

} // namespace quorvel
