#include "app/ZELSynthFirmwareUpdaterApplication.h"

#include "workflow/Constants.h"
#include "workflow/MainComponent.h"

#include <EmbeddedData.h>

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
ZELSynthFirmwareUpdaterApplication::~ZELSynthFirmwareUpdaterApplication() = default;

const String ZELSynthFirmwareUpdaterApplication::getApplicationName() { return applicationName; }
const String ZELSynthFirmwareUpdaterApplication::getApplicationVersion() { return applicationVersion; }
bool ZELSynthFirmwareUpdaterApplication::moreThanOneInstanceAllowed() { return false; }

void ZELSynthFirmwareUpdaterApplication::initialise (const String&)
{
    // Installed after JUCE's own Ctrl+C handler, which would quit at once.
    quitSignals = std::make_unique<QuitSignals> ([this] { systemRequestedQuit(); });
    mainWindow = std::make_unique<MainWindow> (getApplicationName());
}

void ZELSynthFirmwareUpdaterApplication::shutdown()
{
    mainWindow = nullptr;
    quitSignals = nullptr;
}

void ZELSynthFirmwareUpdaterApplication::anotherInstanceStarted (const String&) {}

void ZELSynthFirmwareUpdaterApplication::systemRequestedQuit()
{
    // During a write the answer comes later, from the question's box.
    if (mainWindow == nullptr || mainWindow->confirmQuit ([] { JUCEApplicationBase::quit(); }))
        quit();
}

ZELSynthFirmwareUpdaterApplication::MainWindow::MainWindow (const String& name)
    : DocumentWindow (name,
                      Desktop::getInstance().getDefaultLookAndFeel().findColour (ResizableWindow::backgroundColourId),
                      DocumentWindow::minimiseButton | DocumentWindow::closeButton,
                      true)
{
    setUsingNativeTitleBar (true);
    setContentOwned (new MainComponent(), true);
    centreWithSize (getWidth(), getHeight());

#if ! JUCE_WINDOWS
    // On Windows the window takes its icons from the executable's resources.
    setIcon (ImageCache::getFromMemory (EmbeddedData::ZelFirmwareUpdater_Rounded_png,
                                        EmbeddedData::ZelFirmwareUpdater_Rounded_pngSize)
                 .rescaled (256, 256, Graphics::highResamplingQuality));
#endif

    setVisible (true);
    wineRepaint = std::make_unique<WineRepaint> (*this);
}

ZELSynthFirmwareUpdaterApplication::MainWindow::~MainWindow() = default;

void ZELSynthFirmwareUpdaterApplication::MainWindow::closeButtonPressed()
{
    JUCEApplication::getInstance()->systemRequestedQuit();
}

bool ZELSynthFirmwareUpdaterApplication::MainWindow::confirmQuit (std::function<void()> quitNow)
{
    if (auto* content = dynamic_cast<MainComponent*> (getContentComponent()))
        return content->confirmQuit (std::move (quitNow));

    return true;
}
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater
