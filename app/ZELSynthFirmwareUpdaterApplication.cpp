#include "app/ZELSynthFirmwareUpdaterApplication.h"

#include "app/FrontWindow.h"
#include "tool/ToolFolder.h"

#include "workflow/Constants.h"
#include "ui/MainComponent.h"

#include <EmbeddedData.h>

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
ZELSynthFirmwareUpdaterApplication::~ZELSynthFirmwareUpdaterApplication() = default;

const String ZELSynthFirmwareUpdaterApplication::getApplicationName() { return applicationName; }
const String ZELSynthFirmwareUpdaterApplication::getApplicationVersion() { return applicationVersion; }

bool ZELSynthFirmwareUpdaterApplication::moreThanOneInstanceAllowed()
{
#if JUCE_LINUX
    return true; // SingleInstance takes JUCE's lock itself, and hands over to the first instance
#else
    return false;
#endif
}

void ZELSynthFirmwareUpdaterApplication::initialise (const String&)
{
    singleInstance = std::make_unique<SingleInstance> (getApplicationName(), [this] { anotherInstanceStarted ({}); });
    if (! singleInstance->isFirst())
    {
        // The first one has been asked to come forward; this one ends, with status 0.
        quit();
        return;
    }

    // The tool folders of updaters that were killed or crashed, with the image copy in them.
    ToolFolder::removeLeftovers();

    // Installed after JUCE's own Ctrl+C handler, which would quit at once.
    quitSignals = std::make_unique<QuitSignals> ([this] { systemRequestedQuit(); });
    mainWindow = std::make_unique<MainWindow> (getApplicationName());
}

void ZELSynthFirmwareUpdaterApplication::shutdown()
{
    mainWindow = nullptr;
    quitSignals = nullptr;
    singleInstance = nullptr;
}

void ZELSynthFirmwareUpdaterApplication::anotherInstanceStarted (const String&)
{
    // The user started it again, most likely not seeing the window: show it.
    if (mainWindow != nullptr)
        bringToFront (*mainWindow);
}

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
    auto* content = new MainComponent();
    setContentOwned (content, true);
    centreWithSize (getWidth(), getHeight());

    // The window is mapped first (making it visible brings it to the front, which hands the
    // request to the display at once); what follows still comes before its first paint,
    // which only the message loop makes, so the window's first picture is unchanged.
    setVisible (true);
    content->start();

#if ! JUCE_WINDOWS
    // On Windows the window takes its icons from the executable's resources.
    setIcon (ImageCache::getFromMemory (EmbeddedData::ZelFirmwareUpdater_Rounded_png,
                                        EmbeddedData::ZelFirmwareUpdater_Rounded_pngSize)
                 .rescaled (256, 256, Graphics::highResamplingQuality));
#endif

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
