#include "platform/PlatformServices.h"
#include "platform/SystemPaths.h"
#include "ui/DetailsView.h"

#include <juce_gui_basics/juce_gui_basics.h>

#if JUCE_WINDOWS
 #include <windows.h>
#endif

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
File PlatformServices::userFirmwareFolder()
{
    // A folder whose name is not UTF-8 is not used: the image beside the updater still is.
    auto base = SystemPaths::folderFromEnvironment ("XDG_DATA_HOME");
    if (base == File())
        base = SystemPaths::folderFromEnvironment ("HOME", ".local/share");
    return base != File() ? base.getChildFile ("zel-synth-firmware-updater") : File();
}

PlatformServices PlatformServices::system()
{
    PlatformServices services;
    services.midiPorts = std::make_unique<SystemMidiPorts>();
    services.executableDirectory = [] {
        String problem;
        return SystemPaths::executableFolder (problem);
    };
    services.folderProblem = [] {
        String problem;
        SystemPaths::executableFolder (problem);
        return problem;
    };
    services.firmwareFolders = [executableDirectory = services.executableDirectory] {
        Array<File> folders;
        if (const auto own = executableDirectory(); own != File())
            folders.add (own);
#if JUCE_LINUX
        // An installed updater's own folder belongs to the system: a user puts the image in
        // a folder of their own instead.
        if (const auto user = userFirmwareFolder(); user != File())
            folders.add (user);
#endif
        return folders;
    };
    services.showOkCancelBox = [] (const String& title, const String& message) {
        // The modal form of the operating system's box (what AlertWindow::showNativeDialogBox
        // did); its modal loop keeps delivering the timer ticks.
        return NativeMessageBox::showOkCancelBox (MessageBoxIconType::NoIcon, title, message);
    };
    services.showWarningQuestion = [] (const String& title, const String& message, std::function<void (bool)> onAnswer) {
#if JUCE_WINDOWS
        // JUCE's box cannot make its second button the default; the system's can. Its own
        // modal loop runs from a message of its own, never inside the caller.
        MessageManager::callAsync ([title, message, onAnswer] {
            onAnswer (MessageBoxW (nullptr, message.toWideCharPointer(), title.toWideCharPointer(),
                                   MB_OKCANCEL | MB_DEFBUTTON2 | MB_ICONWARNING | MB_TASKMODAL | MB_SETFOREGROUND)
                      == IDOK);
        });
#else
        // JUCE's own box gives OK the Return key; this one gives Return and Escape to Cancel
        // and OK no key at all. It is modal without a loop of its own: a loop nested in a
        // timer's callback can leave JUCE's event loop asleep on a bare X server, with its
        // messages (timers, repaints, the quit) undelivered until the next X event.
        auto box = std::make_unique<AlertWindow> (title, message, MessageBoxIconType::WarningIcon);
        box->addButton ("OK", 1);
        box->addButton ("Cancel", 0, KeyPress (KeyPress::returnKey), KeyPress (KeyPress::escapeKey));
        // The keyboard focus starts on Cancel (first in the focus order), so that no key goes
        // to OK unless the user moves there with Tab first.
        for (auto* child : box->getChildren())
            if (auto* button = dynamic_cast<TextButton*> (child))
                button->setExplicitFocusOrder (button->getButtonText() == "Cancel" ? 1 : 2);
        box->enterModalState (true, ModalCallbackFunction::create ([onAnswer] (int result) { onAnswer (result == 1); }), true);
        box.release(); // the modal manager deletes it once it is answered
#endif
    };
    services.clock = [] { return Time::getMillisecondCounter(); };
    services.usbArrivalWatch = [] { return UsbArrivalWatch::createForSystem(); };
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
