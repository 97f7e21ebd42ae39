#include "workflow/InstrumentPort.h"
#include "workflow/Constants.h"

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

InstrumentPort::InstrumentPort (MidiPorts& midiPorts)
    : ports (midiPorts)
{
}

MidiMessage InstrumentPort::buildBootloaderMessage()
{
    const uint8 payload[16] {
        sysExManufacturerId[0], sysExManufacturerId[1], sysExManufacturerId[2],
        0x02, 0x01, 0x11, 0x00,
        'B', 'O', 'O', 'T', ' ', 'Z', 'E', 'L',
        0x00
    };

    return MidiMessage::createSysExMessage (payload, (int) sizeof (payload));
}

void InstrumentPort::refreshMidiOutputs (uint32 now)
{
    if (! scanMidiOutputs)
        return;

    StringArray names, devices;
    for (const auto& port : ports.getOutputs())
    {
        names.add (port.name);
        devices.add (port.device);
    }

    // An unchanged list (exactly: count, order and letter case) leaves everything alone.
    if (names == midiOutputNames && devices == midiOutputDevices)
        return;

    // The user's pick stands while its port is listed; otherwise the instrument's first port
    // is taken.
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
        portChoiceEndsAt = matchingDevices.size() > 1 ? jmax (1u, now + (uint32) portChoiceMs) : 0;
    }

    midiOutputNames = names;
    midiOutputDevices = devices;
    openChosenOutput();
}

void InstrumentPort::selectInstrumentOutput (int picked)
{
    if (isPositiveAndBelow (picked, midiOutputNames.size()) && portFit (midiOutputNames[picked]) > 0)
    {
        midiOutputIndex = picked;
        portPickedByUser = true;
    }
    else if (const auto position = findInstrumentPort (midiOutputNames); position >= 0)
    {
        midiOutputIndex = position;
    }

    openChosenOutput();
}

void InstrumentPort::openChosenOutput()
{
    midiOutput.reset();

    if (midiOutputIndex >= 0)
        midiOutput = ports.openOutput (midiOutputIndex);
}

void InstrumentPort::retryInstrumentOutput()
{
    if (midiOutputIndex >= 0 && midiOutput == nullptr)
        midiOutput = ports.openOutput (midiOutputIndex);
}

void InstrumentPort::noteOpenState (uint32 now)
{
    if (! isListed() || isOpen() || waitingForPortChoice (now))
        instrumentUnopenedSince = 0;
    else if (instrumentUnopenedSince == 0)
        instrumentUnopenedSince = jmax (1u, now);
}

void InstrumentPort::sendRequest()
{
    if (midiOutput == nullptr || requestWentOut)
        return;

    scanMidiOutputs = false;
    requestWentOut = true;
    midiOutput->sendMessageNow (bootloaderMessage);
}

bool InstrumentPort::waitingForPortChoice (uint32 now) const
{
    return portChoiceEndsAt != 0 && ! portPickedByUser && (int32) (portChoiceEndsAt - now) > 0;
}

String InstrumentPort::portChoiceReason (uint32 now) const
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

    if (waitingForPortChoice (now))
        return "Using \"" + chosen + "\"; also matching: " + others.joinIntoString (", ") + ". Pick another in the list.";
    if (requestWentOut)
        return "Sent to \"" + chosen + "\"; also matching: " + others.joinIntoString (", ") + ".";
    return {};
}
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater
