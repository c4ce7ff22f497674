#include "OfflineHost.h"

#include <algorithm>
#include <cmath>

namespace quorvel
{
juce::Optional<juce::AudioPlayHead::PositionInfo> OfflinePlayHead::getPosition() const
{
    if (!reportsPosition)
        return {};
    PositionInfo info;
    if (bpm)
        info.setBpm(*bpm);
    if (ppqPosition)
        info.setPpqPosition(*ppqPosition);
    info.setIsPlaying(playing);
    return info;
}

OfflineHost::OfflineHost(juce::AudioProcessor& p, double sampleRate, int blockSize)
    : processor(p), rate(sampleRate), maxBlock(std::max(1, blockSize))
{
    processor.setPlayConfigDetails(0, 2, rate, maxBlock);
    processor.setPlayHead(&playHead);
    processor.prepareToPlay(rate, maxBlock);
    scratch.setSize(2, maxBlock);
    midiScratch.ensureSize(4096);
}

OfflineHost::~OfflineHost()
{
    processor.releaseResources();
    processor.setPlayHead(nullptr);
}

void OfflineHost::processBlock(juce::AudioBuffer<float>& block, juce::MidiBuffer& midi)
{
    processor.processBlock(block, midi);
    rendered += block.getNumSamples();
    if (playHead.playing && playHead.ppqPosition)
        *playHead.ppqPosition += (double) block.getNumSamples() / rate * playHead.bpm.value_or(120.0) / 60.0;
}

void OfflineHost::render(const std::vector<TimedMidiMessage>& events, juce::AudioBuffer<float>& out, int64_t numSamples,
                         const std::function<void(int64_t)>& progress)
{
    const auto firstSample = rendered;
    auto next = std::lower_bound(events.begin(), events.end(), firstSample,
                                 [](const TimedMidiMessage& e, int64_t s) { return e.sample < s; });
    int64_t done = 0;
    while (done < numSamples)
    {
        const auto n = (int) std::min<int64_t>(maxBlock, numSamples - done);
        const auto blockStart = rendered;
        midiScratch.clear();
        for (; next != events.end() && next->sample < blockStart + n; ++next)
            midiScratch.addEvent(next->message, (int) (next->sample - blockStart));

        juce::AudioBuffer<float> block(scratch.getArrayOfWritePointers(), 2, n);
        processBlock(block, midiScratch);
        for (int ch = 0; ch < 2; ++ch)
            out.copyFrom(ch, (int) done, block, ch, 0, n);
        done += n;
        if (progress)
            progress(done);
    }
}

std::vector<TimedMidiMessage> midiFileToTimedMessages(const juce::MidiFile& file, double tempoBpm, double sampleRate)
{
    // SMPTE-timed files count time, not beats: those are placed by their seconds.
    const bool smpte = file.getTimeFormat() < 0;
    juce::MidiFile inSeconds;
    if (smpte)
    {
        inSeconds = file;
        inSeconds.convertTimestampTicksToSeconds();
    }
    const auto& source = smpte ? inSeconds : file;
    const auto samplesPerTimestamp =
        smpte ? sampleRate : 60.0 / tempoBpm * sampleRate / (double) std::max<short>(1, file.getTimeFormat());

    std::vector<TimedMidiMessage> out;
    for (int t = 0; t < source.getNumTracks(); ++t)
    {
        const auto* track = source.getTrack(t);
        for (int i = 0; i < track->getNumEvents(); ++i)
        {
            const auto& m = track->getEventPointer(i)->message;
            if (m.isMetaEvent() || m.isSysEx() || m.getRawDataSize() > 3)
                continue;
            out.push_back({(int64_t) std::llround(m.getTimeStamp() * samplesPerTimestamp), m});
        }
    }
    // Stable, so a note-off and note-on at the same tick keep their file order.
    std::stable_sort(out.begin(), out.end(),
                     [](const TimedMidiMessage& a, const TimedMidiMessage& b) { return a.sample < b.sample; });
    return out;
}

std::optional<double> firstTempoOf(const juce::MidiFile& file)
{
    juce::MidiMessageSequence tempos;
    file.findAllTempoEvents(tempos);
    if (tempos.getNumEvents() == 0)
        return std::nullopt;
    const auto secondsPerQuarter = tempos.getEventPointer(0)->message.getTempoSecondsPerQuarterNote();
    if (secondsPerQuarter <= 0.0)
        return std::nullopt;
    return 60.0 / secondsPerQuarter;
}

} // namespace quorvel
