// The one line that says why an update failed and what to do, in the words of the
// platform the user is on.
#pragma once

#include <juce_core/juce_core.h>

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
using namespace juce;

enum class UserPlatform
{
    Linux,
    Windows
};

/** The platform this build runs on. */
UserPlatform currentUserPlatform();

/** What the program knows when an update has ended as failed. */
struct FailureFacts
{
    bool toolMissing = false;
    bool toolCannotRun = false; // it is there, but no process could be started from it
    String imageProblem; // the image check's line, empty when it passed
    bool bootloaderNeverAppeared = false;
    bool bootloaderHeld = false; // a probe saw it, but another program held its interface
    String probeOutput;    // the last probe run's output
    String downloadOutput; // empty when no download ran
    UserPlatform platform = currentUserPlatform();
};

/** The line for dfu-util missing beside the updater, or there but unable to run: the remedy
    is the way the updater came (a package on Linux, a zip on Windows). */
String toolUnusableReason (bool toolMissing, UserPlatform platform);

/** One short line: the likely cause and what to do. */
String failureReason (const FailureFacts& facts);

/** The line for a device that dfu-util sees but cannot use (access refused, no driver,
    two devices), from any run's output; empty when the output shows none of these. */
String deviceAccessReason (const String& toolOutput, UserPlatform platform);

/** The line while the bootloader is on the bus but another program holds it (claiming its
    interface is refused): the updater goes on probing, so nothing needs a restart. */
String bootloaderHeldReason();

/** The line while neither the instrument's MIDI port nor its bootloader has been seen. */
String noInstrumentFoundReason (UserPlatform platform);
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater
