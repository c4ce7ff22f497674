// The plug-in's entry: the processor, told how to open its editor (the core
// library that holds the processor knows no editor).
#include "../processor/QuorvelProcessor.h"
#include "QuorvelEditor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    quorvel::QuorvelProcessor::setEditorFactory([](quorvel::QuorvelProcessor& processor) -> juce::AudioProcessorEditor*
                                                { return new quorvel::QuorvelEditor(processor); });
    return new quorvel::QuorvelProcessor();
}
