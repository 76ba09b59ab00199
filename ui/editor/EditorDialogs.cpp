// Dialogs, questions and menus: the editor holds what it opens and closes it when it goes, so
// that nothing of it is left to the library's shutdown or answers into a closed window. It
// closes only what it opened: another instance's window keeps its menus and questions.

#include "PluginEditor_Native.h"
#include "DialogPlacement.h"
#include "OpenWindows.h"

void KorvaloNativeEditor::launchChooser (juce::FileChooser& chooser, int flags,
                                         std::function<void (const juce::FileChooser&)> done)
{
    juce::Component::SafePointer<KorvaloNativeEditor> safeThis (this);
    const int modalBefore = juce::ModalComponentManager::getInstance()->getNumModalComponents();

    chooser.launchAsync (flags, [safeThis, done = std::move (done)] (const juce::FileChooser& fc)
                         {
                             if (safeThis != nullptr)
                                 done (fc);
                         });

    // Without a platform dialog JUCE shows its own, modal at once; a platform dialog is no
    // window of this library.
    chooserWindow = nullptr;
    if (juce::ModalComponentManager::getInstance()->getNumModalComponents() > modalBefore)
        chooserWindow = dynamic_cast<juce::FileChooserDialogBox*> (juce::Component::getCurrentlyModalComponent());

    if (chooserWindow != nullptr)
    {
        OpenWindows::noteDialog (*chooserWindow, *this);
        // Its menus (the name field's) are this editor's own: they close with it.
        chooserWindow->setLookAndFeel (&chooserLook);
        DialogPlacement::placeOver (*chooserWindow, *this);
    }
}

void KorvaloNativeEditor::askQuestion (const juce::MessageBoxOptions& options, std::function<void (int)> answer)
{
    question.reset (juce::LookAndFeel::getDefaultLookAndFeel()
                        .createAlertWindow (options.getTitle(), options.getMessage(),
                                            options.getButtonText (0), options.getButtonText (1), options.getButtonText (2),
                                            options.getIconType(), options.getNumButtons(), nullptr));
    OpenWindows::noteDialog (*question, *this);
    DialogPlacement::placeOver (*question, *this);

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

void KorvaloNativeEditor::closeChooserQuestions()
{
    // JUCE's own chooser opens its questions (replace a file, name a new folder) over itself
    // and holds them nowhere. Only the front modal window takes input, so they lie directly
    // above the chooser; the first window above it that another window opened ends them.
    auto* manager = juce::ModalComponentManager::getInstanceWithoutCreating();
    if (manager == nullptr || chooserWindow == nullptr || ! chooserWindow->isCurrentlyModal (false))
        return;

    int chooserIndex = -1;  // 0 is the front
    for (int i = 0; i < manager->getNumModalComponents() && chooserIndex < 0; ++i)
        if (manager->getModalComponent (i) == chooserWindow.getComponent())
            chooserIndex = i;

    juce::Array<juce::Component::SafePointer<juce::Component>> overChooser;
    for (int i = chooserIndex - 1; i >= 0; --i)
    {
        auto* window = manager->getModalComponent (i);
        if (window == nullptr)
            break;

        // This editor's own menus and question close with their holders.
        if (OpenWindows::isNoted (window))
        {
            if (! OpenWindows::belongsTo (*window, *this))
                break;
            continue;
        }

        overChooser.add (window);
    }

    for (int i = overChooser.size(); --i >= 0;)
    {
        if (auto* window = overChooser.getReference (i).getComponent())
        {
            window->exitModalState (0);
            window->setVisible (false);
        }
    }
}

void KorvaloNativeEditor::closeDialogs()
{
    // The menus of this window (its own, its lists', its text fields') and of its chooser close
    // as JUCE closes a menu on Escape; other windows' menus stay open. (A list still marked as
    // shown when its combo box goes closes every menu: JUCE's combo box does that itself.)
    OpenWindows::closeMenusOf (*this);
    if (chooserWindow != nullptr)
        OpenWindows::closeMenusOf (*chooserWindow);

    closeChooserQuestions();

    question.reset();
    kitChooser.reset();
    sampleChooser.reset();
}
