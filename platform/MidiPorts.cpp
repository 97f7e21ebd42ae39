/*
 * Lists the MIDI outputs, each paired with a string that ports of one device can share, and opens
 * one by its position in that list. The listing is kept between the two calls, so getOutputs has
 * to run before openOutput. A newer listing replaces it, and positions from an older one may then
 * pick another port.
 */
#include "platform/MidiPorts.h"

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
namespace
{
class SystemMidiSender final : public MidiSender
{
public:
    // The output must not be null: sendMessageNow uses it unchecked.
    explicit SystemMidiSender (std::unique_ptr<MidiOutput> openedOutput)
        : output (std::move (openedOutput)) {}

    void sendMessageNow (const MidiMessage& message) override { output->sendMessageNow (message); }

private:
    std::unique_ptr<MidiOutput> output;
};
} // namespace

String alsaDeviceOfPort (const String& identifier)
{
    // "20-0" and "20-1" both give "20"; an identifier without a hyphen comes back whole.
    return identifier.upToFirstOccurrenceOf ("-", false, false);
}

String windowsDeviceOfPort (const String& name, const String& identifier)
{
    // An identifier that merely repeats the name tells nothing more, so the name is parsed
    // instead.
    if (identifier.isNotEmpty() && identifier != name)
        return identifier;

    // "MIDIOUT2 (ZEL Synth)" is the second port of "ZEL Synth".
    if (name.startsWith ("MIDIOUT") && name.endsWithChar (')'))
        if (const auto number = name.fromFirstOccurrenceOf ("MIDIOUT", false, false).upToFirstOccurrenceOf (" (", false, false);
            number.isNotEmpty() && number.containsOnly ("0123456789"))
            return name.fromFirstOccurrenceOf (" (", false, false).dropLastCharacters (1);

    return name;
}

Array<MidiOutputPort> SystemMidiPorts::getOutputs()
{
    lastListed = MidiOutput::getAvailableDevices();

    Array<MidiOutputPort> ports;
    for (const auto& device : lastListed)
    {
       #if JUCE_WINDOWS
        ports.add ({ device.name, windowsDeviceOfPort (device.name, device.identifier) });
       #elif JUCE_LINUX
        ports.add ({ device.name, alsaDeviceOfPort (device.identifier) });
       #else
        ports.add ({ device.name, device.identifier });
       #endif
    }

    return ports;
}

std::unique_ptr<MidiSender> SystemMidiPorts::openOutput (int position)
{
    // Before the first listing the array is empty, so every position gives nullptr.
    if (! isPositiveAndBelow (position, lastListed.size()))
        return nullptr;

    // JUCE 7 opens a port by its identifier; the position picks it from the last listing.
    if (auto output = MidiOutput::openDevice (lastListed.getReference (position).identifier))
        return std::make_unique<SystemMidiSender> (std::move (output));

    return nullptr;
}
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater
