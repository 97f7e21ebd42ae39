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

/** One MIDI output as listed: its name, and which device it belongs to. */
struct MidiOutputPort
{
    String name;
    String device; // the same for every port of one device, and for nothing else

    bool operator== (const MidiOutputPort& other) const { return name == other.name && device == other.device; }
    bool operator!= (const MidiOutputPort& other) const { return ! operator== (other); }
};

/** Which device a port belongs to, from what JUCE tells of it. On ALSA the identifier is
    "client-port" and a device is one sequencer client. WinMM names a device's further ports
    "MIDIOUT2 (Name)" and so on, and gives all ports on one driver interface that interface's
    path as their identifier (the name where the driver tells none). */
String alsaDeviceOfPort (const String& identifier);
String windowsDeviceOfPort (const String& name, const String& identifier);

/** Lists the MIDI outputs and opens one of them. */
class MidiPorts
{
public:
    virtual ~MidiPorts() = default;

    /** The current outputs, in the system's order. */
    virtual Array<MidiOutputPort> getOutputs() = 0;

    /** Opens the output at a position of the list that getOutputs() last gave;
        null when it cannot be opened. */
    virtual std::unique_ptr<MidiSender> openOutput (int position) = 0;
};

/** The real MIDI outputs, through JUCE's MidiOutput. */
class SystemMidiPorts final : public MidiPorts
{
public:
    Array<MidiOutputPort> getOutputs() override;
    std::unique_ptr<MidiSender> openOutput (int position) override;

private:
    // Identifiers of the last listing: a port is opened by its position in that list.
    Array<MidiDeviceInfo> lastListed;
};
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater
