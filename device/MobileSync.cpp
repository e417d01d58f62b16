// SPDX-License-Identifier: GPL-3.0-or-later
#include "MobileSync.h"

#include "DeviceError.h"
#include "DeviceLink.h"
#include "Lockdown.h"
#include "ServiceSocket.h"

namespace
{

// Each wait for the socket to become ready is bounded by this, not a whole message, so a transfer
// that keeps progressing may take longer.
constexpr int kTimeoutMs = 60000;
// The device may take long to close a session it has just changed.
constexpr int kFinishTimeoutMs = 3600000;

CFType str(const QString &text)
{
    return CFType::fromString(text);
}

// Builds a DeviceLink array with the elements in the given order; element 0 is the message name
// that nameOf reads back from replies.
CFType message(std::initializer_list<CFType> elements)
{
    CFType array = CFType::makeArray();
    for (const CFType &element : elements)
        array.append(element);
    return array;
}

// An empty value would not be appended at all and shift every later
// parameter one place forward.
CFType parameter(const CFType &value)
{
    // A value counts as empty only when it holds no reference; anything else, even an empty
    // dictionary, is sent as it is.
    return value.ref() ? value : str(QString::fromLatin1(kDLEmptyParameter));
}

QString nameOf(const CFType &received)
{
    // The name is element 0 of the received array, and matching it is the only check made on a
    // reply before its other elements are used.
    return received.item(0).stringValue();
}

[[noreturn]] void invalidFeedback(const char *sent, const CFType &received)
{
    // The error names what was sent and carries the whole reply as XML, so an unexpected answer
    // can be read from the error text.
    throwProtocolError(QStringLiteral("invalid feedback after send %1.\n%2")
                           .arg(QLatin1String(sent),
                                QString::fromUtf8(CFType::toPropertyListData(received, kCFPropertyListFormatXml))));
}

// Sends a message and reads the one answer it needs, whose name must be
// expected.
CFType exchange(int socket, const CFType &request, const char *sentName, const char *expected)
{
    mobiledevice_sendmsg(socket, request, false, kTimeoutMs);
    // The request goes to the receive so that a failed read reports what was sent.
    const CFType reply = mobiledevice_recmsg(socket, request, kTimeoutMs);
    if (nameOf(reply) != QLatin1String(expected))
        invalidFeedback(sentName, reply);
    return reply;
}

} // namespace

void mobiledevice_sync_start(DeviceHandle device, const mobiledevice_sync_anchors &anchors, int *socket, bool ping)
{
    // The service start writes the socket, so after a failed handshake below the caller still
    // holds it and must close it.
    mobiledevice_start_service(device, kMobileSyncService, socket);
    dl_version_exchange(*socket);
    // Opens the session with the data class and both anchors; any answer other than the device's
    // own sync-data-class message throws.
    exchange(*socket,
             message({str(QStringLiteral("SDMessageSyncDataClassWithDevice")), str(anchors.dataClass),
                      str(anchors.deviceAnchor), str(anchors.computerAnchor), CFType::fromInt32(106)}),
             "SDMessageSyncDataClassWithDevice", "SDMessageSyncDataClassWithComputer");
    if (ping) {
        // The ping gets no reply that is read here.
        mobiledevice_sendmsg(
            *socket,
            message({str(QStringLiteral("DLMessagePing")), str(QStringLiteral("Preparing to get changes for device"))}),
            false, kTimeoutMs);
    }
}

QList<CFType> mobiledevice_sync_get_all_records(int socket, const QString &dataClass)
{
    const CFType request = message({str(QStringLiteral("SDMessageGetAllRecordsFromDevice")), str(dataClass)});
    mobiledevice_sendmsg(socket, request, false, kTimeoutMs);
    const CFType acknowledgement =
        message({str(QStringLiteral("SDMessageAcknowledgeChangesFromDevice")), str(dataClass)});
    QList<CFType> records;
    // Batches arrive until the device says it is ready to receive; each one is acknowledged before
    // the next, and any other message throws, losing what was gathered.
    for (;;) {
        const CFType received = mobiledevice_recmsg(socket, request, kTimeoutMs);
        const QString name = nameOf(received);
        if (name == QLatin1String("SDMessageDeviceReadyToReceiveChanges"))
            return records;
        if (name != QLatin1String("SDMessageProcessChanges"))
            invalidFeedback("SDMessageGetAllRecordsFromDevice", received);
        const CFType batch = received.item(2);
        // Element 2 holds the records; a batch whose element 2 is no dictionary is still
        // acknowledged but not kept.
        if (batch.isDictionary())
            records.append(CFType::deepCopy(batch));
        mobiledevice_sendmsg(socket, acknowledgement, false, kTimeoutMs);
    }
}

CFType mobiledevice_sync_process_changes(int socket, const CFType &changes, const QString &dataClass,
                                         const CFType &actions)
{
    // The element order is fixed (class, changes, a false flag, actions), and the device's
    // identifier remapping comes back in element 2.
    const CFType reply = exchange(socket,
                                  message({str(QStringLiteral("SDMessageProcessChanges")), str(dataClass),
                                           parameter(changes), CFType::fromBool(false), parameter(actions)}),
                                  "SDMessageProcessChanges", "SDMessageRemapRecordIdentifiers");
    // Copied deeply so the result outlives the reply.
    return CFType::deepCopy(reply.item(2));
}

void mobiledevice_sync_clear_all_records(int socket, const QString &dataClass)
{
    exchange(socket,
             message({str(QStringLiteral("SDMessageClearAllRecordsOnDevice")), str(dataClass),
                      str(QString::fromLatin1(kDLEmptyParameter))}),
             "SDMessageClearAllRecordsOnDevice", "SDMessageDeviceWillClearAllRecords");
}

void mobiledevice_sync_finish(int socket, const QString &dataClass)
{
    const CFType request = message({str(QStringLiteral("SDMessageFinishSessionOnDevice")), str(dataClass)});
    mobiledevice_sendmsg(socket, request, false, kTimeoutMs);
    // The one answer is read and dropped; its body may take up to an hour between reads.
    mobiledevice_recmsg(socket, request, kFinishTimeoutMs);
}

int mobiledevice_sync_set_tethered(DeviceHandle device, const QString &key, bool disable)
{
    CFType value = CFType::makeDictionary();
    // Under the data class's key the domain gets a dictionary whose DisableTethered flag is the
    // argument.
    value.set(str(QStringLiteral("DisableTethered")), CFType::fromBool(disable));
    return mobiledevice_set_value(device, QString::fromLatin1(kTetheredSyncDomain), key, value);
}
