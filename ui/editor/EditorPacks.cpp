// Pack context, style groove, random pack samples and the browser's backdrop.

#include "PluginEditor_Native.h"
#include "PluginProcessor.h"
#include "PacksNavigationView.h"
#include "PresetsScrollView.h"

void KorvaloNativeEditor::handlePresetSelected (const juce::String&) {}
void KorvaloNativeEditor::loadRandomSampleForTrack (int) {}

void KorvaloNativeEditor::handleBrowserOpenChanged (bool isOpen)
{
    if (isOpen)
        megaDropdownBackdrop.setBounds (0, 0, getWidth(), getHeight());
    megaDropdownBackdrop.setVisible (isOpen);
    if (isOpen)
    {
        megaDropdownBackdrop.toFront (false);
        megaDropdown->toFront (false);
    }
}

void KorvaloNativeEditor::closeBrowserFromBackdrop()
{
    auto& browser = *megaDropdown;
    if (! browser.isOpen)
        return;

    browser.isOpen = false;
    browser.packsView->setVisible (false);
    browser.presetsView->setVisible (false);
    if (browser.onOpenChanged)
        browser.onOpenChanged (false);
    if (browser.onLayoutChanged)
        browser.onLayoutChanged (false);
    browser.resized();
    browser.repaint();
}
