// Outputs of Debian's dfu-util 0.11 as the tests replay them, in the pieces a transcript
// is made of.
#pragma once

#include <juce_core/juce_core.h>

namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing
{
/** A good download into a manifestation-tolerant device, with the final reset. */
inline constexpr const char* goodDownloadOutput =
    "Opening DFU capable USB device...\n"
    "Device ID 1209:0001\n"
    "Copying data from PC to DFU device\n"
    "Download\t[=========================] 100%        16384 bytes\n"
    "Download done.\n"
    "Sent a total of 16384 bytes\n"
    "DFU state(2) = dfuIDLE, status(0) = No error condition is present\n"
    "Done!\n"
    "dfu-util: can't detach\n"
    "Resetting USB to switch back to Run-Time mode\n";

namespace PlainDfu
{
// Tests join these pieces in printed order: header, progress, manifested, reset. The header alone
// must read as progress 0.0, since it holds no bar yet.
inline const juce::String header = "dfu-util 0.11\n\nOpening DFU capable USB device...\nDevice ID 1209:0001\n"
                                   "Device DFU version 0110\nDetermining device status...\n"
                                   "DFU state(2) = dfuIDLE, status(0) = No error condition is present\n"
                                   "Copying data from PC to DFU device\n";
// The redraws are parted by "\r" and only the last ends in "\n", so the three bars are one line to
// a reader that splits at newlines. The middle bar fills 12 of 25 cells, 48%, though 10240 of
// 20000 bytes is 51.2%; the test with the same bar expects the printed 0.48.
inline const juce::String progress = "Download\t[                         ]   0%            0 bytes"
                                     "\rDownload\t[============             ]  48%        10240 bytes"
                                     "\rDownload\t[=========================] 100%        20000 bytes\nDownload done.\n";
inline const juce::String manifested = "Sent a total of 20000 bytes\nDFU state(2) = dfuIDLE, status(0) = No error condition is present\nDone!\n";
// Follows a run whose progress is already 1.0, and must not lower it.
inline const juce::String reset = "dfu-util: can't detach\nResetting USB to switch back to Run-Time mode\n";
} // namespace PlainDfu

namespace DfuSe
{
/** What dfu-util prints under -v for a DfuSe file with two elements of 2048 bytes each
    (transfer size 1024, 16 KiB pages), up to the end of its download step. */
inline const juce::String header = "dfu-util 0.11\n\nOpening DFU capable USB device...\nDevice ID 1209:0001\n"
                                   "Device DFU version 011a\nDFU mode device DFU version 011a\n"
                                   "DfuSe interface name: \"Internal Flash  \"\n"
                                   "File contains 1 DFU images\nParsing DFU image 1\nNo target name\n"
                                   "Image for alternate setting 0, (2 elements, total size = 4112)\n"
                                   "Setting Alternate Interface #0 ...\n";
// Two chunks of 0x400 bytes make up the 2048. Tests cut this text at " Download", leading space
// included, to stop after the erase: half the image times the erase's 30% gives 0.15.
inline const juce::String element1 = "Parsing element 1, address = 0x08000000, size = 2048\n"
                                     "Erasing page size 16384 at address 0x08000000, page starting at 0x08000000\n"
                                     " Download from image offset 00000000 to memory 08000000-080003ff, size 1024\n"
                                     " Download from image offset 00000400 to memory 08000400-080007ff, size 1024\n";
// Image offsets start again at 0, so element 1 has to be added: after the first chunk here, 0.5 +
// 0.5 * (0.3 + 0.7 * 0.5) = 0.825. Shares are taken of the 4096 data bytes, not of the header's
// 4112.
inline const juce::String element2 = "Parsing element 2, address = 0x08020000, size = 2048\n"
                                     "Erasing page size 131072 at address 0x08020000, page starting at 0x08020000\n"
                                     " Download from image offset 00000000 to memory 08020000-080203ff, size 1024\n"
                                     " Download from image offset 00000400 to memory 08020400-080207ff, size 1024\n";
// Lifts a DfuSe run from 0.99 to 1.0; "Download done." after the first element leaves it at 0.5.
inline const juce::String parsed = "Done parsing DfuSe file\n";
inline const juce::String reset = "Resetting USB to switch back to Run-Time mode\n";
} // namespace DfuSe
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing
