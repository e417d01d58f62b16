// SPDX-License-Identifier: GPL-3.0-or-later
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>

#include <stdexcept>

#include "CFType.h"
#include "DeviceStackFixture.h"
#include "FileRelay.h"
#include "ServiceSocket.h"
#include "ThreadedSuite.h"
#include "ThrownDeviceError.h"

namespace
{

struct Entry
{
    QString name;
    bool folder = false;
    QByteArray content;
};

// Equality covers all three fields, so one EXPECT_EQ on two lists of entries checks names, kinds
// and bytes together, in order.
bool operator==(const Entry &a, const Entry &b)
{
    return a.name == b.name && a.folder == b.folder && a.content == b.content;
}

// gtest calls this to print an Entry in a failed expectation; it prints the size instead of the
// bytes, so a mismatch in the 70000-byte address book stays readable.
void PrintTo(const Entry &e, std::ostream *os)
{
    *os << e.name.toStdString() << (e.folder ? " (folder)" : "") << " " << e.content.size() << " bytes";
}

// Everything up to the end of the stream, as the device loader reads it.
QByteArray readStream(int socket)
{
    // Blocks are appended in the order they arrive; each receive_data call passes 60000 as its
    // timeout argument.
    QByteArray all;
    QByteArray block(524288, '\0');
    for (;;) {
        const int n = receive_data(socket, block.data(), int(block.size()), 60000);
        // End of stream and a failed read both stop the loop here; either way only what was
        // received so far is returned.
        if (n <= 0)
            break;
        all.append(block.constData(), n);
    }
    return all;
}

// Decodes an archive from memory into entries in stream order; any filter and any format are
// enabled, so the check does not depend on how the service compresses or packs its answer.
QList<Entry> entriesOf(const QByteArray &archiveBytes)
{
    QList<Entry> entries;
    struct archive *a = archive_read_new();
    archive_read_support_filter_all(a);
    archive_read_support_format_all(a);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return from the function and need a
    // void one; if opening fails, the loop below finds no header and the list comes back empty.
    EXPECT_EQ(archive_read_open_memory(a, archiveBytes.constData(), size_t(archiveBytes.size())), ARCHIVE_OK);
    struct archive_entry *entry = nullptr;
    while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
        Entry e;
        e.name = QString::fromUtf8(archive_entry_pathname(entry));
        // Only the directory type marks a folder; every other type, including a link, counts as a
        // file.
        e.folder = archive_entry_filetype(entry) == AE_IFDIR;
        char buffer[4096];
        la_ssize_t n;
        // Data is read in 4096-byte chunks until 0 (end of entry) or a negative result (error); a
        // folder yields 0 at once, so its content stays empty, and the 70000-byte address book
        // takes 18 reads (17 full chunks and 368 bytes).
        while ((n = archive_read_data(a, buffer, sizeof buffer)) > 0)
            e.content.append(buffer, qsizetype(n));
        entries << e;
    }
    archive_read_free(a);
    return entries;
}

QJsonObject relayDevice(const char *id, const QJsonObject &answer = {})
{
    // The source name UserDatabases maps to the relay-data folder that SetUp fills in the fake's
    // tree.
    QJsonObject service{{"sources", QJsonObject{{"UserDatabases", "relay-data"}}}};
    // The answer key is set only when one is given; the devices without it are the ones the
    // archive test expects to acknowledge.
    if (!answer.isEmpty())
        service.insert("answer", answer);
    return QJsonObject{{"udid", id}, {"services", QJsonObject{{kFileRelayService, service}}}};
}

class FileRelayTest : public ::testing::Test
{
protected:
    // Fills the relay folder with two files that have data, one empty file and a link to
    // /etc/passwd, then brings up four phones that share that folder but answer differently.
    void SetUp() override
    {
        fake.writeFile(QStringLiteral("relay-data/var/mobile/Library/SMS/sms.db"), smsDb);
        fake.writeFile(QStringLiteral("relay-data/var/mobile/Library/SMS/empty.db"), QByteArray());
        fake.writeFile(QStringLiteral("relay-data/var/mobile/Library/AddressBook/AddressBook.sqlitedb"), addressBook);
        // ASSERT here ends SetUp early, so no phone is started when the link cannot be made.
        ASSERT_TRUE(
            QFile::link(QStringLiteral("/etc/passwd"), fake.path(QStringLiteral("relay-data/var/mobile/link"))));
        // The handles come back in the order of this array, which the indexed assignments below
        // rely on.
        const QList<DeviceHandle> arrived = startFakePhones(
            fake,
            QJsonArray{relayDevice("relay"), relayDevice("lower", {{"Status", "acknowledged"}}),
                       relayDevice("nostatus", {{"Result", "Busy"}}), relayDevice("denied", {{"Status", "Denied"}})},
            receiver);
        ASSERT_EQ(arrived.size(), 4);
        relay = arrived[0];
        lower = arrived[1];
        noStatus = arrived[2];
        denied = arrived[3];
    }

    int start(DeviceHandle device)
    {
        // Stays -1 if the service does not start; the EXPECT_GE below then reports it, and the -1
        // is still returned.
        int socket = -1;
        file_relay_start(device, &socket);
        EXPECT_GE(socket, 0);
        return socket;
    }

    QString requestError(DeviceHandle device, const QStringList &sources)
    {
        const int socket = start(device);
        // "(no error)" is the value kept when nothing is thrown, so a request that succeeds
        // returns that text.
        QString error = QStringLiteral("(no error)");
        const QString kind = thrownKind([&] { file_relay_request(socket, sources); }, &error);
        // An answer that is no acknowledgement breaks the service's protocol.
        if (kind != QLatin1String("(no error)")) {
            EXPECT_EQ(kind, QStringLiteral("Protocol"));
        }
        // Closed whether or not the request threw, so each case leaves no socket behind.
        mobiledevice_closesocket(socket);
        return error;
    }

    // The explicit length 16 keeps the trailing NUL of the SQLite header; the one-argument
    // constructor would stop at it and give 15 bytes, for 5015 in all instead of 5016.
    const QByteArray smsDb = QByteArray("SQLite format 3\0", 16) + QByteArray(5000, 's');
    // 70000 bytes is far more than the 4096-byte chunk in entriesOf, so this file is read back in
    // several pieces that must be joined.
    const QByteArray addressBook = QByteArray(70000, 'a');
    FakePhoneSetup fake;
    DeviceReceiver receiver;
    DeviceHandle relay;
    DeviceHandle lower;
    DeviceHandle noStatus;
    DeviceHandle denied;
};

LARKSPAN_THREADED_SUITE(FileRelayTest);

TEST_F(FileRelayTest, TheArchiveFollowsAnAcknowledgedRequest)
{
    // lower answers with a lowercase "acknowledged", and the archive must still follow it just as
    // it does for the default answer.
    for (DeviceHandle device : {relay, lower}) {
        const int socket = start(device);
        ASSERT_NO_THROW(file_relay_request(socket, {QStringLiteral("UserDatabases")}));
        const QList<Entry> entries = entriesOf(readStream(socket));
        EXPECT_EQ(mobiledevice_closesocket(socket), 0);

        // Folders come before what they hold; the link is left out.
        const QList<Entry> expected = {
            {QStringLiteral("./var"), true, {}},
            {QStringLiteral("./var/mobile"), true, {}},
            {QStringLiteral("./var/mobile/Library"), true, {}},
            {QStringLiteral("./var/mobile/Library/AddressBook"), true, {}},
            {QStringLiteral("./var/mobile/Library/AddressBook/AddressBook.sqlitedb"), false, addressBook},
            {QStringLiteral("./var/mobile/Library/SMS"), true, {}},
            {QStringLiteral("./var/mobile/Library/SMS/empty.db"), false, {}},
            {QStringLiteral("./var/mobile/Library/SMS/sms.db"), false, smsDb},
        };
        // Expected order: every folder comes before what it holds, and siblings are in name order
        // (AddressBook before SMS, empty.db before sms.db); every path starts with "./".
        EXPECT_EQ(entries, expected);
    }
    // The fake's journal line names the device id and then the requested sources.
    EXPECT_TRUE(fake.journal().contains(QStringLiteral("file_relay relay UserDatabases")));
}

TEST_F(FileRelayTest, AnAnswerThatDoesNotAcknowledgeFailsWithTheWholeAnswer)
{
    // Rebuilds an answer as a dictionary of strings and writes it as an XML property list, the
    // form in which the error text quotes it.
    const auto answerXml = [](const QJsonObject &answer) {
        CFType dict = CFType::makeDictionary();
        for (auto it = answer.begin(); it != answer.end(); ++it)
            dict.set(CFType::fromString(it.key()), CFType::fromString(it.value().toString()));
        return QString::fromUtf8(CFType::toPropertyListData(dict, kCFPropertyListFormatXml));
    };
    // Each case pairs a device and its request with the answer that device gives; the third uses
    // the acknowledging relay phone but asks for a source it lacks.
    const struct
    {
        const char *name;
        DeviceHandle device;
        QStringList sources;
        QJsonObject answer;
    } cases[] = {
        {"no status", noStatus, {QStringLiteral("UserDatabases")}, {{"Result", "Busy"}}},
        {"denied", denied, {QStringLiteral("UserDatabases")}, {{"Status", "Denied"}}},
        {"unknown source",
         relay,
         {QStringLiteral("UserDatabases"), QStringLiteral("Everything")},
         {{"Error", "InvalidSource"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The error is the fixed text "invalid feedback." and a newline, followed by the whole
        // answer, not only its Status.
        EXPECT_EQ(requestError(c.device, c.sources), QStringLiteral("invalid feedback.\n") + answerXml(c.answer));
    }
}

TEST_F(FileRelayTest, AnEmptySourceListIsStillARequest)
{
    const int socket = start(relay);
    // An empty list is sent like any other and still acknowledged.
    ASSERT_NO_THROW(file_relay_request(socket, {}));
    EXPECT_TRUE(entriesOf(readStream(socket)).isEmpty());
    mobiledevice_closesocket(socket);
    // The journal line ends after the id and its trailing space, because no source names follow.
    EXPECT_TRUE(fake.journal().contains(QStringLiteral("file_relay relay ")));
}

} // namespace
