// The update, from waiting for the instrument to the final report: a state machine that
// takes events (a tick with the time, a pick in the list, a click on UPDATE, a request to
// quit) and says what the window shows. It owns no window and no timer; time comes in with
// the events, so that a test can drive a minute of probes in no time.
#pragma once

#include "platform/PlatformServices.h"
#include "tool/ToolFolder.h"
#include "workflow/BootloaderWatch.h"
#include "workflow/FirmwareWrite.h"
#include "workflow/ImageWatch.h"
#include "workflow/InstrumentPort.h"
#include "workflow/WindowView.h"

#include <functional>

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
class UpdateWorkflow
{
public:
    /** The workflow states, the values of updateState. */
    enum UpdateState
    {
        WaitingForConnection = 0,
        EnteringBootloader = 1,
        ReadyToUpdate = 2,
        Updating = 3,
        UpdateSucceeded = 4,
        UpdateFailed = 5,
        Finished = 6
    };

    /** `platform` outlives the workflow: its MIDI ports, folders and boxes are the only way out. */
    explicit UpdateWorkflow (PlatformServices& platform);
    ~UpdateWorkflow();

    /** Before the window shows: the first scan of the MIDI outputs and the first look at the
        image, which decide what the window shows first. The first probe waits for the first
        tick, once the window is on screen. `arrivalsAreTold`: the platform tells of USB
        devices arriving (usbDeviceArrived), so that waiting needs no probe on a timer. */
    void start (const std::function<uint32()>& clock, bool arrivalsAreTold);

    /** The update tick: every 40 ms, and once a second with `probeTick` (only those start
        probes and count them). */
    void timerCallback (uint32 now, bool probeTick);

    /** A USB device arrived (the platform's notice): until the bootloader is seen, it is
        looked for at once, without waiting for the next probe tick. Such a probe is not
        counted toward the limit. */
    void usbDeviceArrived (uint32 now);

    /** The user picked the port at `position` in the list. */
    void pickPort (int position);

    /** A click on UPDATE; acted on only while UPDATE is enabled. */
    void clickUpdate (uint32 now);

    /** A request to quit: true when quitting now interrupts no write. */
    bool mayQuitNow() const { return ! isWritingFirmware(); }
    bool isWritingFirmware() const { return write.isRunning(); }

    /** What the window shows now. */
    WindowView getView (uint32 now) const;

    /** The tool's output for Details: the most recent part shown, and all of it to copy. */
    String detailsText() const;
    String detailsCopyText() const;

    int getUpdateState() const noexcept { return updateState; }
    const InstrumentPort& getPort() const noexcept { return port; }
    const BootloaderWatch& getWatch() const noexcept { return watch; }
    const ImageWatch& getImage() const noexcept { return image; }
    const FirmwareWrite& getWrite() const noexcept { return write; }
    const ToolFolder& getToolFolder() const noexcept { return toolFolder; }
    const String& getDfuUtilPath() const noexcept { return dfuUtilPath; }
    const String& getFirmwarePath() const noexcept { return firmwarePath; }

    /** Why the update failed (worked out when it did); empty while it has not. */
    const String& getFailureReason() const noexcept { return failureReason; }

private:
    // The tick's branch for each state.
    void waitForConnection (uint32 now, bool probeTick);
    void enterBootloader (uint32 now, bool probeTick);
    void offerUpdate (uint32 now, bool probeTick);
    bool waitingProbeDue (uint32 now, bool probeTick) const;
    bool firstLookIsOver() const;
    void followWrite();
    void finish (uint32 now);
    void report (uint32 now);

    void initialiseToolPaths();
    void lookAtImage (bool probeTick);
    bool imageReady() const;
    bool updateOffered() const;
    void fail (bool noBootloader);
    void startFirmwareDownload (uint32 now);
    String placeImageForTheTool (const MemoryBlock& checkedImage);
    bool toolFileIsThere() const;
    String composeStatus (std::initializer_list<int> messageIndices) const;
    String currentFailureReason (uint32 now) const;
    String currentWaitingReason (uint32 now) const;

    PlatformServices& platform;

    // Where the tool runs: outlives every run, which are ended before it is removed.
    ToolFolder toolFolder;
    String dfuUtilPath;
    String firmwarePath;

    InstrumentPort port;
    BootloaderWatch watch { toolFolder };
    ImageWatch image;
    FirmwareWrite write;

    int updateState = WaitingForConnection;
    String statusText;

    // While waiting: whether arrivals are told, and when the last probe was asked for (0:
    // none yet, the first tick asks).
    bool arrivalsTold = false;
    uint32 waitingProbeAskedAt = 0;

    // Nothing listed and no bootloader for a while: the user is told what to check.
    uint32 nothingFoundSince = 0;

    // How the update ended, the failure's reason (worked out once), and the report that
    // follows reportDelayMs after the end.
    enum class Ending
    {
        none,
        complete,
        writeFailed, // the image refused at the click, the tool not run, or the write failed
        noBootloader // no bootloader within the probe limit after the request
    };
    Ending ending = Ending::none;
    String failureReason;
    uint32 reportDueAt = 0;
    bool reportShown = false;
};
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater
