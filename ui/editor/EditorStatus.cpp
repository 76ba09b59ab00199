// Status: the generation server's indicator, the screenshot, the update check and its banner.

#include "PluginEditor_Native.h"
#include "MessageThreadPost.h"
#include "PlatformPaths.h"
#include "PluginProcessor.h"
#include "SystemLauncher.h"

namespace
{
    void showConnectionState (ConnectionIndicator& indicator, int state)
    {
        indicator.state = state;
        indicator.text = ConnectionIndicator::getTextForState (state);
        indicator.repaint();
    }

    // Writes the image as a new PNG file; a file left half-written is removed.
    bool writeNewPngFile (const juce::Image& image, const juce::File& file)
    {
        bool ok = false;
        {
            juce::FileOutputStream out (file);

            // A stream on a file that appeared meanwhile would append to it: leave that file alone.
            if (! out.openedOk() || out.getPosition() != 0)
                return false;

            ok = juce::PNGImageFormat().writeImageToStream (image, out);
            out.flush();
            ok = ok && out.getStatus().wasOk();
        }

        if (! ok)
            file.deleteFile();

        return ok;
    }
}

//==============================================================================
void KorvaloNativeEditor::updateConnectionStatus()
{
    showConnectionState (connectionIndicator, 0);

    // A host may build the window on its own thread while JUCE's message thread is still
    // another one (VST3 on Linux, before the window is attached): no answer could be posted
    // from there, so the first tick asks instead.
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    if (messageManager == nullptr || ! messageManager->isThisTheMessageThread())
    {
        connectionCheckPending = true;
        return;
    }
    connectionCheckPending = false;

    // The answer comes on the request's worker thread; it reaches the indicator only through
    // the message thread and only while this editor exists (and JUCE has not shut down).
    juce::Component::SafePointer<KorvaloNativeEditor> editor (this);
    MessageThreadPost::open();

    audioProcessor.checkBackendConnection ([editor] (bool connected)
    {
        MessageThreadPost::post ([editor, connected]
        {
            if (auto* e = editor.getComponent())
                showConnectionState (e->connectionIndicator, connected ? 1 : 2);
        });
    });
}

void KorvaloNativeEditor::placeConnectionIndicator (juce::Rectangle<int> transportStrip)
{
    // Directly above the strip in the stacking order, which otherwise paints over it.
    const int stripIndex = getIndexOfChildComponent (transportBar.get());

    if (stripIndex >= 0 && getIndexOfChildComponent (&connectionIndicator) != stripIndex + 1)
    {
        if (stripIndex + 1 < getNumChildComponents())
            connectionIndicator.toBehind (getChildComponent (stripIndex + 1));
        else
            connectionIndicator.toFront (false);
    }

    // Left of the strip's MIDI-only button, which begins 212 pixels left of the strip's right
    // margin of 12 (export 80, gap 8, clear 70, gap 8, MIDI-only 54), with a gap of 8.
    const int innerWidth = juce::jmax (0, getWidth() - 24);
    connectionIndicator.setBounds (innerWidth - 316, transportStrip.getY() + 8, 100,
                                   juce::jmax (0, transportStrip.getHeight() - 16));
}

//==============================================================================
void KorvaloNativeEditor::takeScreenshot()
{
    const int width = (int) ((float) getWidth() * 4.0f);
    const int height = (int) ((float) getHeight() * 4.0f);

    if (width <= 0 || height <= 0)
        return;

    juce::Image image (juce::Image::ARGB, width, height, true);
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (4.0f));
        paintEntireComponent (g, true);
    }

    const auto name = "Korvalo_screenshot_" + juce::Time::getCurrentTime().formatted ("%Y%m%d_%H%M%S") + ".png";

    // A second shot within the same second takes a new name instead of writing into the first.
    const auto file = KorvaloPaths::getDesktopFolder().getChildFile (name).getNonexistentSibling();

    if (! writeNewPngFile (image, file))
        return;

    feedbackOverlay->show ("Screenshot Saved", file.getFileName());
}

//==============================================================================
void KorvaloNativeEditor::startUpdateCheck()
{
    updateBanner.onUpdateClicked = [this] { openUpdatePage(); };
    updateBanner.onDismiss = [this] { dismissUpdateBanner(); };
    addChildComponent (updateBanner);

    updateChecker.onUpdateCheckComplete = [this] (const UpdateChecker::UpdateInfo& info) { handleUpdateCheckResult (info); };
    updateChecker.startCheck();
}

void KorvaloNativeEditor::handleUpdateCheckResult (const UpdateChecker::UpdateInfo& info)
{
    if (! info.updateAvailable)
        return;

    auto text = "Korvalo " + info.latestVersion + " is available! ";
    if (info.releaseNotes.isNotEmpty())
        text << "(" << info.releaseNotes << ")";

    updateBanner.message = text;
    updateBanner.repaint();

    updateDownloadUrl = info.downloadUrl;
    showUpdateBanner = true;
    updateBanner.setVisible (true);
    resized();
}

void KorvaloNativeEditor::openUpdatePage()
{
    // The stored address only when it is a plain https address on the update server's host.
    SystemLauncher::openWithSystem (updateChecker.getAddressToOpen (updateDownloadUrl));
}

void KorvaloNativeEditor::dismissUpdateBanner()
{
    showUpdateBanner = false;
    updateBanner.setVisible (false);
    resized();
}
