// SPDX-License-Identifier: GPL-3.0-or-later
#include "device_notification_target.h"

#include "DeviceError.h"
#include "MobileDeviceFramework.h"
#include "ThreadHandOff.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QtDebug>

// Delivers a notification on the receiver's thread. What it needs comes as
// the arguments of a queued call, which Qt copies for the receiving thread.
class device_notification_relay : public QObject
{
    Q_OBJECT
public:
    Q_INVOKABLE void deliver(void *target, int message, DeviceHandle device) const;
};

device_notification_target::device_notification_target(QObject *r, const char *arrived, const char *left)
    : receiver(r)
    , arrivedSlot(arrived)
    , leftSlot(left)
{
    registerDeviceHandleType();
    if (!r)
        return;
    relay = std::make_shared<device_notification_relay>();
    relay->moveToThread(r->thread());
}

int mobiledevice_subscribe(device_notification_target *target)
{
    if (!mobiledevice_frameworks_loaded()) {
        QString error;
        if (!mobiledevice_load_frameworks(error))
            throw DeviceError(DeviceError::Kind::NoFramework, error);
    }
    const auto subscribe =
        reinterpret_cast<AMDeviceNotificationSubscribeFn>(amd_resolve("AMDeviceNotificationSubscribe"));
    if (!subscribe) {
        throw DeviceError(DeviceError::Kind::NoFramework,
                          QCoreApplication::translate("QObject", "The device framework has no function %1.")
                              .arg(QLatin1String("AMDeviceNotificationSubscribe")));
    }
    void *notification = nullptr;
    return subscribe(device_notification_callback, 0, 0, target, &notification);
}

void device_notification_relay::deliver(void *context, int message, DeviceHandle device) const
{
    // Posted by the library's thread through Qt's event queue.
    acceptHandOff(this);
    const auto *target = static_cast<const device_notification_target *>(context);
    const bool arrived = message == int(kDeviceArrived);
    // The log tells whether a phone was seen at all, whatever came of it.
    qDebug("device %p %s", device.libraryRef(), arrived ? "arrived" : "left");
    const char *slot = arrived ? target->arrivedSlot : target->leftSlot;
    if (QObject *receiver = target->receiver.data())
        QMetaObject::invokeMethod(receiver, slot, Qt::DirectConnection, Q_ARG(DeviceHandle, device));
}

void device_notification_callback(const DeviceNotificationInfo *info, void *context)
{
    const auto *target = static_cast<const device_notification_target *>(context);
    if (!info || !target)
        return;
    const char *slot = nullptr;
    if (info->message == kDeviceArrived)
        slot = target->arrivedSlot;
    else if (info->message == kDeviceLeft)
        slot = target->leftSlot;
    device_notification_relay *relay = target->relay.get();
    if (!slot || !*slot || !relay)
        return;
    // The receiver may be destroyed on its thread at any moment: only there
    // is the guard looked at, right before the call.
    const Qt::ConnectionType type =
        QThread::currentThread() == relay->thread() ? Qt::DirectConnection : Qt::QueuedConnection;
    announceHandOff(relay);
    QMetaObject::invokeMethod(relay, "deliver", type, Q_ARG(void *, const_cast<device_notification_target *>(target)),
                              Q_ARG(int, int(info->message)), Q_ARG(DeviceHandle, DeviceHandle(info->device)));
}

#include "device_notification_target.moc"
