// SPDX-License-Identifier: GPL-3.0-or-later
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>

#include "DeviceStackFixture.h"
#include "Lockdown.h"
#include "MobileDeviceFramework.h"
#include "ThreadedSuite.h"
#include "ThrownDeviceError.h"
#include "device_notification_target.h"

namespace
{

// Builds a fake daemon device entry that starts detached, so that attaching it later produces an
// arrival.
QJsonObject absentPhone(const char *udid)
{
    return QJsonObject{{"udid", udid}, {"attached", false}};
}

LARKSPAN_THREADED_SUITE(DeviceNotificationTest);

// The environment variables point framework loading at the test stack. The test first asserts that
// the framework is not yet loaded, so that loading during subscription is observable.
TEST(DeviceNotificationTest, ArrivalsAndRemovalsReachTheReceiverOnItsThread)
{
    FakePhoneSetup fake;
    QString error;
    ASSERT_TRUE(fake.start(QJsonObject{{"devices", QJsonArray{absentPhone("a"), absentPhone("b")}}}, &error))
        << error.toStdString();
    // Subscribing loads the framework itself.
    qputenv(kMobileDeviceDirVariable, deviceStackDir().toUtf8());
    qputenv(kApplicationSupportDirVariable, deviceStackDir().toUtf8());
    ASSERT_FALSE(mobiledevice_frameworks_loaded());

    DeviceReceiver receiver;
    // Static, so the subscribed target outlives this function's stack frame. Nothing here
    // unsubscribes it.
    static device_notification_target target(&receiver, "iosDeviceConnected", "iosDeviceDisconnected");
    ASSERT_EQ(mobiledevice_subscribe(&target), 0);
    EXPECT_TRUE(mobiledevice_frameworks_loaded());
    // One change at a time, so that the order is the phones'.
    fake.daemon().attach(QStringLiteral("a"));
    ASSERT_TRUE(receiver.waitForEvents(1));
    fake.daemon().attach(QStringLiteral("b"));
    ASSERT_TRUE(receiver.waitForEvents(2));
    fake.daemon().detach(QStringLiteral("a"));
    ASSERT_TRUE(receiver.waitForEvents(3));
    fake.daemon().detach(QStringLiteral("b"));
    ASSERT_TRUE(receiver.waitForEvents(4));

    const QList<DeviceReceiver::Event> &events = receiver.events();
    ASSERT_EQ(events.size(), 4);
    const bool arrivals[] = {true, true, false, false};
    // Every notification must be delivered on the application's main thread. A detach must carry
    // the same handle that the matching attach did.
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i].arrived, arrivals[i]);
        EXPECT_EQ(events[i].thread, QCoreApplication::instance()->thread());
        EXPECT_FALSE(events[i].device.isNull());
    }
    const DeviceHandle a = events[0].device;
    const DeviceHandle b = events[1].device;
    EXPECT_NE(a, b);
    EXPECT_EQ(events[2].device, a);
    EXPECT_EQ(events[3].device, b);
    // A device that left can no longer be talked to, and is said to be gone.
    EXPECT_EQ(thrownKind([&] { mobiledevice_copy_values(a, {QStringLiteral("UniqueDeviceID")}, QString()); }),
              QStringLiteral("Gone"));
}

// Only code 1 (arrival) and code 2 (removal) call a slot. The codes 0, 3 and 4 and the largest
// unsigned value call nothing.
TEST(DeviceNotificationTest, OnlyTheCodesOfArrivalAndRemovalInvokeASlot)
{
    DeviceReceiver receiver;
    const device_notification_target target(&receiver, "iosDeviceConnected", "iosDeviceDisconnected");
    int device = 0;
    const struct
    {
        unsigned int message;
        int calls;
        bool arrived;
    } cases[] = {{0, 0, false}, {1, 1, true}, {2, 1, false}, {3, 0, false}, {4, 0, false}, {0xFFFFFFFFu, 0, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        // The count is taken before each call, so each case checks only its own change.
        const int before = int(receiver.events().size());
        const DeviceNotificationInfo info{&device, c.message};
        // On the receiver's own thread the slot runs at once.
        device_notification_callback(&info, const_cast<device_notification_target *>(&target));
        ASSERT_EQ(receiver.events().size(), before + c.calls);
        if (c.calls) {
            EXPECT_EQ(receiver.events().last().arrived, c.arrived);
            EXPECT_EQ(receiver.events().last().device, DeviceHandle(&device));
        }
    }
}

// Each of the following must return without calling anything: a default target with no receiver
// and empty slot names, a null info, a null target, and slot names given as empty or null.
TEST(DeviceNotificationTest, ATargetWithoutReceiverOrSlotsInvokesNothing)
{
    int device = 0;
    const DeviceNotificationInfo arrived{&device, 1};
    const DeviceNotificationInfo left{&device, 2};

    device_notification_target empty;
    EXPECT_EQ(empty.receiver, nullptr);
    EXPECT_STREQ(empty.arrivedSlot, "");
    EXPECT_STREQ(empty.leftSlot, "");
    device_notification_callback(&arrived, &empty);
    device_notification_callback(&left, &empty);
    device_notification_callback(nullptr, &empty);
    device_notification_callback(&arrived, nullptr);

    DeviceReceiver receiver;
    device_notification_target noSlots(&receiver, "", nullptr);
    device_notification_callback(&arrived, &noSlots);
    device_notification_callback(&left, &noSlots);
    EXPECT_TRUE(receiver.events().isEmpty());

    // A receiver that is gone is not called.
    auto gone = std::make_unique<DeviceReceiver>();
    device_notification_target stale(gone.get(), "iosDeviceConnected", "iosDeviceDisconnected");
    // The stale call has no assertion after it; the test passes as long as the call returns.
    gone.reset();
    device_notification_callback(&arrived, &stale);
}

// A second thread makes 2000 arrival calls while the main thread destroys the receiver halfway
// through. At least one call must have been heard. Destroying the receiver must clear
// target.receiver to null, even though the target is const.
TEST(DeviceNotificationTest, AReceiverMayGoWhileTheLibraryCalls)
{
    // The library calls from a thread of its own, whenever a device comes or
    // goes; the window may be destroyed on its thread meanwhile. Calls that
    // arrive before it goes reach it, the others nobody.
    auto receiver = std::make_unique<DeviceReceiver>();
    const device_notification_target target(receiver.get(), "iosDeviceConnected", "iosDeviceDisconnected");
    int device = 0;
    const DeviceNotificationInfo arrived{&device, 1};
    constexpr int kCalls = 2000;
    std::atomic<int> calls{0};
    std::thread library([&] {
        for (int i = 0; i < kCalls; ++i) {
            device_notification_callback(&arrived, const_cast<device_notification_target *>(&target));
            ++calls;
        }
    });
    // Yield until half the calls are made, so that the receiver is destroyed while calls are still
    // arriving.
    while (calls.load() < kCalls / 2)
        std::this_thread::yield();
    // Calls from the other thread are delivered as posted events; this delivers the ones queued so
    // far while the receiver still exists.
    QCoreApplication::sendPostedEvents();
    const qsizetype heard = receiver->events().size();
    receiver.reset();
    library.join();
    // Delivers whatever was queued after the receiver went; those calls must reach nobody.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_GE(heard, 1);
    EXPECT_LE(heard, kCalls);
    EXPECT_EQ(target.receiver, nullptr);
}

// An empty temporary directory makes loading fail. The error must be a std::runtime_error carrying
// the loader's message, and returning normally fails the test.
TEST(DeviceNotificationTest, SubscribingWithoutTheFrameworkThrowsTheLoadersMessage)
{
    QTemporaryDir empty;
    qputenv(kMobileDeviceDirVariable, empty.path().toUtf8());
    qputenv(kApplicationSupportDirVariable, empty.path().toUtf8());
    static device_notification_target target;
    try {
        mobiledevice_subscribe(&target);
        FAIL() << "no error";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "Failed to load (Mobile Device) framework.");
    }
}

} // namespace
