// Dialogs, questions and menus: the editor holds what it opens and closes it when it goes, so
// that nothing of it is left to the library's shutdown or answers into a closed window.

#include "PluginEditor_Native.h"

void KorvaloNativeEditor::launchChooser (juce::FileChooser& chooser, int flags,
                                         std::function<void (const juce::FileChooser&)> done)
{
    juce::Component::SafePointer<KorvaloNativeEditor> safeThis (this);

    chooser.launchAsync (flags, [safeThis, done = std::move (done)] (const juce::FileChooser& fc)
                         {
                             if (safeThis != nullptr)
                                 done (fc);
                         });

    // Without a platform dialog JUCE shows its own, modal at once.
    chooserWindow = dynamic_cast<juce::FileChooserDialogBox*> (juce::Component::getCurrentlyModalComponent());
}

void KorvaloNativeEditor::askQuestion (const juce::MessageBoxOptions& options, std::function<void (int)> answer)
{
    question.reset (juce::LookAndFeel::getDefaultLookAndFeel()
                        .createAlertWindow (options.getTitle(), options.getMessage(),
                                            options.getButtonText (0), options.getButtonText (1), options.getButtonText (2),
                                            options.getIconType(), options.getNumButtons(), nullptr));

    juce::Component::SafePointer<KorvaloNativeEditor> safeThis (this);
    juce::Component::SafePointer<juce::Component> window (question.get());

    question->enterModalState (true, juce::ModalCallbackFunction::create ([safeThis, window, answer] (int result)
    {
        // A question closed with its editor, or replaced by another, has no answer.
        auto* editor = safeThis.getComponent();
        if (editor == nullptr || window == nullptr || editor->question.get() != window.getComponent())
            return;

        editor->question.reset();
        answer (result);
    }), false);
}

void KorvaloNativeEditor::closeDialogs()
{
    // Menus (the editor's own and its lists) close as JUCE closes them on a click elsewhere.
    // This reaches the menus of every window of this library: a host that closes one window
    // while another shows a menu loses that menu too.
    juce::PopupMenu::dismissAllActiveMenus();

    // The questions JUCE's own chooser opened over itself (replace a file, name a new folder)
    // are not held by anyone here: they are closed before the chooser goes.
    if (auto* manager = juce::ModalComponentManager::getInstanceWithoutCreating())
    {
        for (int i = 0; i < 16 && chooserWindow != nullptr && chooserWindow->isCurrentlyModal (false); ++i)
        {
            auto* top = manager->getModalComponent (0);
            if (top == nullptr || top == chooserWindow.getComponent())
                break;

            top->exitModalState (0);
            top->setVisible (false);
        }
    }

    question.reset();
    kitChooser.reset();
    sampleChooser.reset();
}
