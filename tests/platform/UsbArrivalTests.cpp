// The Linux arrival watch on a folder of the test's own standing for /dev/bus/usb: a node
// made on a bus, or a new bus, is told once on the message thread; a missing folder is said.
#include "platform/UsbArrival.h"
#include "support/MessageLoop.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing
{
namespace
{
/** A folder like /dev/bus/usb, with the buses given, and a watch on it counting arrivals. */
struct WatchedFolder
{
    explicit WatchedFolder (const StringArray& buses = { "001" })
    {
        for (const auto& bus : buses)
            root.getChildFile (bus).createDirectory();
        watch = UsbArrivalWatch::createForFolder (root);
        watch->onArrival = [this] {
            JUCE_ASSERT_MESSAGE_THREAD
            EXPECT_TRUE (MessageManager::getInstance()->isThisTheMessageThread());
            ++arrivals;
        };
    }
    ~WatchedFolder() { root.deleteRecursively(); }

    /** The next arrival, after those counted so far. */
    bool nextArrival()
    {
        const auto before = arrivals;
        return runMessageLoopUntil ([&] { return arrivals > before; });
    }

    File root = createTemporaryFolder ("usb-arrival");
    std::unique_ptr<UsbArrivalWatch> watch;
    int arrivals = 0;
};

TEST (UsbArrival, ADeviceNodeOnABusIsAnArrival)
{
    WatchedFolder usb;
    ASSERT_TRUE (usb.watch->isWatching());

    ASSERT_TRUE (usb.root.getChildFile ("001/002").create().wasOk());
    EXPECT_TRUE (usb.nextArrival()) << "a node made on a bus there at the start was not told";
}

TEST (UsbArrival, ANodeGivenToTheUserIsToldAgain)
{
    WatchedFolder usb;
    const auto node = usb.root.getChildFile ("001/002");
    ASSERT_TRUE (node.create().wasOk());
    ASSERT_TRUE (usb.nextArrival());

    // udev gives the user access a moment after the kernel made the node.
    ASSERT_TRUE (node.setReadOnly (true));
    EXPECT_TRUE (usb.nextArrival()) << "a change of the node's access was not told";
}

TEST (UsbArrival, ABusMadeLaterIsWatchedToo)
{
    WatchedFolder usb { StringArray() };
    ASSERT_TRUE (usb.watch->isWatching());

    ASSERT_TRUE (usb.root.getChildFile ("003").createDirectory().wasOk());
    ASSERT_TRUE (usb.nextArrival()) << "a new bus was not told";

    ASSERT_TRUE (usb.root.getChildFile ("003/001").create().wasOk());
    EXPECT_TRUE (usb.nextArrival()) << "a node on a bus made after the start was not told";
}

TEST (UsbArrival, ABurstOfNodesIsToldOnce)
{
    WatchedFolder usb ({ "001", "002" });

    // One device's nodes, and a hub's devices, made before the loop runs again.
    for (const auto* node : { "001/004", "001/005", "001/006", "002/002", "002/003" })
        ASSERT_TRUE (usb.root.getChildFile (node).create().wasOk());
    ASSERT_TRUE (usb.nextArrival());
    EXPECT_EQ (usb.arrivals, 1);

    // A later node is told after everything the burst made: one notice for the burst, one for it.
    ASSERT_TRUE (usb.root.getChildFile ("001/007").create().wasOk());
    ASSERT_TRUE (usb.nextArrival());
    EXPECT_EQ (usb.arrivals, 2) << "the burst was told more than once";
}

TEST (UsbArrival, TheSystemWatchTakesTheFolderFromTheEnvironment)
{
    const auto root = createTemporaryFolder ("usb-arrival-environment");
    ASSERT_EQ (setenv ("ZEL_USB_DEVICE_FOLDER", root.getFullPathName().toRawUTF8(), 1), 0);
    auto watch = UsbArrivalWatch::createForSystem();
    unsetenv ("ZEL_USB_DEVICE_FOLDER");
    int arrivals = 0;
    watch->onArrival = [&] { ++arrivals; };

    ASSERT_TRUE (watch->isWatching());
    ASSERT_TRUE (root.getChildFile ("001").createDirectory().wasOk());
    EXPECT_TRUE (runMessageLoopUntil ([&] { return arrivals > 0; }));
    root.deleteRecursively();
}

TEST (UsbArrival, NoFolderToWatchIsSaid)
{
    const auto parent = createTemporaryFolder ("usb-arrival-missing");
    ASSERT_TRUE (parent.getChildFile ("a-file").create().wasOk());

    for (const auto* name : { "missing", "a-file" })
    {
        SCOPED_TRACE (name);
        auto watch = UsbArrivalWatch::createForFolder (parent.getChildFile (name));
        EXPECT_FALSE (watch->isWatching());
        watch.reset(); // and it goes away quietly
    }
    parent.deleteRecursively();
}

TEST (UsbArrival, AWatchDestroyedWithEventsPendingTellsNothing)
{
    // The inotify events unread: the watch goes before the event loop reads them.
    {
        WatchedFolder usb;
        ASSERT_TRUE (usb.root.getChildFile ("001/002").create().wasOk());
        usb.watch.reset();
        MessageManager::getInstance()->runDispatchLoopUntil (50);
        EXPECT_EQ (usb.arrivals, 0);
    }

    // Destroyed by a message delivered in the same round of the event loop that finds the
    // inotify descriptor ready: JUCE then still calls the callback it has taken for that round.
    {
        WatchedFolder usb;
        ASSERT_TRUE (usb.root.getChildFile ("001/002").create().wasOk());
        bool destroyed = false;
        MessageManager::callAsync ([&] { usb.watch.reset(); destroyed = true; });
        ASSERT_TRUE (runMessageLoopUntil ([&] { return destroyed; }));
        MessageManager::getInstance()->runDispatchLoopUntil (50);
        EXPECT_EQ (usb.arrivals, 0);
    }

    // Two watches told of the same node, the first notice destroying the other watch while
    // the other's notice waits in the queue: only one is told.
    {
        WatchedFolder usb;
        auto second = UsbArrivalWatch::createForFolder (usb.root);
        int told = 0;
        usb.watch->onArrival = [&] { ++told; second.reset(); };
        second->onArrival = [&] { ++told; usb.watch.reset(); };

        ASSERT_TRUE (usb.root.getChildFile ("001/002").create().wasOk());
        ASSERT_TRUE (runMessageLoopUntil ([&] { return told > 0; }));
        MessageManager::getInstance()->runDispatchLoopUntil (50);
        EXPECT_EQ (told, 1);
    }
}
} // namespace
} // namespace QZ::Hardware::ZELSynthFirmwareUpdater::Testing
