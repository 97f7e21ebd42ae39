// The computer's MIDI outputs, behind a seam so that the workflow runs without hardware.
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>

namespace QZ::Hardware::ZELSynthFirmwareUpdater
{
using namespace juce;

/** An open MIDI output. Destroying it closes the port. */
class MidiSender
{
public:
    virtual ~MidiSender() = default;
    virtual void sendMessageNow (const MidiMessage& message) = 0;
};

/** Lists the MIDI outputs and opens one of them. */
class MidiPorts
{
public:
    virtual ~MidiPorts() = default;

    /** The names of the current outputs, in the system's order. */
    virtual StringArray getOutputNames() = 0;

    /** Opens the output at a position of the list that getOutputNames() last gave;
        null when it cannot be opened. */
    virtual std::unique_ptr<MidiSender> openOutput (int position) = 0;
};

/** The real MIDI outputs, through JUCE's MidiOutput. */
class SystemMidiPorts final : public MidiPorts
{
public:
    StringArray getOutputNames() override;
    std::unique_ptr<MidiSender> openOutput (int position) override;

private:
    // Identifiers of the last listing: a port is opened by its position in that list.
    Array<MidiDeviceInfo> lastListed;
};
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater
