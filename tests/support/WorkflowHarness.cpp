/*
 * Runs a real MainComponent on fake services and drives it by calling its timer callback directly.
 * The services record boxes, texts and announcements in the harness's public members, where tests
 * read them. Settings such as the directories have to be made before the component is constructed.
 * Waits for child processes are measured in real time, while the workflow sees the harness's own
 * clock, which a test can stop or advance.
 */
#include "WorkflowHarness.h"
#include "MessageLoop.h"

namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing
{
String compose (std::initializer_list<int> messageIndices)
{
    String text;
    for (auto index : messageIndices)
        text += statusMessages[index];
    return text;
}

WorkflowHarness::WorkflowHarness() = default;

WorkflowHarness::~WorkflowHarness()
{
    // The services capture this harness, so the component goes while the members they write to
    // still exist.
    destroy();
}

MainComponent& WorkflowHarness::create()
{
    construct();
    tick();
    waitForToolRuns();
    return *updater;
}

MainComponent& WorkflowHarness::construct()
{
    PlatformServices services;
    services.midiPorts = std::make_unique<FakeMidiPorts> (midi);
    // The directory is chosen and copied now; a later useDirectory() reaches only the next
    // component constructed.
    services.executableDirectory = [dir = executableDirectory != File() ? executableDirectory : tool.getDirectory()] { return dir; };
    services.showOkCancelBox = [this] (const String& title, const String& message) {
        boxesShown.emplace_back (title, message);
        return boxAnswer;
    };
    services.showWarningQuestion = [this] (const String& title, const String& message, std::function<void (bool)> onAnswer) {
        boxesShown.emplace_back (title, message);
        // Answers before the call returns, so no message loop is needed. boxAnswer is read at that
        // moment and may be changed between boxes.
        onAnswer (boxAnswer);
    };
    if (! firmwareFolders.isEmpty())
        services.firmwareFolders = [folders = firmwareFolders] { return folders; };

    services.showText = [this] (const String& title, const String& text, const String& textToCopy) {
        textsShown.emplace_back (title, text);
        textsToCopy.add (textToCopy);
    };
    services.announce = [this] (const String& text, bool) { announcements.add (text); };
    services.clock = [this] { return now(); };
    services.usbArrivalWatch = [this] {
        auto watch = std::make_unique<FakeUsbArrivalWatch>();
        watch->watching = arrivalsTold;
        // The component will own the watch; this plain pointer lets deviceArrives() reach it, and
        // destroy() clears it.
        arrivals = watch.get();
        return std::unique_ptr<UsbArrivalWatch> (std::move (watch));
    };

    updater = std::make_unique<MainComponent> (std::move (services));
    updater->start();
    return *updater;
}

void WorkflowHarness::deviceArrives()
{
    jassert (arrivals != nullptr);
    arrivals->deviceArrives();
}

void WorkflowHarness::waitForToolRuns (int timeoutMs)
{
    // No run, or one that never started, counts as ended; otherwise the wait would last until its
    // deadline.
    const auto ended = [] (const ToolProcess* run) { return run == nullptr || ! run->wasStarted() || run->hasEnded(); };
    const auto deadline = Time::getMillisecondCounter() + (uint32) timeoutMs;
    while (Time::getMillisecondCounter() < deadline && ! ended (Look::probeProcess (*updater)))
        Thread::sleep (2);
}

bool WorkflowHarness::tickUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = Time::getMillisecondCounter() + (uint32) timeoutMs;

    for (;;)
    {
        // Ticks before the first check, so the condition is tested on fresh state. It is also
        // tested before the deadline, so success on the last tick still counts.
        probeTick();

        if (condition())
            return true;

        if (Time::getMillisecondCounter() > deadline)
            return false;

        Thread::sleep (20);
    }
}

void WorkflowHarness::runMessageLoop (int milliseconds)
{
    MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

bool WorkflowHarness::runMessageLoopUntil (const std::function<bool()>& condition, int timeoutMs)
{
    // The qualifier picks the free function; the bare name would find this member and recurse
    // without end.
    return Testing::runMessageLoopUntil (condition, timeoutMs);
}

bool WorkflowHarness::updateFrom (const File& directory, int timeoutMs)
{
    useDirectory (directory);
    create();
    // create() has waited for the first probe to end; this tick reads its result before the click.
    tick();
    clickUpdate();
    return tickUntil ([this] { return state() == UpdateWorkflow::Finished; }, timeoutMs);
}

void WorkflowHarness::clickUpdate()
{
    // A DfuSe bootloader is offered UPDATE once its listing has been read: a user's click
    // can come no sooner.
    if (! Look::listingSettled (*updater))
        tickUntil ([this] { return Look::listingSettled (*updater); }, listingTimeLimitMs + 5000);

    Look::updateButton (*updater).triggerClick();
    // triggerClick() only posts the click, so the message loop has to run for it to arrive.
    runMessageLoop (30);
}
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing
