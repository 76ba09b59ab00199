// Status: the generation server's indicator and the screenshot.

#include "PluginEditor_Native.h"
#include "PluginProcessor.h"

void KorvaloNativeEditor::updateConnectionStatus() {}
void KorvaloNativeEditor::takeScreenshot() {}
