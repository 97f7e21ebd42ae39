// The application object and the program's one window.
#pragma once

#include "app/QuitSignals.h"
#include "app/SingleInstance.h"
#include "app/WineRepaint.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
using namespace juce;

class MainComponent;

class ZELSynthFirmwareUpdaterApplication final : public JUCEApplication
{
public:
    ZELSynthFirmwareUpdaterApplication() = default;
    ~ZELSynthFirmwareUpdaterApplication() override;

    const String getApplicationName() override;
    const String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void initialise (const String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const String& commandLine) override;

    /** The window's close button and the system's quit request both come here. */
    void systemRequestedQuit() override;

    class MainWindow final : public DocumentWindow
    {
    public:
        explicit MainWindow (const String& name);
        ~MainWindow() override;

        void closeButtonPressed() override;

        /** True when the program may quit now (the content asks during a write). */
        bool confirmQuit (std::function<void()> quitNow);

    private:
        std::unique_ptr<WineRepaint> wineRepaint;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
    };

private:
    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<QuitSignals> quitSignals;
    std::unique_ptr<SingleInstance> singleInstance;
};
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater
