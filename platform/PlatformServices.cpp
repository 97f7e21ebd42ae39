#include "platform/PlatformServices.h"
#include "ui/DetailsView.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
PlatformServices PlatformServices::system()
{
    PlatformServices services;
    services.midiPorts = std::make_unique<SystemMidiPorts>();
    services.executableDirectory = [] {
#if JUCE_LINUX
        // The executable's real place, however it was started (through PATH or a link):
        // what JUCE reports is built from the name it was started by.
        if (const auto self = File ("/proc/self/exe").getLinkedTarget(); self.existsAsFile())
            return self.getParentDirectory();
#endif
        return File::getSpecialLocation (File::currentExecutableFile).getParentDirectory();
    };
    services.showOkCancelBox = [] (const String& title, const String& message) {
        // The modal form of the operating system's box (what AlertWindow::showNativeDialogBox
        // did); its modal loop keeps delivering the timer ticks.
        return NativeMessageBox::showOkCancelBox (MessageBoxIconType::NoIcon, title, message);
    };
    services.callAfterDelay = [] (int milliseconds, std::function<bool()> callback) {
        Timer::callAfterDelay (milliseconds, [callback] { callback(); });
    };
    services.announce = [] (const String& text, bool urgent) {
        AccessibilityHandler::postAnnouncement (text, urgent ? AccessibilityHandler::AnnouncementPriority::high
                                                             : AccessibilityHandler::AnnouncementPriority::medium);
    };
    services.showText = [] (const String& title, const String& text, const String& textToCopy) {
        DialogWindow::LaunchOptions options;
        options.content.setOwned (new DetailsView (text, textToCopy));
        options.dialogTitle = title;
        options.escapeKeyTriggersCloseButton = true;
        options.useNativeTitleBar = true;
        options.resizable = true;
        options.launchAsync();
    };
    return services;
}
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater
