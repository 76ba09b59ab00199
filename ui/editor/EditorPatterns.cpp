// Pattern files, the Patterns menu and the overlays.

#include "PluginEditor_Native.h"
#include "PluginProcessor.h"

void KorvaloNativeEditor::showPatternsMenu() {}
