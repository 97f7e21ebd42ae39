// Program-wide constants: the status messages, the tool's file names, the timings and the
// build settings. Nothing here changes at run time.
#pragma once

#include <BuildSettings.h>
#include <juce_core/juce_core.h>

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
using namespace juce;

/** The status messages; the index order is not the order in which they appear. */
inline const String statusMessages[7] {
    "Waiting for connection...\n",
    "MIDI connection established.\nEntering Bootloader Mode...\n",
    "Firmware update in progress...\n",
    "Firmware update complete.\nClose the program.\nRestart your unit.",
    "Firmware update failed.\n\nRestart the program.",
    "Device is now in Bootloader Mode.\nClick the UPDATE Button to update the Firmware.\n",
    "Cannot enter Bootloader Mode.\nRestart the program.",
};

/** Element 0: the DFU tool, element 1: the firmware image; both beside the executable. */
inline const String toolFileNames[2] { "dfu-util", "ZEL_Main.dfu" };

/** The maker's three-byte MIDI manufacturer identifier (build setting). */
inline constexpr uint8 sysExManufacturerId[3] { ZEL_SYSEX_MANUFACTURER_ID_BYTES };

/** What dfu-util prints for the bootloader: "ID vvvv:pppp", lowercase hex (build setting). */
inline const String bootloaderIdText { "ID " ZEL_BOOTLOADER_VENDOR_HEX ":" ZEL_BOOTLOADER_PRODUCT_HEX };

/** The bootloader's "vvvv:pppp" (build setting). */
inline const String bootloaderUsbId { ZEL_BOOTLOADER_VENDOR_HEX ":" ZEL_BOOTLOADER_PRODUCT_HEX };

/** dfu-util's -d for the bootloader, so that no other DFU device on the bus is ever opened,
    whatever an image's suffix says. Nothing before the comma: dfu-util (0.9 to 0.11) then
    matches no device in run-time mode at all, so a run-time DFU interface that carries the
    bootloader's id is never detached; after the comma, the id for DFU mode. A bare
    "vvvv:pppp" would filter only run-time devices and open every device already in DFU mode;
    "vvvv:pppp,vvvv:pppp" would detach a run-time device with that id. */
inline const String bootloaderDeviceFilter { "," + bootloaderUsbId };

/** How long the listing run that shows a DfuSe bootloader's pages may take. It ends within
    moments; one that hangs is given up, and the image is then checked without the pages. */
inline constexpr int listingTimeLimitMs = 5000;
inline constexpr uint16 bootloaderVendorId = ZEL_BOOTLOADER_VENDOR_ID;
inline constexpr uint16 bootloaderProductId = ZEL_BOOTLOADER_PRODUCT_ID;

inline const String applicationName { "ZEL Synth Firmware Updater" };
inline const String applicationVersion { ZEL_VERSION_STRING };
inline const String companyName { ZEL_COMPANY_NAME_STRING };

// Workflow timing and limits.
inline constexpr int fastTimerId = 0;
inline constexpr int probeTimerId = 1;
inline constexpr int fastTimerIntervalMs = 40;
inline constexpr int probeTimerIntervalMs = 1000;
inline constexpr int probeLimit = 60;
inline constexpr int reportDelayMs = 5000;

/** A probe run still going after this long is killed and counts as not detected. A run
    without the bootloader ends in well under a second, and one that finds it prints the
    identification line within its first second. */
inline constexpr int probeTimeLimitMs = 10000;

/** While waiting, where the system tells of no USB device arriving, the bootloader is looked
    for this often: a bootloader plugged in is found within this long, at a tenth of the cost
    of a probe each second. Where arrivals are told, it is looked for only when one comes. */
inline constexpr int waitingFallbackProbeMs = 10000;

/** How long an instrument port that is listed but cannot be opened is retried before the
    user is told that another program holds it. */
inline constexpr int portInUseNoticeMs = 3000;

/** When several ports' names hold "ZEL Synth", how long the user has to pick another than
    the one chosen before the bootloader request goes out. */
inline constexpr int portChoiceMs = 5000;

/** How long the updater waits with neither the instrument's port nor its bootloader in
    sight before it tells the user what to check. */
inline constexpr int nothingFoundNoticeMs = 10000;

/** How long a write's progress may stand still before the user is told it stalls. */
inline constexpr int writeStallNoticeMs = 30000;
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater
