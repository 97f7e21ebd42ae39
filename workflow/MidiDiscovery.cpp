// The MIDI side of the workflow: finding the instrument's output by its name, keeping
// the list box and the open port in step with the system, and the bootloader request.
#include "workflow/MainComponent.h"

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
namespace
{
const String instrumentPortName { "ZEL Synth" };

int findInstrumentPort (const StringArray& names)
{
    for (int i = 0; i < names.size(); ++i)
        if (names[i].containsIgnoreCase (instrumentPortName))
            return i;

    return -1;
}
} // namespace

void MainComponent::refreshMidiOutputs()
{
    if (! scanMidiOutputs || bootloaderDetected)
        return;

    const auto names = platform.midiPorts->getOutputNames();

    // An unchanged list (exactly: count, order and letter case) leaves everything alone.
    if (names == midiOutputNames)
        return;

    // UPDATE stays unavailable until the bootloader is there: only then can it write.
    midiOutputIndex = findInstrumentPort (names);

    midiOutputList.clear (dontSendNotification);
    midiOutputList.addItemList (names, 1);

    midiOutput.reset();

    if (midiOutputIndex >= 0)
    {
        midiOutput = platform.midiPorts->openOutput (midiOutputIndex);
        midiOutputList.setSelectedId (midiOutputIndex + 1, dontSendNotification);
    }

    midiOutputNames = names;
}

void MainComponent::selectInstrumentOutput()
{
    if (! midiOutputNames.isEmpty())
    {
        const auto position = findInstrumentPort (midiOutputNames);

        if (position >= 0)
            midiOutputIndex = position;
    }

    midiOutput.reset();

    if (midiOutputIndex >= 0)
    {
        midiOutput = platform.midiPorts->openOutput (midiOutputIndex);
        midiOutputList.setSelectedId (midiOutputIndex + 1, dontSendNotification);
    }
}

void MainComponent::retryInstrumentOutput()
{
    if (midiOutputIndex >= 0 && midiOutput == nullptr)
        midiOutput = platform.midiPorts->openOutput (midiOutputIndex);
}

void MainComponent::buildBootloaderMessage()
{
    const uint8 payload[16] {
        sysExManufacturerId[0], sysExManufacturerId[1], sysExManufacturerId[2],
        0x02, 0x01, 0x11, 0x00,
        'B', 'O', 'O', 'T', ' ', 'Z', 'E', 'L',
        0x00
    };

    bootloaderMessage = MidiMessage::createSysExMessage (payload, (int) sizeof (payload));
}
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater
