#include "platform/MidiPorts.h"

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
namespace
{
class SystemMidiSender final : public MidiSender
{
public:
    explicit SystemMidiSender (std::unique_ptr<MidiOutput> openedOutput)
        : output (std::move (openedOutput)) {}

    void sendMessageNow (const MidiMessage& message) override { output->sendMessageNow (message); }

private:
    std::unique_ptr<MidiOutput> output;
};
} // namespace

StringArray SystemMidiPorts::getOutputNames()
{
    lastListed = MidiOutput::getAvailableDevices();

    StringArray names;
    for (const auto& device : lastListed)
        names.add (device.name);

    return names;
}

std::unique_ptr<MidiSender> SystemMidiPorts::openOutput (int position)
{
    if (! isPositiveAndBelow (position, lastListed.size()))
        return nullptr;

    // JUCE 7 opens a port by its identifier; the position picks it from the last listing.
    if (auto output = MidiOutput::openDevice (lastListed.getReference (position).identifier))
        return std::make_unique<SystemMidiSender> (std::move (output));

    return nullptr;
}
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater
