// A list of MIDI outputs that a test controls, and a record of what was opened and sent.
#pragma once

#include "platform/MidiPorts.h"

#include <memory>
#include <set>
#include <vector>

namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing
{
struct FakeMidiState
{
    StringArray names;
    StringArray devices; // each position's device; where none is given, the port's name
    std::set<int> refusedPositions; // positions whose opening fails
    std::vector<std::vector<uint8>> sent;
    std::vector<int> openedPositions; // every successful open, in order
    int openPorts = 0;                // ports open right now
    int enumerations = 0;
};

class FakeMidiPorts final : public MidiPorts
{
public:
    explicit FakeMidiPorts (std::shared_ptr<FakeMidiState> s) : state (std::move (s)) {}

    Array<MidiOutputPort> getOutputs() override
    {
        ++state->enumerations;
        Array<MidiOutputPort> ports;
        for (int i = 0; i < state->names.size(); ++i)
            ports.add ({ state->names[i], state->devices[i].isNotEmpty() ? state->devices[i] : state->names[i] });
        return ports;
    }

    std::unique_ptr<MidiSender> openOutput (int position) override
    {
        if (! isPositiveAndBelow (position, state->names.size()) || state->refusedPositions.count (position) > 0)
            return nullptr;

        state->openedPositions.push_back (position);
        return std::make_unique<Sender> (state);
    }

private:
    struct Sender final : MidiSender
    {
        explicit Sender (std::shared_ptr<FakeMidiState> s) : state (std::move (s)) { ++state->openPorts; }
        ~Sender() override { --state->openPorts; }

        void sendMessageNow (const MidiMessage& message) override
        {
            const auto* data = message.getRawData();
            state->sent.emplace_back (data, data + message.getRawDataSize());
        }

        std::shared_ptr<FakeMidiState> state;
    };

    std::shared_ptr<FakeMidiState> state;
};
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing
