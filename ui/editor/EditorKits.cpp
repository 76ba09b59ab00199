// Drum kit files.

#include "PluginEditor_Native.h"
#include "PluginProcessor.h"

void KorvaloNativeEditor::saveKit() {}
void KorvaloNativeEditor::loadKit() {}
