/*
 * Gives the host a new processor, first installing the factory through which every instance can
 * later open its editor.
 */
#include "../editor/QuorvelEditor.h"
#include "QuorvelProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    quorvel::QuorvelProcessor::setEditorFactory([](quorvel::QuorvelProcessor& processor) -> juce::AudioProcessorEditor*
                                                { return new quorvel::QuorvelEditor(processor); });
    return new quorvel::QuorvelProcessor();
}
