// SPDX-License-Identifier: GPL-3.0-or-later
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>

#include <sys/socket.h>
#include <unistd.h>

#include "AfcClient.h"
#include "AfcProtocol.h"
#include "CFValues.h"
#include "DeviceStackFixture.h"
#include "HouseArrest.h"
#include "ServicePeer.h"
#include "ServiceSocket.h"
#include "ThreadedSuite.h"
#include "ThrownText.h"

namespace
{

using Step = ServicePeer::Step;

// Builds a status reply whose parameter is the 64-bit little-endian code; the cases below take
// code 0 as success and any other code as a refusal.
QByteArray status(quint64 code)
{
    return afcPacket(kAfcStatus, le64(code));
}

// Builds a data reply with empty parameters and the bytes as payload; the protocol tests show
// parameters and data both count as body, so content may sit in either part.
QByteArray data(const QByteArray &bytes)
{
    return afcPacket(kAfcData, QByteArray(), bytes);
}

// Appends the NUL that separates names, keys and paths; nul("a") + nul("b") gives the four bytes
// a, NUL, b, NUL.
QByteArray nul(const char *text)
{
    return QByteArray(text).append('\0');
}

// A file-info reply: the st_ifmt key and its value come first, then any further NUL-separated
// key/value pairs passed in extra.
QByteArray info(const QByteArray &ifmt, const QByteArray &extra = QByteArray())
{
    return data(nul("st_ifmt") + ifmt + '\0' + extra);
}

// The path of a request that names one.
QString pathOf(const QByteArray &packet)
{
    // An open request carries an 8-byte mode before its path, so those bytes are skipped; other
    // requests start with the path. The path ends at the first NUL, so for a rename only the
    // source path is returned.
    const AfcPacketFields f = afcFields(packet);
    QByteArray parameters = f.parameters;
    if (f.operation == kAfcFileOpen)
        parameters = parameters.mid(8);
    return QString::fromUtf8(parameters.left(parameters.indexOf('\0')));
}

// The file service played end to end: the fake phone joins
// the started service to a peer of the test.
class AfcClientTest : public ::testing::Test
{
protected:
    // Starts one fake device, "phone", that offers the media file service and the container
    // service, each played by whatever ServicePeer listens on the named socket in the fake folder;
    // every test builds that peer before starting a client.
    void SetUp() override
    {
        const QList<DeviceHandle> devices =
            startFakePhones(fake,
                            QJsonArray{QJsonObject{
                                {"udid", "phone"},
                                {"services",
                                 QJsonObject{{kAfcService, QJsonObject{{"peer", "afc.sock"}}},
                                             {kHouseArrestService, QJsonObject{{"peer", "house.sock"}}}}},
                            }},
                            receiver);
        // Each test builds its AfcClient on this single device handle.
        ASSERT_EQ(devices.size(), 1);
        phone = devices[0];
    }

    // A client on the media file service whose device plays the steps.
    QString afcPath() const { return fake.path("afc.sock"); }

    // Gives the socket paths through path() and the lockdown journal through lockdownOf(), which
    // the tests read to count service starts.
    FakePhoneSetup fake;
    DeviceReceiver receiver;
    DeviceHandle phone;
};

LARKSPAN_THREADED_SUITE(AfcClientTest);

TEST_F(AfcClientTest, PathRequestsAnswerTrueOrFalse)
{
    // Each case pairs one path request with the raw reply the peer sends back and the boolean the
    // client must return.
    const struct
    {
        const char *name;
        std::function<bool(AfcClient &)> call;
        QByteArray reply;
        bool result;
    } cases[] = {
        {"make", [](AfcClient &c) { return c.makeDir("/Downloads/new"); }, status(0), true},
        {"make refused", [](AfcClient &c) { return c.makeDir("/Downloads/new"); }, status(16), false},
        {"remove", [](AfcClient &c) { return c.removePath("/a"); }, status(0), true},
        {"remove refused", [](AfcClient &c) { return c.removePath("/a"); }, status(8), false},
        {"rename", [](AfcClient &c) { return c.renamePath("/a", "/b"); }, status(0), true},
        {"rename refused", [](AfcClient &c) { return c.renamePath("/a", "/b"); }, status(1), false},
        {"a reply cut off", [](AfcClient &c) { return c.makeDir("/x"); }, status(0).left(30), false},
        {"an unknown reply", [](AfcClient &c) { return c.removePath("/x"); }, afcPacket(99, le64(0)), false},
    };
    // Refusals 16, 8 and 1 all map to false. Thirty bytes are fewer than the 40-byte header, and
    // operation 99 is unknown; both must also give false rather than throw.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh peer and client for every case, so the service is started anew each time, which
        // is why the journal below holds eight starts.
        ServicePeer peer(afcPath(), {ServicePeer::receivePacket(), ServicePeer::sendRaw(c.reply)});
        AfcClient client(phone);
        // An empty name starts the plain media file service; a bundle identifier goes through the
        // container service instead, as the last two tests show.
        ASSERT_NO_THROW(client.afc_start(QString()));
        ASSERT_NE(client.socket(), 0);
        EXPECT_EQ(c.call(client), c.result);
        // close() resets socket() to 0, the value the test checks for no connection.
        client.close();
        EXPECT_EQ(client.socket(), 0);
        // The request went out as exactly one packet, and nothing followed the reply.
        ASSERT_EQ(peer.receivedRaw().size(), 1);
    }
    // Eight cases give eight StartService lines, all for the media file service.
    EXPECT_EQ(fake.lockdownOf("phone").filter("StartService"),
              QStringList(8, QStringLiteral("StartService com.apple.afc")));
}

TEST_F(AfcClientTest, AFileIsReadWrittenAndClosedOnItsHandle)
{
    // The peer answers seven requests in order. Open /missing gets a bare status with no handle.
    // Open /notes.txt gets handle 31. Two reads get five bytes, then empty data as the end. Two
    // writes are accepted, then refused with 9. A close ends the list.
    ServicePeer peer(afcPath(),
                     {
                         ServicePeer::receivePacket(), ServicePeer::sendRaw(status(0)), // open: no handle
                         ServicePeer::receivePacket(), ServicePeer::sendRaw(afcPacket(kAfcFileHandle, le64(31))),
                         ServicePeer::receivePacket(), ServicePeer::sendRaw(data("hello")),
                         ServicePeer::receivePacket(), ServicePeer::sendRaw(data("")), ServicePeer::receivePacket(),
                         ServicePeer::sendRaw(status(0)),                               // write
                         ServicePeer::receivePacket(), ServicePeer::sendRaw(status(9)), // write refused
                         ServicePeer::receivePacket(), ServicePeer::sendRaw(status(0)), // close
                     });
    AfcClient client(phone);
    client.afc_start(QString());
    AfcFile file;
    // A status reply to an open carries no handle, so the open counts as failed and file stays
    // closed.
    EXPECT_FALSE(client.openForRead("/missing", file));
    EXPECT_FALSE(file.isOpen());
    ASSERT_TRUE(client.openForWrite("/notes.txt", file));
    EXPECT_EQ(file.fileHandle, 31);
    // The file keeps the client's socket with its handle; its reads and writes use that socket
    // directly.
    EXPECT_EQ(file.socket, client.socket());

    char buffer[16] = {};
    // The read asks for 16 bytes and gets 5. It then asks for the remaining 11 and stops on the
    // empty reply, returning 5. That makes the two operation-15 packets in the list below.
    EXPECT_EQ(file.read(buffer, 16), 5);
    EXPECT_EQ(QByteArray(buffer, 5), QByteArray("hello"));
    EXPECT_EQ(file.write("abc", 3), 3);
    // A refused write gives -1 instead of throwing.
    EXPECT_EQ(file.write("def", 3), -1);
    // A negative length is refused before any packet goes out; the operations list holds only the
    // two reads.
    EXPECT_EQ(file.read(buffer, -1), -1);
    file.close();
    EXPECT_FALSE(file.isOpen());
    file.close(); // a second close sends nothing

    const QList<QByteArray> packets = peer.receivedRaw();
    QList<quint64> operations;
    for (const QByteArray &p : packets)
        operations << afcFields(p).operation;
    // 13 is open, 15 read, 16 write and 20 close, the codes the protocol tests pin to each call.
    EXPECT_EQ(operations, (QList<quint64>{13, 13, 15, 15, 16, 16, 20}));
    // The mode field is 1 for openForRead and 3 for openForWrite.
    EXPECT_EQ(afcFields(packets[0]).parameters.left(8), le64(1));
    EXPECT_EQ(pathOf(packets[0]), "/missing");
    EXPECT_EQ(afcFields(packets[1]).parameters.left(8), le64(3));
    EXPECT_EQ(pathOf(packets[1]), "/notes.txt");
    EXPECT_EQ(afcFields(packets[4]).data, QByteArray("abc"));
    // The close names handle 31, taken from the open reply.
    EXPECT_EQ(afcFields(packets[6]).parameters, le64(31));
    // Every packet is numbered with the socket descriptor.
    for (const QByteArray &p : packets)
        EXPECT_EQ(afcFields(p).packetNumber, quint64(client.socket()));
}

TEST_F(AfcClientTest, AFileOutlivingItsClientSendsNothing)
{
    // The peer sends handle 4, then waits for a second packet; that wait fails when the client's
    // socket closes.
    ServicePeer peer(afcPath(),
                     {ServicePeer::receivePacket(), ServicePeer::sendRaw(afcPacket(kAfcFileHandle, le64(4))),
                      ServicePeer::receivePacket()});
    // Declared outside the block so it outlives client; the client's destructor closes the socket
    // while file still records its number.
    AfcFile file;
    {
        AfcClient client(phone);
        client.afc_start(QString());
        ASSERT_TRUE(client.openForRead("/a", file));
    }
    // The socket's number now belongs to another connection of this process.
    int other[2];
    // The new pair may receive the descriptor number the client just gave up, so the file must not
    // act on the number alone.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, other), 0);
    char buffer[4];
    // Read and write give -1 without sending anything, and close only marks the file closed.
    EXPECT_EQ(file.read(buffer, 4), -1);
    EXPECT_EQ(file.write("x", 1), -1);
    file.close();
    EXPECT_FALSE(file.isOpen());
    // Nothing arrives on the pair within 100 ms, so no request reached the connection that now
    // holds the number.
    EXPECT_EQ(socket_wait(other[1], 100, true), 0) << "bytes went to the connection that took the number";
    ::close(other[0]);
    ::close(other[1]);
    // The device saw the open and then the end of the stream.
    EXPECT_EQ(peer.receivedRaw().size(), 1);
    // Steps count from 0, so step 2 is the second receivePacket, ended by the closed stream.
    EXPECT_EQ(peer.error(), "step 2 failed");
}

TEST_F(AfcClientTest, OpeningIntoAnOpenFileClosesTheOldHandle)
{
    // Replies in order: handle 4 to open /a, handle 5 to open /b, then statuses for two closes.
    ServicePeer peer(afcPath(),
                     {ServicePeer::receivePacket(), ServicePeer::sendRaw(afcPacket(kAfcFileHandle, le64(4))),
                      ServicePeer::receivePacket(), ServicePeer::sendRaw(afcPacket(kAfcFileHandle, le64(5))),
                      ServicePeer::receivePacket(), ServicePeer::sendRaw(status(0)), ServicePeer::receivePacket(),
                      ServicePeer::sendRaw(status(0))});
    AfcClient client(phone);
    client.afc_start(QString());
    AfcFile file;
    ASSERT_TRUE(client.openForRead("/a", file));
    // The second reply carries handle 5, so the new open is answered before the old handle 4 is
    // closed. The file ends up holding 5.
    ASSERT_TRUE(client.openForRead("/b", file));
    EXPECT_EQ(file.fileHandle, 5);
    // Moving hands handle 5 to moved and leaves file closed, so only moved sends a close.
    AfcFile moved = std::move(file);
    // What a move leaves behind is what this looks at.
    EXPECT_FALSE(file.isOpen()); // NOLINT(bugprone-use-after-move)
    moved.close();
    QList<QByteArray> closes;
    for (const QByteArray &p : peer.receivedRaw()) {
        if (afcFields(p).operation == kAfcFileClose)
            closes << afcFields(p).parameters;
    }
    // Exactly two closes go out, the old handle first; the moved-from file adds none.
    EXPECT_EQ(closes, (QList<QByteArray>{le64(4), le64(5)}));
}

TEST_F(AfcClientTest, StatReadsSizeTypeAndTime)
{
    // The reply carries st_mtime in nanoseconds while mtimeMs is in milliseconds, so 2999999
    // truncates to 2 and 1700000000123456789 to 1700000000123.
    const struct
    {
        const char *name;
        QByteArray reply;
        qint64 size;
        QString ifmt;
        qint64 mtimeMs; // -1: invalid
        bool isFile;
        bool isDir;
    } cases[] = {
        {"a regular file", info("S_IFREG", nul("st_size") + nul("1234") + nul("st_mtime") + nul("2999999")), 1234,
         "S_IFREG", 2, true, false},
        {"a folder without time", info("S_IFDIR", nul("st_size") + nul("102")), 102, "S_IFDIR", -1, false, true},
        {"a type in small letters", info("s_ifreg"), 0, "s_ifreg", -1, true, false},
        {"a link", info("S_IFLNK", nul("st_mtime") + nul("1700000000123456789")), 0, "S_IFLNK", 1700000000123, false,
         false},
        {"a size that is no number", info("S_IFREG", nul("st_size") + nul("12ab")), 0, "S_IFREG", -1, true, false},
        {"a negative size", info("S_IFREG", nul("st_size") + nul("-5")), 0, "S_IFREG", -1, true, false},
        {"a time that is no number", info("S_IFREG", nul("st_mtime") + nul("soon")), 0, "S_IFREG", -1, true, false},
        {"nothing", data(""), 0, "", -1, false, false},
    };
    // The cases cover several conversions. A size that does not parse, or is negative, becomes 0.
    // A time that does not parse leaves mtime invalid. The type compares without regard to case,
    // so s_ifreg counts as a file, while a link is neither file nor folder.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ServicePeer peer(afcPath(), {ServicePeer::receivePacket(), ServicePeer::sendRaw(c.reply)});
        AfcClient client(phone);
        client.afc_start(QString());
        // stat keeps the asked path even when the reply is empty; exists() is true only when
        // st_ifmt came back.
        const AfcFileInfo got = client.stat("/x");
        EXPECT_EQ(got.path, "/x");
        EXPECT_EQ(got.size, c.size);
        EXPECT_EQ(got.ifmt, c.ifmt);
        EXPECT_EQ(got.exists(), !c.ifmt.isEmpty());
        EXPECT_EQ(got.isFile(), c.isFile);
        EXPECT_EQ(got.isDir(), c.isDir);
        if (c.mtimeMs < 0) {
            EXPECT_FALSE(got.mtime.isValid());
        } else {
            EXPECT_EQ(got.mtime.toMSecsSinceEpoch(), c.mtimeMs);
        }
    }
}

TEST_F(AfcClientTest, StatAndListLetFailuresThrough)
{
    ServicePeer peer(afcPath(),
                     {ServicePeer::receivePacket(), ServicePeer::sendRaw(status(8)), ServicePeer::receivePacket(),
                      ServicePeer::sendRaw(status(8))});
    AfcClient client(phone);
    client.afc_start(QString());
    // Unlike the path requests, stat and list let the protocol error through as an exception
    // instead of returning a value.
    EXPECT_EQ(thrownText([&] { client.stat("/gone"); }), "read AFC failed, received AFC_OP_STATUS, param1=8.");
    EXPECT_EQ(thrownText([&] { client.list("/gone"); }), "read AFC failed, received AFC_OP_STATUS, param1=8.");
}

TEST_F(AfcClientTest, AListingStatsEachEntryOfTheFolder)
{
    const struct
    {
        const char *name;
        QString folder;
        QByteArray names;
        QList<QByteArray> infos; // answers to the stats, in order
        QStringList stated;
        QStringList listed;
    } cases[] = {
        {"files and folders",
         "/DCIM",
         nul("a") + nul("b") + nul(".") + nul(".."),
         {info("S_IFREG"), info("S_IFDIR")},
         {"/DCIM/a", "/DCIM/b"},
         {"/DCIM/a", "/DCIM/b"}},
        {"links and others are left out",
         "/DCIM",
         nul("l") + nul("f") + nul("s"),
         {info("S_IFLNK"), info("S_IFREG"), info("S_IFSOCK")},
         {"/DCIM/l", "/DCIM/f", "/DCIM/s"},
         {"/DCIM/f"}},
        // Names that are no entry of this folder would be a path elsewhere.
        {"names that are no entry",
         "/DCIM",
         nul("") + nul("../etc") + nul("x/y") + nul("ok"),
         {info("S_IFREG")},
         {"/DCIM/ok"},
         {"/DCIM/ok"}},
        {"the root", "/", nul("Books"), {info("S_IFDIR")}, {"/Books"}, {"/Books"}},
        {"a folder ending in a slash", "/DCIM/", nul("a"), {info("S_IFREG")}, {"/DCIM/a"}, {"/DCIM/a"}},
        {"an empty folder", "/Empty", nul(".") + nul(".."), {}, {}, {}},
    };
    // Names that are not a single entry get no stat: ".", "..", the empty name and any name
    // holding a slash. Of the stated entries only files and folders are kept, so a link and a
    // socket are stated but dropped.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The peer answers the folder read with the names, then sends one info reply per entry
        // that is expected to be stated.
        QList<Step> steps{ServicePeer::receivePacket(), ServicePeer::sendRaw(data(c.names))};
        for (const QByteArray &answer : c.infos)
            steps << ServicePeer::receivePacket() << ServicePeer::sendRaw(answer);
        ServicePeer peer(afcPath(), steps);
        AfcClient client(phone);
        client.afc_start(QString());
        QStringList listed;
        // Folder and name are joined with one slash: "/" and "Books" give "/Books", and "/DCIM/"
        // and "a" give "/DCIM/a".
        for (const AfcFileInfo &entry : client.list(c.folder))
            listed << entry.path;
        EXPECT_EQ(listed, c.listed);
        client.close();
        const QList<QByteArray> packets = peer.receivedRaw();
        ASSERT_GE(packets.size(), 1);
        // The first packet is the folder read, with the folder exactly as given, trailing slash
        // included; every later packet is an info request.
        EXPECT_EQ(afcFields(packets[0]).operation, quint64(kAfcReadDir));
        EXPECT_EQ(pathOf(packets[0]), c.folder);
        QStringList stated;
        for (qsizetype i = 1; i < packets.size(); ++i) {
            EXPECT_EQ(afcFields(packets[i]).operation, quint64(kAfcGetFileInfo));
            stated << pathOf(packets[i]);
        }
        EXPECT_EQ(stated, c.stated);
    }
}

TEST_F(AfcClientTest, AnApplicationsContainerIsVendedOnTheSameSocket)
{
    // The exact text peer.received() must report for the vend request.
    const QString vend = R"({"Command": "VendContainer", "Identifier": "com.example.notes"})";
    {
        // One property-list exchange comes first, and Status Complete lets the start succeed; the
        // AFC packet then arrives on the same peer socket.
        ServicePeer peer(fake.path("house.sock"),
                         {ServicePeer::receive(), ServicePeer::send(cfDict({{"Status", cfStr("Complete")}})),
                          ServicePeer::receivePacket(), ServicePeer::sendRaw(status(0))});
        AfcClient client(phone);
        ASSERT_NO_THROW(client.afc_start("com.example.notes"));
        // The container's paths go over the socket that carried the vend.
        EXPECT_TRUE(client.makeDir("/Documents/new"));
        EXPECT_EQ(peer.received(), QStringList(vend));
        ASSERT_EQ(peer.receivedRaw().size(), 1);
        EXPECT_EQ(pathOf(peer.receivedRaw()[0]), "/Documents/new");
    }
    {
        // An Error answer makes afc_start throw; the third step waits for input that only the
        // client's close ends.
        ServicePeer peer(fake.path("house.sock"),
                         {ServicePeer::receive(),
                          ServicePeer::send(cfDict({{"Error", cfStr("InstallationLookupFailed")}})),
                          ServicePeer::receive()});
        AfcClient client(phone);
        EXPECT_EQ(thrownText([&] { client.afc_start("com.example.notes"); }), "can not find com.example.notes.");
        // The started service stays with the client until it closes it.
        EXPECT_NE(client.socket(), 0);
        QElapsedTimer timer;
        timer.start();
        // close must end the connection at once: the peer's pending receive fails as step 2, well
        // inside the 5000 ms bound.
        client.close();
        EXPECT_EQ(peer.error(), "step 2 failed");
        EXPECT_LT(timer.elapsed(), 5000);
    }
    // Two container starts, one per block; the plain media service is never started here.
    EXPECT_EQ(fake.lockdownOf("phone").filter("StartService"),
              QStringList(2, QStringLiteral("StartService com.apple.mobile.house_arrest")));
}

TEST_F(AfcClientTest, StartingAgainClosesTheFormerSocket)
{
    // This peer waits for a packet that never comes.
    ServicePeer first(afcPath(), {ServicePeer::receivePacket()});
    ServicePeer second(fake.path("house.sock"),
                       {ServicePeer::receive(), ServicePeer::send(cfDict({{"Status", cfStr("Complete")}}))});
    AfcClient client(phone);
    client.afc_start(QString());
    QElapsedTimer timer;
    timer.start();
    // Starting again with a bundle identifier closes the former socket, so first's pending receive
    // fails at once.
    client.afc_start("com.example.notes");
    // The first conversation ended at once, not at the peer's time-out.
    EXPECT_EQ(first.error(), "step 0 failed");
    EXPECT_LT(timer.elapsed(), 5000);
    // An empty error means the second peer completed both of its steps.
    EXPECT_EQ(second.error(), "");
}

} // namespace
