// The MIDI side of the workflow: finding the instrument's output by its name, keeping
// the list box and the open port in step with the system, and the bootloader request.
#include "workflow/MainComponent.h"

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

StringArray portsThatFit (const StringArray& names)
{
    StringArray fitting;
    for (const auto& name : names)
        if (portFit (name) > 0)
            fitting.add (name);
    return fitting;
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

    // With several candidates the user gets a moment to pick another before the request
    // goes out; a list that changes starts that moment again.
    matchingPortNames = portsThatFit (names);
    portPickedByUser = false;
    portChoiceEndsAt = matchingPortNames.size() > 1 ? jmax (1u, Time::getMillisecondCounter() + (uint32) portChoiceMs) : 0;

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
    if (matchingPortNames.size() < 2 || ! isPositiveAndBelow (midiOutputIndex, midiOutputNames.size()))
        return {};

    const auto chosen = midiOutputNames[midiOutputIndex];
    StringArray others;
    for (const auto& name : matchingPortNames)
        if (name != chosen)
            others.add ("\"" + name + "\"");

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
