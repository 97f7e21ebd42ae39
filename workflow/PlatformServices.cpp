#include "workflow/PlatformServices.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
PlatformServices PlatformServices::system()
{
    PlatformServices services;
    services.midiPorts = std::make_unique<SystemMidiPorts>();
    services.executableDirectory = [] {
        return File::getSpecialLocation (File::currentExecutableFile).getParentDirectory();
    };
    services.showOkCancelBox = [] (const String& title, const String& message) {
        // The modal form of the operating system's box (what AlertWindow::showNativeDialogBox
        // did); its modal loop keeps delivering the timer ticks.
        return NativeMessageBox::showOkCancelBox (MessageBoxIconType::NoIcon, title, message);
    };
    return services;
}
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater
