// The update workflow on its own, without a window or a timer: roads through its states,
// driven by events with a clock the test moves, each step with the state it leads to and
// what the window then shows. The tool runs are the fake dfu-util's real runs.
#include "support/FakeMidiPorts.h"
#include "support/FakeTool.h"
#include "support/FirmwareFiles.h"
#include "support/JucePrinters.h"
#include "support/ToolOutputs.h"
#include "workflow/UpdateWorkflow.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing
{
namespace
{
using S = UpdateWorkflow::UpdateState;

String compose (std::initializer_list<int> messageIndices)
{
    String text;
    for (auto index : messageIndices)
        text += statusMessages[index];
    return text;
}

/** An UpdateWorkflow on fake MIDI outputs and the fake tool, with a clock that only moves
    when the test moves it. */
struct Driver
{
    Driver()
    {
        services.midiPorts = std::make_unique<FakeMidiPorts> (midi);
        services.executableDirectory = [dir = tool.getDirectory()] { return dir; };
        services.showOkCancelBox = [this] (const String& title, const String& message) {
            boxesShown.emplace_back (title, message);
            if (duringBox != nullptr)
                duringBox();
            return true;
        };
    }

    ~Driver() { workflow.reset(); }

    UpdateWorkflow& create()
    {
        workflow = std::make_unique<UpdateWorkflow> (services);
        workflow->start ([this] { return clock; }, arrivalsTold);
        fast(); // the first tick, once the window shows: the first probe, to its end
        return *workflow;
    }

    /** A tick of the 40 ms timer, once the tool run it may start (the first probe) has ended. */
    void fast()
    {
        clock += (uint32) fastTimerIntervalMs;
        workflow->timerCallback (clock, false);
        settle();
    }

    /** A tick of the 1000 ms timer, once the tool run it may start has ended (a real run,
        waited for with a deadline), so that each probe tick sees the one before it. */
    void probe()
    {
        clock += (uint32) probeTimerIntervalMs;
        workflow->timerCallback (clock, true);
        settle();
    }

    /** Until the runs going now have ended and their output is read (real time, with a
        deadline): the next tick then sees each run's whole result. */
    void settle()
    {
        const auto ended = [] (const ToolProcess* run) { return run == nullptr || ! run->wasStarted() || run->hasEnded(); };
        const auto deadline = Time::getMillisecondCounter() + 10000;
        while (Time::getMillisecondCounter() < deadline
               && ! (ended (workflow->getWatch().getProbeProcess()) && ended (&workflow->getWrite().getProcess())))
            Thread::sleep (2);
    }

    /** Probe ticks until the condition holds; false after `ticks` of them. */
    bool probeUntil (const std::function<bool()>& condition, int ticks = 80)
    {
        for (int i = 0; i < ticks; ++i)
        {
            if (condition())
                return true;
            probe();
            fast();
        }
        return condition();
    }

    /** A click on UPDATE, then the run it starts to its end. */
    void click()
    {
        workflow->clickUpdate (clock);
        settle();
    }

    WindowView view() const { return workflow->getView (clock); }
    int state() const { return workflow->getUpdateState(); }

    std::shared_ptr<FakeMidiState> midi = std::make_shared<FakeMidiState>();
    FakeToolDirectory tool;
    PlatformServices services;
    std::vector<std::pair<String, String>> boxesShown;
    std::function<void()> duringBox;
    bool arrivalsTold = true; // the platform tells of USB devices arriving
    uint32 clock = 0xfffff000u; // near the counter's wrap: every interval is taken modulo 2^32
    std::unique_ptr<UpdateWorkflow> workflow;
};

/** One step of a road: an event, then what it leads to. */
struct Step
{
    std::function<void (Driver&)> event;
    int state = 0;
    String status = {};                       // empty: not checked
    std::optional<bool> updateEnabled = {};
    std::optional<bool> listEnabled = {};
    std::optional<int> probeCount = {};
    std::optional<int> sends = {};
    String reasonHolds = {};                  // a part of the reason line; "-" for none at all
    std::optional<int> probeRuns = {};        // the tool's probe runs so far, counted or not
};

struct Road
{
    const char* name;
    std::function<void (Driver&)> setUp;
    std::vector<Step> steps;
};

void PrintTo (const Road& road, std::ostream* os) { *os << road.name; }

const auto fastTick = [] (Driver& d) { d.fast(); };
const auto probeTick = [] (Driver& d) { d.probe(); };
const auto clickUpdate = [] (Driver& d) { d.click(); };

/** A USB device arrives (the platform's notice), and the run it starts ends; then a tick. */
const auto arrival = [] (Driver& d) {
    d.workflow->usbDeviceArrived (d.clock);
    d.settle();
    d.fast();
    d.fast();
};

/** Probe ticks until the state is reached (or the road's step then fails). */
std::function<void (Driver&)> probesUntil (int state)
{
    return [state] (Driver& d) { d.probeUntil ([&] { return d.state() == state; }); };
}

/** `n` probe ticks. */
std::function<void (Driver&)> probes (int n)
{
    return [n] (Driver& d) {
        for (int i = 0; i < n; ++i)
            d.probe();
    };
}

/** The report's moment, and the tick that shows it. */
const auto reportDelay = [] (Driver& d) {
    d.clock += (uint32) reportDelayMs;
    d.fast();
};

const auto instrument = [] (Driver& d) { d.midi->names = { "Midi Through Port-0", "ZEL Synth MIDI 1" }; };

class Roads : public ::testing::TestWithParam<Road>
{};

TEST_P (Roads, EachStepLeadsWhereItShould)
{
    const auto& road = GetParam();
    Driver d;
    if (road.setUp != nullptr)
        road.setUp (d);
    d.create();

    for (size_t i = 0; i < road.steps.size(); ++i)
    {
        const auto& step = road.steps[i];
        step.event (d);
        const auto view = d.view();
        SCOPED_TRACE ("step " + std::to_string (i + 1) + ", status " + view.statusText.replace ("\n", "|").toStdString()
                      + ", reason \"" + view.reason.toStdString() + "\"");

        EXPECT_EQ (d.state(), step.state);
        if (step.status.isNotEmpty())
        {
            EXPECT_EQ (view.statusText, step.status);
        }
        if (step.updateEnabled)
        {
            EXPECT_EQ (view.updateEnabled, *step.updateEnabled);
        }
        if (step.listEnabled)
        {
            EXPECT_EQ (view.listEnabled, *step.listEnabled);
        }
        if (step.probeCount)
        {
            EXPECT_EQ (d.workflow->getWatch().getProbeCount(), *step.probeCount);
        }
        if (step.sends)
        {
            EXPECT_EQ ((int) d.midi->sent.size(), *step.sends);
        }
        if (step.probeRuns)
        {
            EXPECT_EQ (d.tool.probeRuns(), *step.probeRuns);
        }
        if (step.reasonHolds == "-")
        {
            EXPECT_EQ (view.reason, String());
        }
        else if (step.reasonHolds.isNotEmpty())
        {
            EXPECT_TRUE (view.reason.contains (step.reasonHolds));
        }

        // Wherever it is shown, "Click the UPDATE Button" comes with UPDATE enabled, until
        // the click.
        if (! d.workflow->getWrite().askedFor() && view.statusText.contains ("Click the UPDATE"))
        {
            EXPECT_TRUE (view.updateEnabled);
        }
    }
}

std::vector<Road> roads()
{
    const auto present = [] (Driver& d) { d.tool.bootloaderPresent(); };
    const auto goodWrite = [] (Driver& d) { d.tool.downloadBehaves (goodDownloadOutput, 0); };
    const auto failedWrite = [] (Driver& d) {
        d.tool.downloadBehaves ("Download\t[===      ]  14%   3072 bytes failed!\n"
                                "DFU state(10) = dfuERROR, status(3) = Device is unable to write memory\n", 74);
    };

    return {
        // The request goes out in the first tick that finds the instrument, with message 0;
        // the next tick shows 0+1.
        { "InstrumentFoundSendsRequest", instrument,
          { { fastTick, S::EnteringBootloader, compose ({ 0 }), false, {}, 0, 1 },
            { fastTick, S::EnteringBootloader, compose ({ 0, 1 }), false, {}, 0, 1 } } },

        { "PortListedButNotOpenSendsNothing",
          [] (Driver& d) {
              d.midi->names = { "ZEL Synth" };
              d.midi->refusedPositions = { 0 };
          },
          { { probeTick, S::WaitingForConnection, compose ({ 0 }), false, {}, 0, 0 } } },

        { "BootloaderAtStartWithoutInstrument", present,
          { { fastTick, S::ReadyToUpdate, compose ({ 0 }), true, false },
            { fastTick, S::ReadyToUpdate, compose ({ 0, 5 }), true, false, {}, 0 } } },

        { "InstrumentAndBootloaderBothPresentIsReadyWithoutARequest",
          [present] (Driver& d) {
              instrument (d);
              present (d);
          },
          { { fastTick, S::ReadyToUpdate, compose ({ 0 }), true, false, {}, 0 },
            { fastTick, S::ReadyToUpdate, compose ({ 0, 1, 5 }), true, false, {}, 0 } } },

        // UPDATE is taken only where it is offered: a click before is not acted on.
        { "AClickBeforeUpdateIsOfferedDoesNothing", present,
          { { clickUpdate, S::WaitingForConnection, {}, false, {}, {}, {}, "-" },
            { fastTick, S::ReadyToUpdate, compose ({ 0 }), true } } },

        { "NothingYet", nullptr,
          { { probeTick, S::WaitingForConnection, compose ({ 0 }), false, true, 0, 0 } } },

        // After the request only the probe ticks probe and count; the third probe run sees it.
        { "DetectedMovesToReady",
          [] (Driver& d) {
              instrument (d);
              d.tool.bootloaderAppearsAtProbeRun (4);
          },
          { { fastTick, S::EnteringBootloader, {}, false, {}, 0, 1 },
            { fastTick, S::EnteringBootloader, compose ({ 0, 1 }), false, {}, 0 },
            { probes (2), S::EnteringBootloader, compose ({ 0, 1 }), false, {}, 2 },
            { fastTick, S::EnteringBootloader, compose ({ 0, 1 }), false, {}, 2 },
            { probeTick, S::EnteringBootloader, compose ({ 0, 1 }), false, {}, 3 },
            { fastTick, S::ReadyToUpdate, compose ({ 0, 1 }), true, {}, 3 },
            { fastTick, S::ReadyToUpdate, compose ({ 0, 1, 5 }), true, true, 3, 1 } } },

        // Once the request is out the MIDI side is not looked at: the probes decide.
        { "InstrumentGoneAfterTheRequestKeepsProbing", instrument,
          { { fastTick, S::EnteringBootloader, {}, false, {}, 0, 1 },
            { [] (Driver& d) {
                  d.midi->names = {};
                  d.probe();
              },
              S::EnteringBootloader, compose ({ 0, 1 }), false, {}, 1 } } },

        { "FastTicksNeitherProbeNorCount", instrument,
          { { fastTick, S::EnteringBootloader },
            { [] (Driver& d) {
                  for (int i = 0; i < 50; ++i)
                      d.fast();
              },
              S::EnteringBootloader, compose ({ 0, 1 }), false, {}, 0 } } },

        // The sixtieth probe has its say: a run still going keeps the state until it ends
        // (at its limit, on the workflow's clock).
        { "SixtiethProbeTickWaitsForItsRun", instrument,
          { { fastTick, S::EnteringBootloader },
            { probes (59), S::EnteringBootloader, compose ({ 0, 1 }), false, {}, 59 },
            { [] (Driver& d) {
                  d.tool.probeHangs();
                  d.clock += (uint32) probeTimerIntervalMs;
                  d.workflow->timerCallback (d.clock, true);
              },
              S::EnteringBootloader, compose ({ 0, 1 }), false, {}, 60 },
            { [] (Driver& d) {
                  d.clock += (uint32) probeTimeLimitMs;
                  d.fast();
                  d.settle();
                  d.fast();
              },
              S::Finished, compose ({ 0, 1 }), false, {}, 60, {}, "No bootloader seen" },
            { reportDelay, S::Finished, compose ({ 0, 1, 6 }), false, {}, 60 } } },

        { "BootloaderSeenByTheSixtiethProbeIsReady",
          [] (Driver& d) {
              instrument (d);
              d.tool.bootloaderAppearsAtProbeRun (61);
          },
          { { fastTick, S::EnteringBootloader },
            { probes (60), S::EnteringBootloader, compose ({ 0, 1 }), false, {}, 60 },
            { fastTick, S::ReadyToUpdate, {}, true, {}, 60 } } },

        { "SixtiethProbeEndedWithoutBootloaderFails", instrument,
          { { fastTick, S::EnteringBootloader },
            { probes (60), S::EnteringBootloader, compose ({ 0, 1 }), false, {}, 60 },
            { fastTick, S::UpdateFailed },
            { fastTick, S::Finished },
            { reportDelay, S::Finished, compose ({ 0, 1, 6 }), false } } },

        // A bootloader first seen by the sixtieth probe, then a write that fails: the
        // report is the write's own failure.
        { "ALateBootloaderAndAFailedWriteReportTheWrite",
          [failedWrite] (Driver& d) {
              instrument (d);
              d.tool.bootloaderAppearsAtProbeRun (61);
              failedWrite (d);
          },
          { { fastTick, S::EnteringBootloader },
            { probes (60), S::EnteringBootloader, {}, false, {}, 60 },
            { fastTick, S::ReadyToUpdate },
            { clickUpdate, S::ReadyToUpdate, {}, false },
            { fastTick, S::Updating },
            { fastTick, S::UpdateFailed },
            { fastTick, S::Finished, {}, false, {}, {}, {}, "could not write" },
            { reportDelay, S::Finished, compose ({ 0, 1, 5, 2, 4 }), false, {}, {}, {}, "could not write" } } },

        { "GoodWriteFromTheBootloaderAtStart",
          [present, goodWrite] (Driver& d) {
              present (d);
              goodWrite (d);
          },
          { { fastTick, S::ReadyToUpdate },
            { clickUpdate, S::ReadyToUpdate, compose ({ 0 }), false },
            { fastTick, S::Updating, compose ({ 0, 5 }), false },
            { fastTick, S::UpdateSucceeded, compose ({ 0, 5, 2 }), false },
            { fastTick, S::Finished, compose ({ 0, 5, 2 }), false, {}, {}, {}, "-" },
            { [] (Driver& d) {
                  d.clock += (uint32) reportDelayMs - 100;
                  d.fast();
              },
              S::Finished, compose ({ 0, 5, 2 }), false },
            { reportDelay, S::Finished, compose ({ 0, 5, 2, 3 }), false, {}, {}, {}, "-" },
            { probes (3), S::Finished, compose ({ 0, 5, 2, 3 }), false } } },

        { "FailedWriteThroughMidi",
          [failedWrite] (Driver& d) {
              instrument (d);
              d.tool.bootloaderAppearsAtProbeRun (2);
              failedWrite (d);
          },
          { { fastTick, S::EnteringBootloader },
            { probesUntil (S::ReadyToUpdate), S::ReadyToUpdate },
            { fastTick, S::ReadyToUpdate, compose ({ 0, 1, 5 }), true },
            { clickUpdate, S::ReadyToUpdate, {}, false },
            { fastTick, S::Updating, compose ({ 0, 1, 5 }), false },
            { fastTick, S::UpdateFailed, compose ({ 0, 1, 5, 2 }), false },
            { fastTick, S::Finished, compose ({ 0, 1, 5, 2 }), false },
            { reportDelay, S::Finished, compose ({ 0, 1, 5, 2, 4 }), false } } },

        // The image is looked at again when the file changes: one for another device that
        // takes the good one's place before the instrument is plugged in holds the request.
        { "AnImageReplacedWhileWaitingHoldsTheRequest", nullptr,
          { { probeTick, S::WaitingForConnection, compose ({ 0 }), false, true, {}, 0, "-" },
            { [] (Driver& d) {
                  const auto other = withDfuSuffix (randomFirmware (512, 7), 0x1234, 0x5678);
                  d.tool.file ("ZEL_Main.dfu").replaceWithData (other.getData(), other.getSize());
                  d.probe();
                  instrument (d);
                  d.fast();
              },
              S::WaitingForConnection, compose ({ 0 }), false, true, {}, 0, "ZEL_Main.dfu" } } },

        // ...and once more right before the request: the file removed between two looks
        // keeps the instrument in service.
        { "AnImageRemovedJustBeforeTheRequestHoldsIt", nullptr,
          { { probeTick, S::WaitingForConnection, compose ({ 0 }), false },
            { [] (Driver& d) {
                  d.tool.file ("ZEL_Main.dfu").deleteFile();
                  instrument (d);
                  d.fast();
              },
              S::WaitingForConnection, compose ({ 0 }), false, true, {}, 0, "ZEL_Main.dfu" } } },

        // A device plugged in after the request is looked for at once, between the probe
        // ticks, and such a probe is not counted.
        { "AnArrivalAfterTheRequestProbesAtOnceWithoutCounting",
          [] (Driver& d) {
              instrument (d);
              d.tool.bootloaderAppearsAtProbeRun (3);
          },
          { { fastTick, S::EnteringBootloader, {}, false, {}, 0, 1 },
            { arrival, S::EnteringBootloader, compose ({ 0, 1 }), false, {}, 0 },
            { arrival, S::ReadyToUpdate, {}, true, {}, 0 } } },

        // The arrival's probe is beyond the 60 counted ones: a bootloader that comes after
        // the last of them, before the update has failed, is still taken.
        { "AnArrivalAfterTheLastCountedProbeIsStillLookedAt",
          [] (Driver& d) {
              instrument (d);
              d.tool.bootloaderAppearsAtProbeRun (probeLimit + 2); // the first probe is run 1
          },
          { { fastTick, S::EnteringBootloader, {}, false, {}, 0, 1 },
            { probes (probeLimit), S::EnteringBootloader, compose ({ 0, 1 }), false, {}, probeLimit, 1, {}, probeLimit + 1 },
            { arrival, S::ReadyToUpdate, {}, true, {}, probeLimit, 1, {}, probeLimit + 2 } } },

        // While waiting, an arrival probes at once as well.
        { "AnArrivalWhileWaitingProbesAtOnce", [] (Driver& d) { d.tool.bootloaderAppearsAtProbeRun (2); },
          { { fastTick, S::WaitingForConnection, compose ({ 0 }), false },
            { arrival, S::ReadyToUpdate, {}, true, false, 0, 0 } } },

        // A run that was going when the device arrived may have looked before it was there:
        // another follows as soon as it has ended.
        { "AnArrivalDuringAProbeRunProbesAgainAfterIt",
          [] (Driver& d) { d.tool.bootloaderAppearsAtProbeRun (3); },
          { { [] (Driver& d) {
                  d.tool.probeHangs();
                  d.workflow->usbDeviceArrived (d.clock); // run 2 starts, and hangs
                  // Run 2 has looked (and logged itself) before the next device arrives.
                  const auto deadline = Time::getMillisecondCounter() + 10000;
                  while (d.tool.probeRuns() < 2 && Time::getMillisecondCounter() < deadline)
                      Thread::sleep (2);
                  d.workflow->usbDeviceArrived (d.clock); // run 2 is going: nothing new yet
                  d.tool.file ("probe-hangs").deleteFile();
              },
              S::WaitingForConnection, compose ({ 0 }), false },
            { [] (Driver& d) {
                  d.clock += (uint32) probeTimeLimitMs; // run 2 is given up at its limit...
                  d.fast();

                  d.settle();
                  d.fast(); // ...and run 3 follows at once, before any probe tick
                  d.settle();
                  d.fast();
                  d.fast();
              },
              S::ReadyToUpdate, {}, true } } },

        // Where arrivals are told, waiting costs no probe: only the first look at the bus,
        // then one when a device arrives.
        { "WhileWaitingOnlyAnArrivalProbes", [] (Driver& d) { d.tool.bootloaderAppearsAtProbeRun (2); },
          { { probes (30), S::WaitingForConnection, compose ({ 0 }), false, true, 0, 0, {}, 1 },
            { arrival, S::ReadyToUpdate, {}, true, false, 0, 0, {}, 2 } } },

        // Where they are not, a slow probe finds a bootloader plugged in while waiting.
        { "WithoutArrivalsWaitingProbesEveryTenSeconds",
          [] (Driver& d) {
              d.arrivalsTold = false;
              d.tool.bootloaderAppearsAtProbeRun (3);
          },
          { { probes (9), S::WaitingForConnection, compose ({ 0 }), false, true, 0, 0, {}, 1 },
            { probes (1), S::WaitingForConnection, compose ({ 0 }), false, true, 0, 0, {}, 2 },
            { probes (9), S::WaitingForConnection, {}, false, true, 0, 0, {}, 2 },
            { probes (1), S::WaitingForConnection, {}, false, true, 0, 0, {}, 3 },
            { fastTick, S::ReadyToUpdate, {}, true, false, 0, 0, {}, 3 } } },

        // The nothing-found hint counts from the moment nothing is in sight: an instrument
        // that comes and goes starts it again.
        { "TheNothingFoundHintStartsAgainWhenTheInstrumentComesAndGoes", nullptr,
          { { [] (Driver& d) {
                  d.fast();
                  d.clock += (uint32) nothingFoundNoticeMs - 2000;
                  d.fast();
              },
              S::WaitingForConnection, compose ({ 0 }), false, true, {}, 0, "-" },
            // Listed for a moment (its port held by another program, so nothing is sent).
            { [] (Driver& d) {
                  d.midi->names = { "ZEL Synth" };
                  d.midi->refusedPositions = { 0 };
                  d.fast();
                  d.midi->names = {};
                  d.fast();
                  d.clock += 3000;
                  d.fast();
              },
              S::WaitingForConnection, compose ({ 0 }), false, true, {}, 0, "-" },
            { [] (Driver& d) {
                  d.clock += (uint32) nothingFoundNoticeMs - 3000;
                  d.fast();
              },
              S::WaitingForConnection, compose ({ 0 }), false, true, {}, 0, "switched on" } } },
    };
}

INSTANTIATE_TEST_SUITE_P (UpdateWorkflow, Roads, ::testing::ValuesIn (roads()),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (UpdateWorkflow, UpdateStaysOffWhileTheWrongPathsBoxIsOpenAndAfterTheEnd)
{
    Driver d;
    d.tool.bootloaderPresent();
    d.create();
    d.fast();
    ASSERT_TRUE (d.view().updateEnabled);

    // The tool goes: the box says so, and the ticks that run inside its modal loop do not
    // offer UPDATE again.
    d.tool.removeTool();
    std::vector<bool> enabledInsideTheBox;
    d.duringBox = [&] {
        for (int i = 0; i < 3; ++i)
        {
            d.fast();
            enabledInsideTheBox.push_back (d.view().updateEnabled);
        }
    };
    d.click();
    ASSERT_EQ (d.boxesShown.size(), 1u);
    EXPECT_EQ (enabledInsideTheBox, std::vector<bool> (3, false));

    for (int i = 0; i < 3; ++i)
        d.fast();
    EXPECT_EQ (d.state(), S::Finished);
    EXPECT_FALSE (d.view().updateEnabled) << "a click in the final state is not acted on";
    reportDelay (d);
    EXPECT_FALSE (d.view().updateEnabled);
    EXPECT_EQ (d.view().statusText, compose ({ 0, 5, 2, 4 }));
}

TEST (UpdateWorkflow, WriteEndShowsWhereItEndedWithoutTheWarning)
{
    Driver d;
    d.tool.bootloaderPresent();
    d.tool.downloadBehaves ("Download\t[=====    ]  47%\n"
                            "DFU state(10) = dfuERROR, status(3) = Device is unable to write memory\n", 74);
    d.create();
    d.fast();
    d.workflow->clickUpdate (d.clock);
    d.fast();
    ASSERT_EQ (d.state(), S::Updating);
    d.settle();
    d.fast();
    d.fast();
    ASSERT_EQ (d.state(), S::Finished);

    const auto view = d.view();
    EXPECT_TRUE (view.barVisible);
    EXPECT_NEAR (view.progress, 0.47, 0.001);
    EXPECT_EQ (view.barText, "The write ended at 47 %");
    EXPECT_FALSE (view.writeWarning) << "nothing is being written any more";
    EXPECT_FALSE (d.workflow->isWritingFirmware());
    EXPECT_TRUE (d.workflow->mayQuitNow());
    EXPECT_TRUE (view.reason.contains ("could not write")) << view.reason;

    reportDelay (d);
    EXPECT_FALSE (d.view().barVisible);
    EXPECT_TRUE (d.view().detailsOffered);
}

TEST (UpdateWorkflow, WhileTheImageKeepsUpdateOffTheStatusWaitsAndTheReasonSaysWhy)
{
    Driver d;
    d.tool.bootloaderPresent();
    d.create();
    d.fast();
    ASSERT_EQ (d.state(), S::ReadyToUpdate);
    d.fast();
    ASSERT_EQ (d.view().statusText, compose ({ 0, 5 }));

    // The image is replaced by one for another device while the unit waits in its bootloader.
    const auto other = withDfuSuffix (randomFirmware (512, 9), 0x1234, 0x5678);
    d.tool.file ("ZEL_Main.dfu").replaceWithData (other.getData(), other.getSize());
    d.probe();
    EXPECT_FALSE (d.view().updateEnabled);
    EXPECT_EQ (d.view().statusText, compose ({ 0 }));
    EXPECT_TRUE (d.view().reason.contains ("ZEL_Main.dfu")) << d.view().reason;

    // Put right: offered again, without a restart.
    const auto good = withDfuSuffix (randomFirmware (256, 1), bootloaderVendorId, bootloaderProductId);
    d.tool.file ("ZEL_Main.dfu").replaceWithData (good.getData(), good.getSize());
    d.probe();
    EXPECT_TRUE (d.view().updateEnabled);
    EXPECT_EQ (d.view().statusText, compose ({ 0, 5 }));
    EXPECT_EQ (d.view().reason, String());
}

TEST (UpdateWorkflow, TheImageIsReadOnlyWhenItsFileChanges)
{
    Driver d;
    d.create();
    d.probe();
    const auto image = d.tool.file ("ZEL_Main.dfu");
    const auto before = image.getLastAccessTime();
    ignoreUnused (before);

    // The file is replaced in place by a damaged one of the same size and the same time: it
    // has another identity only by its file id, which a new file gets.
    MemoryBlock damaged;
    image.loadFileAsData (damaged);
    static_cast<uint8*> (damaged.getData())[10] ^= 0xff;
    const auto replacement = d.tool.file ("replacement");
    replacement.replaceWithData (damaged.getData(), damaged.getSize());
    replacement.setLastModificationTime (image.getLastModificationTime());
    ASSERT_TRUE (replacement.moveFileTo (image));
    d.probe();
    EXPECT_TRUE (d.view().reason.isNotEmpty()) << "the replaced file was not read again";
}
} // namespace
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing
