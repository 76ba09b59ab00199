// Export rendering: the MIDI file and the rendered audio.

#include "PluginEditor_Native.h"
#include "PluginProcessor.h"

juce::MemoryBlock KorvaloNativeEditor::renderMidiExport (const std::set<int>&) { return {}; }
juce::MemoryBlock KorvaloNativeEditor::generateAudioFromPattern (const std::set<int>&) { return {}; }
