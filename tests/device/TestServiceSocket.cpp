// SPDX-License-Identifier: GPL-3.0-or-later
#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

#include "CFType.h"
#include "DeviceStackFixture.h"
#include "ServiceSocket.h"
#include "ThreadedSuite.h"
#include "ThrownDeviceError.h"

namespace
{

class ServiceSocketTest : public ::testing::Test
{
protected:
    // Before the socket pair is made, SetUp stops the test if the device stack cannot be loaded.
    // In the pair, ends[0] is the side under test and ends[1] plays the peer.
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(loadDeviceStack(&error)) << error.toStdString();
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    }
    void TearDown() override
    {
        closeEnd(0);
        closeEnd(1);
    }
    // Setting the slot to -1 makes a second call, here or from TearDown, a no-op. Without it, a
    // descriptor number that has since been reused could be closed.
    void closeEnd(int i)
    {
        if (ends[i] >= 0)
            ::close(ends[i]);
        ends[i] = -1;
    }
    // Writes raw bytes as the peer would.
    void peerWrite(const QByteArray &bytes)
    {
        // A short write fails the assertion. That is fine for messages that fit the socket buffer;
        // the large-message test reads on its own thread instead.
        ASSERT_EQ(::write(ends[1], bytes.constData(), size_t(bytes.size())), bytes.size());
    }
    QByteArray peerReadAvailable()
    {
        QByteArray all;
        char buffer[65536];
        // Collects everything the sender has already finished writing, and stops once 50 ms pass
        // with nothing readable. It also stops when recv reports end of stream or an error.
        while (socket_wait(ends[1], 50, true) == 1) {
            const ssize_t n = ::recv(ends[1], buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0)
                break;
            all.append(buffer, qsizetype(n));
        }
        return all;
    }
    // What receiving fails with; a message that breaks off or announces too
    // much is always the protocol's failure, whatever the text.
    QString recmsgError(const CFType &request = CFType(), int timeoutMs = 1000)
    {
        QString text = QStringLiteral("(no error)");
        // The text is preset, so a call that throws nothing yields "(no error)". The kind is
        // checked only when something was thrown.
        const QString kind = thrownKind([&] { mobiledevice_recmsg(ends[0], request, timeoutMs); }, &text);
        if (kind != QLatin1String("(no error)")) {
            EXPECT_EQ(kind, QStringLiteral("Protocol"));
        }
        return text;
    }

    int ends[2] = {-1, -1};
};

QByteArray beLength(quint32 n)
{
    // Builds a big-endian 4-byte length from the low bytes of each shift; for example, 10 becomes
    // 00 00 00 0A.
    const char b[4] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    return QByteArray(b, 4);
}

CFType request(const QString &text)
{
    // Builds a one-key dictionary, {"Request": text}, used as a typical message.
    CFType dict = CFType::makeDictionary();
    dict.set(CFType::fromString(QStringLiteral("Request")), CFType::fromString(text));
    return dict;
}

LARKSPAN_THREADED_SUITE(ServiceSocketTest);

TEST_F(ServiceSocketTest, MessagesRoundTripInBothFormats)
{
    const struct
    {
        bool binary;
        QByteArray start;
    } cases[] = {{false, "<?xml"}, {true, "bplist00"}};
    // For each format, the frame must be a 4-byte length of the rest followed by a body that
    // starts with the XML prolog or the binary plist signature. The check mark makes the round
    // trip cover UTF-8.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.binary);
        mobiledevice_sendmsg(ends[0], request(QStringLiteral("Ping ✓")), c.binary, 1000);
        const QByteArray wire = peerReadAvailable();
        ASSERT_GE(wire.size(), 4);
        // For example, a 300-byte body gives 304 bytes on the wire with the prefix 00 00 01 2C.
        EXPECT_EQ(wire.left(4), beLength(quint32(wire.size() - 4)));
        EXPECT_TRUE(wire.mid(4).startsWith(c.start));

        // The other way round, as the peer would answer.
        peerWrite(wire);
        const CFType back = mobiledevice_recmsg(ends[0], CFType(), 1000);
        EXPECT_EQ(back.value(QStringLiteral("Request")).stringValue(), QStringLiteral("Ping ✓"));
    }
}

TEST_F(ServiceSocketTest, ALargeMessageIsSentWholeWhileThePeerReads)
{
    // Far more than a socket buffer holds, so the sender must go on after
    // partial sends.
    QByteArray payload(6 * 1024 * 1024, '\0');
    // The byte values vary along the buffer, so a dropped or repeated chunk shows up in the final
    // comparison.
    for (int i = 0; i < payload.size(); ++i)
        payload[i] = char(i * 31 + (i >> 13));
    CFType dict = CFType::makeDictionary();
    dict.set(CFType::fromString(QStringLiteral("Data")), CFType::fromData(payload));

    CFType received;
    // The reader starts before the send so the peer's buffer keeps draining. Without it, the
    // sender would stall until its 10 s time-out.
    std::thread reader([&] { received = mobiledevice_recmsg(ends[1], CFType(), 10000); });
    mobiledevice_sendmsg(ends[0], dict, true, 10000);
    reader.join();
    EXPECT_EQ(received.value(QStringLiteral("Data")).dataValue(), payload);
}

TEST_F(ServiceSocketTest, AnEmptyOrUnparsableBodyIsAnEmptyValue)
{
    // Both a zero length and a 5-byte body that is no property list give a null value rather than
    // an error. Each still consumes exactly the announced bytes.
    peerWrite(beLength(0));
    EXPECT_EQ(mobiledevice_recmsg(ends[0], CFType(), 1000).ref(), nullptr);
    peerWrite(beLength(5) + QByteArray("hello"));
    EXPECT_EQ(mobiledevice_recmsg(ends[0], CFType(), 1000).ref(), nullptr);
    // The stream stays in step: the next message reads normally.
    mobiledevice_sendmsg(ends[1], request(QStringLiteral("next")), false, 1000);
    EXPECT_EQ(mobiledevice_recmsg(ends[0], CFType(), 1000).value(QStringLiteral("Request")).stringValue(),
              QStringLiteral("next"));
}

TEST_F(ServiceSocketTest, ShortMessagesNameWhatArrived)
{
    const struct
    {
        const char *name;
        QByteArray bytes;
        QString error;
    } cases[] = {
        {"nothing", QByteArray(), QStringLiteral("mobiledevice_recmsg(msg-length) error, received length: 0.")},
        {"half a length", QByteArray("\x00\x00", 2),
         QStringLiteral("mobiledevice_recmsg(msg-length) error, received length: 2.")},
        {"length only", beLength(10), QStringLiteral("mobiledevice_recmsg(msg) error, received length: 0.")},
        {"part of the body", beLength(10) + QByteArray("abc"),
         QStringLiteral("mobiledevice_recmsg(msg) error, received length: 3.")},
    };
    // Each case gets a fresh pair. The peer writes its bytes and then closes, so the read meets
    // end of stream. The error names the stage (msg-length or msg) and how much of it arrived; for
    // example, 10 announced with "abc" sent gives msg, 3.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        closeEnd(0);
        closeEnd(1);
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        peerWrite(c.bytes);
        closeEnd(1);
        EXPECT_EQ(recmsgError(), c.error);
    }
}

TEST_F(ServiceSocketTest, TheRequestAnsweredIsNamedAndCutAt800Characters)
{
    const CFType shortRequest = request(QStringLiteral("short"));
    const QString shortXml = QString::fromUtf8(CFType::toPropertyListData(shortRequest, kCFPropertyListFormatXml));
    // These two asserts guard the premise: the short request's XML must fit in 800 characters and
    // the long one must exceed it.
    ASSERT_LT(shortXml.size(), 800);
    const CFType longRequest = request(QString(2000, QLatin1Char('x')));
    const QString longXml = QString::fromUtf8(CFType::toPropertyListData(longRequest, kCFPropertyListFormatXml));
    ASSERT_GT(longXml.size(), 800);

    // With the peer closed, the length read fails at once with 0 received. The request passed in
    // is appended after a newline as XML, cut at 800 characters.
    closeEnd(1);
    const QString base = QStringLiteral("mobiledevice_recmsg(msg-length) error, received length: 0.");
    EXPECT_EQ(recmsgError(CFType()), base);
    EXPECT_EQ(recmsgError(shortRequest), base + QLatin1Char('\n') + shortXml);
    EXPECT_EQ(recmsgError(longRequest), base + QLatin1Char('\n') + longXml.left(800));
}

// Under the address sanitizer, the largest single allocation while recording.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void *, size_t),
                                                         void (*)(const volatile void *)) __attribute__((weak));
// Both flags are atomics because the hook can run on any thread that allocates.
std::atomic<bool> g_recording{false};
std::atomic<size_t> g_largest{0};

void recordAllocation(const volatile void *, size_t size)
{
    if (!g_recording.load(std::memory_order_relaxed))
        return;
    size_t seen = g_largest.load(std::memory_order_relaxed);
    // Keeps the maximum. A failed compare_exchange_weak reloads seen, and the loop stops once seen
    // is at least size.
    while (size > seen && !g_largest.compare_exchange_weak(seen, size))
        ;
}

// The installer takes a free hook as well; frees do not matter here.
void ignoreFree(const volatile void *) {}

TEST_F(ServiceSocketTest, AnnouncedLengthsAreNotTrusted)
{
    // Past the limit: refused before anything is read or allocated.
    for (const quint32 length : {kMaxServiceMessageLength + 1, 0x80000000u, 0xFFFFFFFFu}) {
        // Each over-limit length is refused with only its 4 bytes read, so the next iteration's
        // length starts the stream.
        SCOPED_TRACE(length);
        peerWrite(beLength(length));
        EXPECT_EQ(recmsgError(),
                  QStringLiteral("mobiledevice_recmsg(msg) error, announced length %1 exceeds 134217728.").arg(length));
    }

    // Within the limit, a peer that sends little costs little.
    static const bool hooked = __sanitizer_install_malloc_and_free_hooks
        && __sanitizer_install_malloc_and_free_hooks(recordAllocation, ignoreFree) != 0;
    // Announces exactly the limit but delivers only 100 bytes before closing. The receive must
    // fail having grown its buffer by what arrived, not by the 128 MiB announced.
    peerWrite(beLength(kMaxServiceMessageLength) + QByteArray(100, 'x'));
    closeEnd(1);
    g_largest = 0;
    g_recording = true;
    const QString error = recmsgError();
    g_recording = false;
    EXPECT_EQ(error, QStringLiteral("mobiledevice_recmsg(msg) error, received length: 100."));
    // The weak symbol is null outside the address sanitizer. The error text is still checked
    // before skipping.
    if (!hooked)
        GTEST_SKIP() << "allocations are only seen under the address sanitizer";
    EXPECT_LE(g_largest.load(), size_t(4 * 1024 * 1024)) << "the announced 128 MiB were allocated up front";
}

TEST_F(ServiceSocketTest, TheBodyTimeOutAppliesAndZeroWaitsWithoutLimit)
{
    // Takes real framed bytes by sending through mobiledevice_sendmsg and reading them back on the
    // peer side.
    const QByteArray wire = [&] {
        mobiledevice_sendmsg(ends[0], request(QStringLiteral("late")), false, 1000);
        return peerReadAvailable();
    }();

    // The body comes 300 ms after its length.
    const auto sendLate = [&] {
        peerWrite(wire.left(4));
        // The thread captures wire and ends by reference, which is fine because each caller joins
        // it before they change.
        return std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_EQ(::write(ends[1], wire.constData() + 4, size_t(wire.size() - 4)), wire.size() - 4);
        });
    };

    std::thread late = sendLate();
    // A 50 ms time-out is shorter than the 300 ms delay, so the body wait fails with 0 bytes
    // received.
    EXPECT_EQ(recmsgError(CFType(), 50), QStringLiteral("mobiledevice_recmsg(msg) error, received length: 0."));
    late.join();
    peerReadAvailable();
    // What arrived after the time-out is the rest of that message: start over
    // on a fresh pair.
    closeEnd(0);
    closeEnd(1);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);

    late = sendLate();
    // A time-out of 0 waits as long as needed, so the body that arrives 300 ms later completes the
    // message.
    const CFType got = mobiledevice_recmsg(ends[0], CFType(), 0);
    late.join();
    EXPECT_EQ(got.value(QStringLiteral("Request")).stringValue(), QStringLiteral("late"));
}

TEST_F(ServiceSocketTest, AMessageWithoutPropertyListFormIsAnErrorAndSendsNothing)
{
    CFType numberKeyed = CFType::makeDictionary();
    numberKeyed.set(CFType::fromInt32(1), CFType::fromInt32(2));
    // A null value and a dictionary keyed by a number both fail in each format before anything
    // reaches the wire, as the empty peer read shows.
    for (const CFType &message : {CFType(), numberKeyed}) {
        for (const bool binary : {false, true}) {
            try {
                mobiledevice_sendmsg(ends[0], message, binary, 1000);
                ADD_FAILURE() << "no error";
            } catch (const std::runtime_error &e) {
                EXPECT_STREQ(e.what(),
                             "mobiledevice_sendmsg(msg) error: the message cannot be written as a property list.");
            }
        }
    }
    EXPECT_TRUE(peerReadAvailable().isEmpty());
}

TEST_F(ServiceSocketTest, SendingToAClosedPeerFailsWithoutASignal)
{
    // The peer is gone before the send. Reaching the catch at all shows no signal ended the
    // process. The error appends the message as XML.
    closeEnd(1);
    const CFType message = request(QStringLiteral("anyone?"));
    try {
        mobiledevice_sendmsg(ends[0], message, false, 1000);
        FAIL() << "no error";
    } catch (const std::runtime_error &e) {
        EXPECT_EQ(QString::fromUtf8(e.what()),
                  QStringLiteral("mobiledevice_sendmsg(msg-length) error.\n")
                      + QString::fromUtf8(CFType::toPropertyListData(message, kCFPropertyListFormatXml)));
    }
}

TEST_F(ServiceSocketTest, RawTransfersCountWhatMoved)
{
    // A count of 0 or -1 returns 0 and sends nothing, as the peer seeing nothing readable within
    // 50 ms confirms.
    EXPECT_EQ(send_data(ends[0], "abc", 0, 100), 0);
    EXPECT_EQ(send_data(ends[0], "abc", -1, 100), 0);
    EXPECT_EQ(socket_wait(ends[0], 1, false), 1);
    EXPECT_EQ(socket_wait(ends[1], 50, true), 0);
    EXPECT_EQ(send_data(ends[0], "abcdef", 6, 100), 6);
    EXPECT_EQ(socket_wait(ends[1], 50, true), 1);

    char buffer[16] = {};
    QElapsedTimer timer;
    timer.start();
    // Asks for 10 bytes while 6 are there. It returns 6 only after the 100 ms wait for the rest
    // runs out; the bound of 90 ms leaves room for timer slack.
    EXPECT_EQ(receive_data(ends[1], buffer, 10, 100), 6); // the wait for the rest times out
    EXPECT_GE(timer.elapsed(), 90);
    EXPECT_EQ(QByteArray(buffer, 6), QByteArray("abcdef"));
    EXPECT_EQ(receive_data(ends[1], buffer, 0, 100), 0);

    send_data(ends[0], "xy", 2, 100);
    closeEnd(0);
    // End of stream returns the 2 bytes at once instead of waiting out the 1000 ms.
    EXPECT_EQ(receive_data(ends[1], buffer, 10, 1000), 2); // the end of the stream ends it at once
    EXPECT_EQ(mobiledevice_closesocket(ends[1]), 0);
    // The end is already closed by mobiledevice_closesocket, so TearDown must not close it again.
    ends[1] = -1;
}

} // namespace
