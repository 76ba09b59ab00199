// Refresh from the processor's state, and the undo and redo history.

#include "PluginEditor_Native.h"
#include "PluginProcessor.h"

void KorvaloNativeEditor::refreshUIFromProcessorState()
{
    isRefreshingFromProcessor = false;
}

void KorvaloNativeEditor::restoreUndoHistoryFromProcessor()
{
}

void KorvaloNativeEditor::saveUndoState()
{
    saveUndoState (sequencerGrid->getPatternData());
}

void KorvaloNativeEditor::saveUndoState (const SequencerGrid::Pattern&)
{
}

void KorvaloNativeEditor::undo()
{
}

void KorvaloNativeEditor::redo()
{
}

void KorvaloNativeEditor::syncUndoHistoryToProcessor()
{
}
