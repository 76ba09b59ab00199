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

    // The chooser's own window, once known (none for a platform dialog): a dialog opened from
    // its answer is not taken for it as it closes.
    auto shown = std::make_shared<juce::Component::SafePointer<juce::Component>>();

    keyHome->dialogOpening();
    chooser.launchAsync (flags, [safeThis, shown, done = std::move (done)] (const juce::FileChooser& fc)
                         {
                             if (safeThis == nullptr)
                                 return;
                             done (fc);
                             if (safeThis != nullptr)
                                 safeThis->keyHome->dialogClosed (shown->getComponent());
                         });

    // Without a platform dialog JUCE shows its own, modal at once; a platform dialog is no
    // window of this library.
    chooserWindow = nullptr;
    if (juce::ModalComponentManager::getInstance()->getNumModalComponents() > modalBefore)
        chooserWindow = dynamic_cast<juce::FileChooserDialogBox*> (juce::Component::getCurrentlyModalComponent());
    *shown = chooserWindow.getComponent();

    if (chooserWindow != nullptr)
    {
        OpenWindows::noteDialog (*chooserWindow, *this);
        // Its menus (the name field's) are this editor's own: they close with it.
        chooserWindow->setLookAndFeel (&chooserLook);
        placeDialog (*chooserWindow, *this);
        // Its file name field takes what is typed from the start.
        keyHome->dialogShown (*chooserWindow, findTextField (*chooserWindow));
    }
}

juce::Component* KorvaloNativeEditor::findTextField (juce::Component& in)
{
    for (auto* child : in.getChildren())
    {
        if (dynamic_cast<juce::TextEditor*> (child) != nullptr && child->isVisible())
            return child;
        if (auto* found = findTextField (*child))
            return found;
    }
    return nullptr;
}

void KorvaloNativeEditor::askQuestion (const juce::MessageBoxOptions& options, std::function<void (int)> answer)
{
    keyHome->dialogOpening();
    question.reset (juce::LookAndFeel::getDefaultLookAndFeel()
                        .createAlertWindow (options.getTitle(), options.getMessage(),
                                            options.getButtonText (0), options.getButtonText (1), options.getButtonText (2),
                                            options.getIconType(), options.getNumButtons(), nullptr));
    OpenWindows::noteDialog (*question, *this);
    placeDialog (*question, *this);
    keyHome->dialogShown (*question, nullptr);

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
        if (safeThis != nullptr)
            safeThis->keyHome->dialogClosed (nullptr);  // the question is gone
    }), false);
}

juce::Array<juce::Component*> KorvaloNativeEditor::chooserQuestions() const
{
    // JUCE's own chooser opens its questions (replace a file, name a new folder, a folder not
    // made) over itself and holds them nowhere. Only the front modal window takes input, so
    // they lie directly above the chooser; the first window above it that another window
    // opened ends them.
    juce::Array<juce::Component*> questions;
    auto* manager = juce::ModalComponentManager::getInstanceWithoutCreating();
    if (manager == nullptr || chooserWindow == nullptr || ! chooserWindow->isCurrentlyModal (false))
        return questions;

    int chooserIndex = -1;  // 0 is the front
    for (int i = 0; i < manager->getNumModalComponents() && chooserIndex < 0; ++i)
        if (manager->getModalComponent (i) == chooserWindow.getComponent())
            chooserIndex = i;

    for (int i = chooserIndex - 1; i >= 0; --i)
    {
        auto* window = manager->getModalComponent (i);
        if (window == nullptr)
            break;

        // This editor's own menus and question are held elsewhere.
        if (OpenWindows::isNoted (window))
        {
            if (! OpenWindows::belongsTo (*window, *this))
                break;
            continue;
        }

        questions.add (window);
    }
    return questions;
}

void KorvaloNativeEditor::placeDialog (juce::Component& dialog, juce::Component& over)
{
    if (! DialogPlacement::placeOver (dialog, over))
        pendingPlacements.push_back ({ &dialog, &over, 60 });
}

void KorvaloNativeEditor::keepDialogsPlaced()
{
    // Without an owner, a question lies under the host's window after a click there, and the
    // chooser, modal, waits for it unseen. Each goes over the chooser once, as it appears.
    placedChooserQuestions.removeIf ([] (const auto& window) { return window == nullptr; });
    for (auto* window : chooserQuestions())
    {
        if (placedChooserQuestions.contains (window))
            continue;

        placedChooserQuestions.add (window);
        auto* peer = window->getPeer();
        if (peer != nullptr && (peer->getStyleFlags() & juce::ComponentPeer::windowIsTemporary) == 0)
            placeDialog (*window, *chooserWindow);
    }

    // A window shown before it was placed is placed by the window manager as it takes it.
    auto pending = std::move (pendingPlacements);
    pendingPlacements.clear();
    for (auto& p : pending)
        if (p.dialog != nullptr && p.over != nullptr && ! DialogPlacement::placeOver (*p.dialog, *p.over) && --p.ticksLeft > 0)
            pendingPlacements.push_back (p);
}

void KorvaloNativeEditor::closeChooserQuestions()
{
    juce::Array<juce::Component::SafePointer<juce::Component>> overChooser;
    for (auto* window : chooserQuestions())
        overChooser.add (window);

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

void KorvaloNativeEditor::closeDialogsOfAClosedWindow()
{
    // A host may close its window and keep the editor for later (Ardour's VST3 windows): what
    // the editor opened there closes with the window, as it does when the editor goes, and is
    // not left over the host's other windows, or under the window when it opens again.
    auto* manager = juce::ModalComponentManager::getInstanceWithoutCreating();
    if (manager == nullptr)
        return;

    bool anyOpen = question != nullptr;
    for (int i = 0; i < manager->getNumModalComponents() && ! anyOpen; ++i)
        if (auto* window = manager->getModalComponent (i))
            anyOpen = window == chooserWindow.getComponent() || OpenWindows::belongsTo (*window, *this);

    if (anyOpen && hostWindow.isWithdrawn())
        closeDialogs();
}
