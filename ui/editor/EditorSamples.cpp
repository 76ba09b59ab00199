// Sample loading, auditioning and sample locks.

#include "PluginEditor_Native.h"
#include "PluginProcessor.h"

void KorvaloNativeEditor::loadSampleFromFile (int, const juce::File&) {}
void KorvaloNativeEditor::chooseSampleFile (int) {}
void KorvaloNativeEditor::previewTrack (int) {}
void KorvaloNativeEditor::handleSampleLockFromOverview (int, bool) {}
