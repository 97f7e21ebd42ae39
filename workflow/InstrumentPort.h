// The MIDI side of the update: the instrument's port among the computer's outputs, the user's
// pick of one, and the request that restarts the instrument in its bootloader.
#pragma once

#include "platform/MidiPorts.h"

#include <memory>

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
class InstrumentPort
{
public:
    explicit InstrumentPort (MidiPorts& ports);

    /** Looks at the outputs listed now; an unchanged list leaves everything alone. Does
        nothing once the request has gone out. */
    void refreshMidiOutputs (uint32 now);

    /** The user picked the port at `position` in the list. A port whose name fits the
        instrument becomes the user's choice; any other pick goes back to the instrument's. */
    void selectInstrumentOutput (int position);

    /** A listed port that could not be opened is tried again (once a second). */
    void retryInstrumentOutput();

    /** Sends the bootloader request through the open port; scanning ends with it. */
    void sendRequest();

    bool isListed() const noexcept { return midiOutputIndex >= 0; }
    bool isOpen() const noexcept { return midiOutput != nullptr; }
    bool requestSent() const noexcept { return requestWentOut; }

    /** Several devices fit and the user may still pick another: nothing goes out yet. */
    bool waitingForPortChoice (uint32 now) const;

    /** Since when the listed instrument's port has failed to open; 0 while it is open or
        not listed. */
    uint32 unopenedSince() const noexcept { return instrumentUnopenedSince; }

    /** Keeps `unopenedSince` in step with the port, for the notice that another program
        holds it: counted only while the request would otherwise go out. */
    void noteOpenState (uint32 now);

    /** With several fitting devices: which port is used and which others fit. */
    String portChoiceReason (uint32 now) const;

    const StringArray& getMidiOutputNames() const noexcept { return midiOutputNames; }
    int getMidiOutputIndex() const noexcept { return midiOutputIndex; }
    const MidiMessage& getBootloaderMessage() const noexcept { return bootloaderMessage; }

    /** The request that restarts the instrument in its bootloader. */
    static MidiMessage buildBootloaderMessage();

private:
    void openChosenOutput();

    MidiPorts& ports;
    const MidiMessage bootloaderMessage { buildBootloaderMessage() };
    StringArray midiOutputNames;
    StringArray midiOutputDevices; // the device of each listed port: one device's ports are one instrument
    int midiOutputIndex = -1;
    std::unique_ptr<MidiSender> midiOutput;
    bool scanMidiOutputs = true;
    bool requestWentOut = false;
    bool portPickedByUser = false; // the user's pick stands while its port is listed
    StringArray matchingDevices;   // every listed device with a port whose name fits
    uint32 portChoiceEndsAt = 0;   // when several devices fit: the request waits until then
    uint32 instrumentUnopenedSince = 0;
};
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater
