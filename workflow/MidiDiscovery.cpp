// The MIDI side of the workflow: finding the instrument's output by its name, keeping
// the list box and the open port in step with the system, and the bootloader request.
#include "ui/MainComponent.h"

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
namespace
{
const String instrumentPortName { "ZEL Synth" };

/** How well a port's name fits the instrument, letter case ignored: 2 for "ZEL Synth" or a
    name that starts with it (the instrument's own ports), 1 for one that only contains it
    (such as another program's "Not ZEL Synth"), 0 for none. */
int portFit (const String& name)
{
    if (name.startsWithIgnoreCase (instrumentPortName))
        return 2;
    return name.containsIgnoreCase (instrumentPortName) ? 1 : 0;
}

/** The best fitting port, the first of equals; -1 when none fits. */
int findInstrumentPort (const StringArray& names)
{
    int best = -1;

    for (int i = 0; i < names.size(); ++i)
        if (portFit (names[i]) > (best < 0 ? 0 : portFit (names[best])))
            best = i;

    return best;
}

/** The devices with a port that fits, each once, in the order of the list. */
StringArray devicesThatFit (const StringArray& names, const StringArray& devices)
{
    StringArray fitting;
    for (int i = 0; i < names.size(); ++i)
        if (portFit (names[i]) > 0)
            fitting.addIfNotAlreadyThere (devices[i]);
    return fitting;
}

bool sameDevices (StringArray a, StringArray b)
{
    a.sort (false);
    b.sort (false);
    return a == b;
}
} // namespace

void MainComponent::refreshMidiOutputs()
{
    if (! scanMidiOutputs || bootloaderDetected)
        return;

    StringArray names, devices;
    for (const auto& port : platform.midiPorts->getOutputs())
    {
        names.add (port.name);
        devices.add (port.device);
    }

    // An unchanged list (exactly: count, order and letter case) leaves everything alone.
    if (names == midiOutputNames && devices == midiOutputDevices)
        return;

    // The user's pick stands while its port is listed; otherwise the instrument's first port
    // is taken. UPDATE stays unavailable until the bootloader is there: only then can it write.
    int picked = -1;
    if (portPickedByUser && isPositiveAndBelow (midiOutputIndex, midiOutputNames.size()))
        for (int i = 0; i < names.size() && picked < 0; ++i)
            if (names[i] == midiOutputNames[midiOutputIndex] && devices[i] == midiOutputDevices[midiOutputIndex])
                picked = i;

    portPickedByUser = picked >= 0;
    midiOutputIndex = portPickedByUser ? picked : findInstrumentPort (names);

    // With several devices that fit, the user gets a moment to pick another before the
    // request goes out. Only another set of such devices starts that moment again: ports
    // that come and go beside them, or the further ports of one device, do not.
    if (const auto fitting = devicesThatFit (names, devices); ! sameDevices (fitting, matchingDevices))
    {
        matchingDevices = fitting;
        portChoiceEndsAt = matchingDevices.size() > 1 ? jmax (1u, Time::getMillisecondCounter() + (uint32) portChoiceMs) : 0;
    }

    midiOutputList.clear (dontSendNotification);
    midiOutputList.addItemList (names, 1);

    midiOutput.reset();

    if (midiOutputIndex >= 0)
    {
        midiOutput = platform.midiPorts->openOutput (midiOutputIndex);
        midiOutputList.setSelectedId (midiOutputIndex + 1, dontSendNotification);
    }

    midiOutputNames = names;
    midiOutputDevices = devices;
}

void MainComponent::selectInstrumentOutput()
{
    // A pick of another port that also fits the name is the user's choice of the
    // instrument; any other pick puts the selection back on the instrument's port.
    const auto picked = midiOutputList.getSelectedId() - 1;

    if (isPositiveAndBelow (picked, midiOutputNames.size()) && portFit (midiOutputNames[picked]) > 0)
    {
        midiOutputIndex = picked;
        portPickedByUser = true;
    }
    else if (! midiOutputNames.isEmpty())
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

bool MainComponent::waitingForPortChoice() const
{
    return portChoiceEndsAt != 0 && ! portPickedByUser && (int32) (portChoiceEndsAt - Time::getMillisecondCounter()) > 0;
}

String MainComponent::portChoiceReason() const
{
    if (matchingDevices.size() < 2 || ! isPositiveAndBelow (midiOutputIndex, midiOutputNames.size()))
        return {};

    // The other devices' fitting ports; the chosen device's further ports are no choice.
    const auto chosen = midiOutputNames[midiOutputIndex];
    StringArray others;
    for (int i = 0; i < midiOutputNames.size(); ++i)
        if (portFit (midiOutputNames[i]) > 0 && midiOutputDevices[i] != midiOutputDevices[midiOutputIndex])
            others.add ("\"" + midiOutputNames[i] + "\"");

    if (others.isEmpty())
        return {};

    if (waitingForPortChoice())
        return "Using \"" + chosen + "\"; also matching: " + others.joinIntoString (", ") + ". Pick another in the list.";
    if (! scanMidiOutputs) // the request has gone out
        return "Sent to \"" + chosen + "\"; also matching: " + others.joinIntoString (", ") + ".";
    return {};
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
