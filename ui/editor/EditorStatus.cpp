// Status: the generation server's indicator.

#include "PluginEditor_Native.h"
#include "PluginProcessor.h"

void KorvaloNativeEditor::updateConnectionStatus()
{
}
