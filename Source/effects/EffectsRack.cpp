#include "EffectsRack.h"

namespace quorvel
{
void EffectsRack::prepareCoefficients(double sr, float generalSmoothingCoefficient) noexcept
{
    chorusUnit.setSampleRate(sr);
    echoUnit.setSampleRate(sr);
    diffuseUnit.setSampleRate(sr);
    phaserUnit.setSampleRate(sr);
    cutsUnit.setSampleRate(sr);
    outputUnit.setSampleRate(sr, generalSmoothingCoefficient);
}

void EffectsRack::prepare(double sr, float generalSmoothingCoefficient) noexcept
{
    chorusUnit.prepare(sr);
    echoUnit.prepare(sr);
    caveUnit.prepare(sr);
    diffuseUnit.prepare(sr);
    phaserUnit.prepare(sr);
    cutsUnit.prepare(sr);
    outputUnit.prepare(sr, generalSmoothingCoefficient);
    clock = 0;
}

void EffectsRack::reset(const fx::EffectsView& v) noexcept
{
    chorusUnit.reset();
    echoUnit.reset();
    caveUnit.reset();
    diffuseUnit.reset();
    phaserUnit.reset();
    cutsUnit.reset();
    outputUnit.reset(v.output);
    clock = 0;
}

template <bool maySleep>
void EffectsRack::run(const fx::EffectsView& v, float* left, float* right, int numSamples) noexcept
{
    if (numSamples <= 0)
        return;
    const fx::StereoSpan span{left, right, numSamples, clock};

    // Whether the input to the next unit is known to be silent: asked only
    // when a quiet unit could sleep, and forgotten once a unit has run.
    enum class Input
    {
        unknown,
        silent,
        sounding
    } input = Input::unknown;
    // Runs the unit, or lets it sleep (advance only) when its state is quiet
    // and its input silent; a unit that `passes` leaves its input as it was.
    const auto step = [&](auto& unit, const auto& settings, bool passes = false)
    {
        if constexpr (maySleep)
        {
            if (unit.isQuiet(settings))
            {
                if (input == Input::unknown)
                    input = lanes::anyNonZero(left, numSamples) || lanes::anyNonZero(right, numSamples)
                                ? Input::sounding
                                : Input::silent;
                if (input == Input::silent)
                {
                    unit.advance(settings, numSamples);
                    return;
                }
            }
        }
        unit.process(settings, span);
        if (!passes)
            input = Input::unknown;
    };

    if (chorusUnit.ready())
        step(chorusUnit, v.chorus);
    if (echoUnit.ready())
        step(echoUnit, v.echo);
    if (roomReady())
    {
#if QUORVEL_WIDE_LANES
        // The Cave straight into the output stage in one loop, where the units
        // between them leave the signal alone and the output rests: the same
        // samples as one after the other, with the Cave's saturation beside
        // the DC blocker's recursion. The awake chain keeps them apart, so it
        // shows what this must give.
        if constexpr (maySleep)
        {
            if (lanes::wide && !v.room.diffuse && !(v.phaser.mix > 0.0f) && !(v.cuts.lowOn() || v.cuts.highOn()) &&
                !caveUnit.isQuiet(v.room) && outputUnit.restsThrough(v.output))
            {
                if (numSamples % 8 == 0 && caveUnit.takesInOnePiece(span) && outputUnit.restsFor(v.output, span))
                    caveUnit.processInOnePiece(v.room, span,
                                               [&](const lanes::CaveStep& c)
                                               { outputUnit.processAfterCave(v.output, span, c); });
                else
                {
                    // Longer calls meet snaps and line ends: piece by piece,
                    // the output's snaps beside the Cave's.
                    caveUnit.processPieces(
                        v.room, span,
                        [&](const lanes::CaveStep& c, int start, int count)
                        { outputUnit.pieceAfterCave(c, span.left + start, span.right + start, count); },
                        [&] { outputUnit.snapPieces(); });
                    outputUnit.endPieces(v.output);
                }
                phaserUnit.advance(v.phaser, numSamples);
                clock = (int) ((unsigned) (clock + numSamples) % (unsigned) fx::spanLength);
                return;
            }
        }
#endif
        // In Diffuse the Cave lines only listen, so they leave the signal as it was.
        step(caveUnit, v.room, v.room.diffuse);
        if (v.room.diffuse)
            step(diffuseUnit, v.room);
    }
    // An unmixed phaser only moves its clock, input or not.
    if (!(v.phaser.mix > 0.0f))
        phaserUnit.advance(v.phaser, numSamples);
    else
        step(phaserUnit, v.phaser);
    // Open cuts touch nothing, not even their coefficients.
    if (v.cuts.lowOn() || v.cuts.highOn())
        step(cutsUnit, v.cuts);
    if constexpr (maySleep)
    {
        if (outputUnit.isQuiet(v.output) &&
            (input == Input::silent || (input == Input::unknown && !lanes::anyNonZero(left, numSamples) &&
                                        !lanes::anyNonZero(right, numSamples))))
        {
            outputUnit.advance(v.output, numSamples);
            // A negative zero in leaves as zero, as the full chain gives.
            std::fill(left, left + numSamples, 0.0f);
            std::fill(right, right + numSamples, 0.0f);
            clock = (int) ((unsigned) (clock + numSamples) % (unsigned) fx::spanLength);
            return;
        }
    }
    outputUnit.process(v.output, span);
    clock = (int) ((unsigned) (clock + numSamples) % (unsigned) fx::spanLength);
}

void EffectsRack::process(const fx::EffectsView& v, float* left, float* right, int numSamples) noexcept
{
    run<true>(v, left, right, numSamples);
}

void EffectsRack::processAwake(const fx::EffectsView& v, float* left, float* right, int numSamples) noexcept
{
    run<false>(v, left, right, numSamples);
}

bool EffectsRack::isQuiet(const fx::EffectsView& v) const noexcept
{
    // Only state the chain would actually touch for this view counts.
    return chorusUnit.isQuiet(v.chorus) && (!echoUnit.ready() || echoUnit.isQuiet(v.echo)) &&
           (!roomReady() || (caveUnit.isQuiet(v.room) && (!v.room.diffuse || diffuseUnit.isQuiet(v.room)))) &&
           phaserUnit.isQuiet(v.phaser) && cutsUnit.isQuiet(v.cuts) && outputUnit.isQuiet(v.output);
}

} // namespace quorvel
