// The MIDI side: recognising the instrument's output, keeping the list box and the open
// port in step with the system, and the one bootloader request on the wire.
#include "support/ToolOutputs.h"
#include "support/WorkflowHarness.h"

#include <gtest/gtest.h>

namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing
{
namespace
{
using S = UpdateWorkflow::UpdateState;

struct ScanCase
{
    const char* name;
    std::vector<const char*> ports; // plain text: JUCE objects may not outlive the test run
    int expectedIndex;              // -1: no instrument
};

void PrintTo (const ScanCase& c, std::ostream* os) { *os << c.name; }

class InstrumentPortScan : public ::testing::TestWithParam<ScanCase>
{};

TEST_P (InstrumentPortScan, FindsTheFirstPortNamedLikeTheInstrument)
{
    const auto& c = GetParam();
    const StringArray ports (c.ports.data(), (int) c.ports.size());
    WorkflowHarness harness;
    harness.midi->names = ports;
    auto& updater = harness.create();
    auto& list = Look::midiOutputList (updater);

    EXPECT_EQ (Look::midiOutputIndex (updater), c.expectedIndex);
    EXPECT_FALSE (Look::updateButton (updater).isEnabled()) << "UPDATE waits for the bootloader";

    ASSERT_EQ (list.getNumItems(), ports.size());
    for (int i = 0; i < ports.size(); ++i)
    {
        EXPECT_EQ (list.getItemText (i), ports[i]);
        EXPECT_EQ (list.getItemId (i), i + 1);
    }

    if (c.expectedIndex >= 0)
    {
        EXPECT_EQ (list.getSelectedId(), c.expectedIndex + 1);
        EXPECT_EQ (harness.midi->openedPositions, std::vector<int> { c.expectedIndex });
        EXPECT_EQ (harness.midi->openPorts, 1);
    }
    else
    {
        EXPECT_EQ (list.getSelectedId(), 0);
        EXPECT_EQ (list.getText(), String());
        EXPECT_EQ (harness.midi->openPorts, 0);
    }

    // The request goes out in the first tick exactly when the instrument is listed (once the
    // moment to pick another is over, where several ports fit: FittingPorts in GuardedWriteTests).
    harness.advance ((uint32) portChoiceMs);
    harness.tick();
    EXPECT_EQ ((int) harness.midi->sent.size(), c.expectedIndex >= 0 ? 1 : 0);
    EXPECT_EQ (harness.state(), c.expectedIndex >= 0 ? S::EnteringBootloader : S::WaitingForConnection);
}

INSTANTIATE_TEST_SUITE_P (
    MidiDiscovery,
    InstrumentPortScan,
    ::testing::Values (
        ScanCase { "NoOutputs", {}, -1 },
        ScanCase { "OutputsWithoutTheInstrument", { "Midi Through Port-0", "USB Keys" }, -1 },
        ScanCase { "ExactName", { "ZEL Synth" }, 0 },
        ScanCase { "TextBeforeAndAfter", { "Midi Through Port-0", "24:0 ZEL Synth MIDI 1" }, 1 },
        ScanCase { "OtherLetterCase", { "USB Keys", "zel SYNTH" }, 1 },
        ScanCase { "TwoMatchesTakeTheFirst", { "USB Keys", "ZEL Synth A", "ZEL Synth B" }, 1 },
        ScanCase { "DuplicatesKeptInOrder", { "USB Keys", "USB Keys", "ZEL Synth" }, 2 },
        ScanCase { "WithoutTheBlankIsNotTheInstrument", { "ZELSynth" }, -1 }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (MidiDiscovery, AnyDifferenceInTheListRefillsAndReopensByPosition)
{
    WorkflowHarness harness;
    harness.tool.file ("ZEL_Main.dfu").deleteFile(); // no image: the ticks only scan, nothing is sent
    harness.midi->names = { "Keys", "ZEL Synth" };
    auto& updater = harness.create();
    auto& list = Look::midiOutputList (updater);
    ASSERT_EQ (harness.midi->openedPositions, std::vector<int> { 1 });

    harness.midi->names = { "ZEL Synth", "Keys" }; // same names, other order
    harness.tick();
    EXPECT_EQ (harness.midi->openedPositions, (std::vector<int> { 1, 0 }));
    EXPECT_EQ (harness.midi->openPorts, 1) << "the old port is closed before the new one opens";
    EXPECT_EQ (list.getItemText (0), "ZEL Synth");
    EXPECT_EQ (list.getSelectedId(), 1);

    harness.midi->names = { "ZEL Synth", "keys" }; // only letter case differs
    harness.tick();
    EXPECT_EQ (harness.midi->openedPositions, (std::vector<int> { 1, 0, 0 }));
    EXPECT_EQ (list.getItemText (1), "keys");

    harness.midi->names = {}; // everything unplugged
    harness.tick();
    EXPECT_EQ (list.getNumItems(), 0);
    EXPECT_EQ (Look::midiOutputIndex (updater), -1);
    EXPECT_FALSE (Look::updateButton (updater).isEnabled());
    EXPECT_EQ (harness.midi->openPorts, 0);
}

TEST (MidiDiscovery, AnUnchangedListOnlyEnumeratesAndCompares)
{
    WorkflowHarness harness;
    harness.midi->names = { "Keys", "Pads" };
    auto& updater = harness.create();
    auto& list = Look::midiOutputList (updater);
    list.setSelectedId (2, dontSendNotification); // what the user picked stays

    const auto enumerationsBefore = harness.midi->enumerations;
    for (int i = 0; i < 26; ++i)
        harness.tick();

    EXPECT_EQ (harness.midi->enumerations, enumerationsBefore + 26);
    EXPECT_EQ (list.getSelectedId(), 2);
    EXPECT_TRUE (harness.midi->openedPositions.empty());
}

TEST (MidiDiscovery, ScanningStopsWhenTheBootloaderIsDetected)
{
    WorkflowHarness harness;
    harness.tool.bootloaderPresent();
    harness.midi->names = { "Keys" };
    auto& updater = harness.create();
    harness.tick();
    ASSERT_TRUE (Look::bootloaderDetected (updater));

    const auto enumerations = harness.midi->enumerations;
    harness.midi->names = { "Keys", "ZEL Synth" };
    harness.tick();

    EXPECT_EQ (harness.midi->enumerations, enumerations);
    EXPECT_EQ (Look::midiOutputList (updater).getNumItems(), 1);
    EXPECT_EQ (harness.midi->openPorts, 0);
}

struct PickCase
{
    const char* name;
    std::vector<String> ports;
    int pickedId;                   // the entry the user picks (1-based, as the list counts)
    int expectedSelectedId;         // where the selection ends up
    std::vector<int> expectedOpens; // every port opened, by position, from the start
};

void PrintTo (const PickCase& c, std::ostream* os) { *os << c.name; }

class ListPick : public ::testing::TestWithParam<PickCase>
{};

TEST_P (ListPick, TheInstrumentStaysSelectedAndOpen)
{
    const auto& c = GetParam();
    WorkflowHarness harness;
    harness.tool.file ("ZEL_Main.dfu").deleteFile(); // no image: a tick in the loop below sends nothing
    harness.midi->names = StringArray (c.ports.data(), (int) c.ports.size());
    auto& updater = harness.create();
    auto& list = Look::midiOutputList (updater);

    list.setSelectedId (c.pickedId, sendNotificationAsync); // as a pick in the drop-down does
    WorkflowHarness::runMessageLoop (50);

    EXPECT_EQ (list.getSelectedId(), c.expectedSelectedId);
    EXPECT_EQ (harness.midi->openedPositions, c.expectedOpens);
    EXPECT_EQ (harness.midi->openPorts, c.expectedOpens.empty() ? 0 : 1);
    EXPECT_FALSE (Look::updateButton (updater).isEnabled()) << "UPDATE waits for the bootloader";
}

INSTANTIATE_TEST_SUITE_P (
    MidiDiscovery,
    ListPick,
    ::testing::Values (
        PickCase { "AnotherEntryPutsTheSelectionBackAndReopens", { "Keys", "ZEL Synth", "Pads" }, 3, 2, { 1, 1 } },
        PickCase { "TheInstrumentItselfChangesNothing", { "Keys", "ZEL Synth" }, 2, 2, { 1 } },
        PickCase { "WithoutTheInstrumentOpensNothing", { "Keys", "Pads" }, 2, 2, {} }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (MidiDiscovery, APortHeldByAnotherProgramIsTriedAgainEverySecond)
{
    WorkflowHarness harness;
    harness.midi->names = { "ZEL Synth" };
    harness.midi->refusedPositions = { 0 };
    auto& updater = harness.create();

    EXPECT_EQ (Look::midiOutputIndex (updater), 0);
    EXPECT_FALSE (Look::updateButton (updater).isEnabled());

    for (int i = 0; i < 30; ++i)
        harness.tick();
    harness.probeTick(); // tries, and fails again
    EXPECT_TRUE (harness.midi->sent.empty());
    EXPECT_EQ (harness.state(), S::WaitingForConnection);
    EXPECT_EQ (harness.shown(), compose ({ 0 }));

    harness.midi->refusedPositions.clear(); // the other program lets go
    harness.tick();
    EXPECT_TRUE (harness.midi->sent.empty()) << "only the once-a-second tick tries again";

    harness.probeTick();
    EXPECT_EQ (harness.midi->openPorts, 1);
    EXPECT_TRUE (harness.midi->sent.empty()) << "the request goes out in the tick after the port opens";

    harness.tick();
    EXPECT_EQ (harness.midi->sent.size(), 1u);
    EXPECT_EQ (harness.state(), S::EnteringBootloader);
}

TEST (MidiDiscovery, TheRequestIsTheEighteenBytesAndGoesOutOnce)
{
    WorkflowHarness harness;
    harness.midi->names = { "ZEL Synth" };
    harness.create();

    for (int i = 0; i < 100; ++i)
        harness.tick (i % 25 == 0 ? probeTimerId : fastTimerId);

    const std::vector<uint8> expected { 0xF0, sysExManufacturerId[0], sysExManufacturerId[1], sysExManufacturerId[2],
                                        0x02, 0x01, 0x11, 0x00, 'B', 'O', 'O', 'T', ' ', 'Z', 'E', 'L', 0x00, 0xF7 };
    ASSERT_EQ (harness.midi->sent.size(), 1u);
    EXPECT_EQ (harness.midi->sent[0], expected);
    EXPECT_EQ (Look::bootloaderMessage (harness.component()).getTimeStamp(), 0.0);
}

TEST (MidiDiscovery, NoSecondDownloadWhileOneRuns)
{
    WorkflowHarness harness;
    harness.midi->names = { "ZEL Synth" };
    harness.tool.bootloaderAppearsAtProbeRun (2);
    harness.tool.downloadHangs();
    auto& updater = harness.create();
    auto& button = Look::updateButton (updater);

    harness.tick();
    ASSERT_TRUE (harness.tickUntil ([&] { return harness.state() == S::ReadyToUpdate; }));
    ASSERT_TRUE (button.isEnabled());

    harness.clickUpdate();
    ASSERT_TRUE (waitFor ([&] { return harness.tool.downloadRuns() == 1; }));

    Look::selectInstrumentOutput (updater); // a pick in the list after the click
    EXPECT_FALSE (button.isEnabled());

    const auto firstRun = harness.tool.lastDownloadPid();
    updater.buttonClicked (&button); // and a click that reached the button all the same
    harness.tick();
    EXPECT_EQ (harness.state(), S::Updating);
    // A second run would have logged itself within this time, and killed the first.
    EXPECT_FALSE (waitFor ([&] { return harness.tool.downloadRuns() > 1; }, 1000));
    EXPECT_TRUE (processIsAlive (firstRun)) << "the first write goes on";
}
// ---- the ports of one device, and of several ---------------------------------------------

struct Port
{
    const char* name;
    const char* device;
};

StringArray namesOf (const std::vector<Port>& ports)
{
    StringArray names;
    for (const auto& port : ports)
        names.add (port.name);
    return names;
}

StringArray devicesOf (const std::vector<Port>& ports)
{
    StringArray devices;
    for (const auto& port : ports)
        devices.add (port.device);
    return devices;
}

void listPorts (WorkflowHarness& harness, const std::vector<Port>& ports)
{
    harness.midi->names = namesOf (ports);
    harness.midi->devices = devicesOf (ports);
}

struct DeviceCase
{
    const char* name;
    std::vector<Port> ports;
    int chosen;           // the port the request goes to when nobody picks
    bool userGetsAChoice; // the request waits for a pick among different devices
    const char* reasonPart; // while waiting: what the reason line names
};

void PrintTo (const DeviceCase& c, std::ostream* os) { *os << c.name; }

class PortsOfDevices : public ::testing::TestWithParam<DeviceCase>
{};

TEST_P (PortsOfDevices, OneDevicesPortsAreOneInstrument)
{
    const auto& c = GetParam();
    WorkflowHarness harness;
    listPorts (harness, c.ports);
    auto& updater = harness.create();
    EXPECT_EQ (Look::midiOutputIndex (updater), c.chosen);

    harness.tick();
    if (c.userGetsAChoice)
    {
        EXPECT_TRUE (harness.midi->sent.empty());
        EXPECT_TRUE (Look::currentWaitingReason (updater).contains (c.reasonPart)) << Look::currentWaitingReason (updater);
        harness.advance ((uint32) portChoiceMs); // the moment is over
        harness.tick();
    }
    else
    {
        EXPECT_EQ (Look::currentWaitingReason (updater), String()) << "a device's own further port is no other choice";
    }

    ASSERT_EQ (harness.midi->sent.size(), 1u);
    EXPECT_EQ (harness.midi->openedPositions.back(), c.chosen);
    EXPECT_EQ (harness.state(), S::EnteringBootloader);
}

INSTANTIATE_TEST_SUITE_P (
    MidiDiscovery,
    PortsOfDevices,
    ::testing::Values (
        // ALSA: one sequencer client, two ports.
        DeviceCase { "TwoPortsOfOneDeviceGoToTheFirstAtOnce", { { "Midi Through Port-0", "14" }, { "ZEL Synth MIDI 1", "24" }, { "ZEL Synth MIDI 2", "24" } }, 1, false, "" },
        DeviceCase { "TheFirstListedPortOfTheDevice", { { "ZEL Synth MIDI 2", "24" }, { "ZEL Synth MIDI 1", "24" } }, 0, false, "" },
        // Windows: the second port as WinMM names it, on the same driver interface.
        DeviceCase { "WindowsNamesTheFurtherPorts",
                     { { "ZEL Synth", "ZEL Synth" }, { "MIDIOUT2 (ZEL Synth)", "ZEL Synth" } }, 0, false, "" },
        DeviceCase { "TwoDevicesWait", { { "ZEL Synth MIDI 1", "24" }, { "ZEL Synth MIDI 2", "24" }, { "ZEL Synth MIDI 1", "28" } }, 0, true,
                     "also matching: \"ZEL Synth MIDI 1\". Pick" },
        DeviceCase { "AnotherProgramsPortWaits", { { "ZEL Synth MIDI 1", "24" }, { "ZEL Synth MIDI 2", "24" }, { "Not ZEL Synth", "130" } }, 0, true,
                     "also matching: \"Not ZEL Synth\". Pick" }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

struct KeyCase
{
    const char* name;
    const char* portName;
    const char* identifier;
    const char* device;
};

void PrintTo (const KeyCase& c, std::ostream* os) { *os << c.name; }

class WindowsDevice : public ::testing::TestWithParam<KeyCase>
{};

TEST_P (WindowsDevice, IsTheInterfaceOrTheNameWithoutThePortNumber)
{
    EXPECT_EQ (windowsDeviceOfPort (GetParam().portName, GetParam().identifier), GetParam().device);
}

INSTANTIATE_TEST_SUITE_P (
    MidiDiscovery,
    WindowsDevice,
    ::testing::Values (
        KeyCase { "FirstPort", "ZEL Synth", "ZEL Synth", "ZEL Synth" },
        KeyCase { "SecondPort", "MIDIOUT2 (ZEL Synth)", "MIDIOUT2 (ZEL Synth)", "ZEL Synth" },
        KeyCase { "TwelfthPort", "MIDIOUT12 (ZEL Synth)", "MIDIOUT12 (ZEL Synth)", "ZEL Synth" },
        KeyCase { "NotAPortNumber", "MIDIOUTX (ZEL Synth)", "MIDIOUTX (ZEL Synth)", "MIDIOUTX (ZEL Synth)" },
        KeyCase { "TheInterfaceDecides", "MIDIOUT2 (ZEL Synth)", "\\\\?\\usb#vid_1209&pid_0002&mi_01#7&1b2&0&0001#{6994ad04}", "\\\\?\\usb#vid_1209&pid_0002&mi_01#7&1b2&0&0001#{6994ad04}" }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (MidiDiscovery, OnAlsaADeviceIsItsSequencerClient)
{
    EXPECT_EQ (alsaDeviceOfPort ("24-0"), "24");
    EXPECT_EQ (alsaDeviceOfPort ("24-1"), "24");
    EXPECT_NE (alsaDeviceOfPort ("128-0"), alsaDeviceOfPort ("129-0"));
}

/** A port of another device that comes and goes every few seconds does not start the
    moment to pick again: the request goes out when the first moment is over. */
TEST (MidiDiscovery, APortComingAndGoingBesideDoesNotRestartTheChoice)
{
    const std::vector<Port> devices { { "ZEL Synth MIDI 1", "24" }, { "ZEL Synth MIDI 1", "28" } };
    auto withFlapper = devices;
    withFlapper.insert (withFlapper.begin(), { "Virtual Keys", "130" }); // listed before them: positions shift

    WorkflowHarness harness;
    listPorts (harness, devices);
    harness.create();
    harness.tick();
    ASSERT_TRUE (harness.midi->sent.empty());

    // Each round is a second: the moment's end moves a second closer, and the port flaps.
    for (int second = 1; second < portChoiceMs / 1000; ++second)
    {
        harness.advance (1000);
        listPorts (harness, second % 2 == 1 ? withFlapper : devices);
        harness.tick();
        ASSERT_TRUE (harness.midi->sent.empty()) << "sent after " << second << " s";
    }

    harness.advance (1000);
    listPorts (harness, withFlapper);
    harness.tick();
    ASSERT_EQ (harness.midi->sent.size(), 1u) << "the flapping port started the moment again";
    EXPECT_EQ (harness.midi->openedPositions.back(), 1) << "the first device, where it is listed now";
}

struct StandCase
{
    const char* name;
    std::vector<Port> after; // the list after the user's pick of the second device
    int sentTo;
};

void PrintTo (const StandCase& c, std::ostream* os) { *os << c.name; }

class UsersPick : public ::testing::TestWithParam<StandCase>
{};

TEST_P (UsersPick, StandsWhileItsPortIsListed)
{
    WorkflowHarness harness;
    listPorts (harness, { { "ZEL Synth MIDI 1", "24" }, { "ZEL Synth MIDI 1", "28" } });
    auto& updater = harness.create();
    harness.tick();
    ASSERT_TRUE (harness.midi->sent.empty());

    auto& list = Look::midiOutputList (updater);
    // The user picks the second device (as the list's change does; no timer runs in between).
    list.setSelectedId (2, dontSendNotification);
    Look::selectInstrumentOutput (updater);
    ASSERT_EQ (Look::midiOutputIndex (updater), 1);

    // The list changes before the next tick sends.
    listPorts (harness, GetParam().after);
    harness.tick();
    ASSERT_EQ (harness.midi->sent.size(), 1u);
    EXPECT_EQ (harness.midi->openedPositions.back(), GetParam().sentTo);
    EXPECT_EQ (list.getSelectedId(), GetParam().sentTo + 1);
}

INSTANTIATE_TEST_SUITE_P (
    MidiDiscovery,
    UsersPick,
    ::testing::Values (
        StandCase { "AnotherPortAppears", { { "Virtual Keys", "130" }, { "ZEL Synth MIDI 1", "24" }, { "ZEL Synth MIDI 1", "28" } }, 2 },
        StandCase { "TheFirstDeviceGoes", { { "ZEL Synth MIDI 1", "28" } }, 0 },
        StandCase { "ThePickedDeviceGoes", { { "Virtual Keys", "130" }, { "ZEL Synth MIDI 1", "24" } }, 1 }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

} // namespace
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing
