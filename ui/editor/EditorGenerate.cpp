// Generation: the Generate action, its options and single-track regeneration.

#include "PluginEditor_Native.h"
#include "PluginProcessor.h"

void KorvaloNativeEditor::generate() {}
void KorvaloNativeEditor::showGenerateOptions() {}
void KorvaloNativeEditor::regenerateTrack (int) {}
