// The track edit panel's and the transport bar's handlers.

#include "PluginEditor_Native.h"
#include "PluginProcessor.h"

void KorvaloNativeEditor::showTrackEditPanel (int) {}
void KorvaloNativeEditor::closeTrackEditPanel() {}
void KorvaloNativeEditor::handlePlayToggled (bool) {}
void KorvaloNativeEditor::handleNumStepsChanged (int) {}
void KorvaloNativeEditor::handleClearPattern() {}
void KorvaloNativeEditor::handleExportClicked() {}
void KorvaloNativeEditor::handleMidiOnlyChanged (bool) {}
void KorvaloNativeEditor::handleSampleLockFromPanel (int, bool) {}
void KorvaloNativeEditor::handleSampleSettingsChanged (int, const TrackEditPanel::SampleSettings&) {}
void KorvaloNativeEditor::handleDynamicsSettingsChanged (int, const TrackEditPanel::DynamicsSettings&) {}
void KorvaloNativeEditor::handleEuclideanSettingsChanged (int, const TrackEditPanel::EuclideanSettings&) {}
void KorvaloNativeEditor::handleGrooveSettingsChanged (int, const TrackEditPanel::GrooveSettings&) {}
void KorvaloNativeEditor::shiftTrackPattern (int, int) {}
void KorvaloNativeEditor::applyEuclideanPattern (int, const juce::Array<bool>&) {}
void KorvaloNativeEditor::randomizeTrackSteps (int) {}
void KorvaloNativeEditor::humanizeTrack (int) {}
void KorvaloNativeEditor::handleStepVelocityChanged (int, int, float, bool) {}
void KorvaloNativeEditor::handleVelocityEditEnded() {}
