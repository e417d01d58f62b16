// SPDX-License-Identifier: GPL-3.0-or-later
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

#include "FileBytes.h"
#include "ReleaseSmsDbWriter.h"
#include "SqliteFileFormat.h"
#include "WriteAheadLog.h"

namespace
{

using namespace sqliteformat;
using Frame = WriteAheadLog::Frame;

// Counts the frames for which test holds. Taking a plain function pointer means only lambdas
// without captures can be passed in.
int countIf(const WriteAheadLog &log, bool (*test)(const Frame &))
{
    return static_cast<int>(std::count_if(log.frames().begin(), log.frames().end(), test));
}

// A log the engine wrote: frames of one generation, then, after the log was
// started again, a shorter new generation in front of the old frames.
TEST(WriteAheadLog, ReadsTheEnginesFramesAndTellsTheGenerationsApart)
{
    QTemporaryDir dir;
    // The writer keeps its database in log mode, so every message added goes through the "-wal"
    // file read below.
    ReleaseSmsDbWriter writer(dir.path(), ReleaseSmsDbWriter::IOS51, ReleaseSmsDbWriter::Wal);
    ReleaseSmsDbWriter::Message m;
    for (int n = 1; n <= 20; ++n) {
        m.text = QStringLiteral("text %1").arg(n);
        m.address = QStringLiteral("9876500001");
        m.date = 400000000 + n;
        writer.addMessage(m);
    }
    const QString path = writer.dbPath() + QStringLiteral("-wal");
    const WriteAheadLog first = WriteAheadLog::read(path);
    ASSERT_TRUE(first.valid());
    EXPECT_EQ(first.pageSize(), 4096);
    // Twenty messages need more than twenty frames, since the schema and the table pages are
    // logged too.
    ASSERT_GT(first.frames().size(), 20);
    // All of them current and committed, each naming a page.
    EXPECT_EQ(countIf(first, [](const Frame &f) { return f.current && f.committed && f.pageNo > 0; }),
              first.frames().size());

    // Restarting the log begins a new generation that writes over the log from its start. One
    // message makes fewer frames than the old generation, so the old frames stay behind the new
    // ones and the frame count does not change.
    writer.restartLog();
    writer.addMessage(m);
    const WriteAheadLog second = WriteAheadLog::read(path);
    ASSERT_EQ(second.frames().size(), first.frames().size());
    const int fresh = countIf(second, [](const Frame &f) { return f.current; });
    EXPECT_GT(fresh, 0);
    EXPECT_LT(fresh, second.frames().size());
    for (const Frame &f : second.frames()) {
        // Whether a frame is current rests only on its salts matching those in the log header now.
        EXPECT_EQ(f.current, f.salt1 == second.salt1() && f.salt2 == second.salt2());
        if (!f.current) {
            // Frames left over from before the restart still carry the first generation's salt.
            EXPECT_EQ(f.salt1, first.salt1());
        }
    }
    QList<quint32> pageNos;
    QList<int> ends;
    // Every frame's page goes into one buffer, in frame order. For each frame, ends receives the
    // index of the last frame of the transaction it belongs to.
    const QByteArray images = second.allPageImages(pageNos, &ends);
    EXPECT_EQ(pageNos.size(), second.frames().size());
    EXPECT_EQ(images.size(), qint64(pageNos.size()) * 4096);
    EXPECT_EQ(images.left(4096), second.pageImage(second.frames().first()));
    // The frames of the new generation are one transaction, ended by its
    // commit frame; the old frames behind them end at the old generation's
    // commit frames, and the cut-off last transaction at the last frame.
    ASSERT_EQ(ends.size(), pageNos.size());
    const QList<Frame> &frames = second.frames();
    for (int i = 0; i < fresh; ++i)
        EXPECT_EQ(ends[i], fresh - 1) << i;
    EXPECT_NE(frames[fresh - 1].commitSize, 0u);
    // An old frame's transaction ends at or after that frame, either at a commit frame or at the
    // log's last frame, and contains no commit frame before its end.
    for (int i = fresh; i < frames.size(); ++i) {
        ASSERT_GE(ends[i], i);
        EXPECT_TRUE(frames[ends[i]].commitSize != 0 || ends[i] == frames.size() - 1) << i;
        for (int k = i; k < ends[i]; ++k)
            EXPECT_EQ(frames[k].commitSize, 0u) << i;
    }
}

TEST(WriteAheadLog, AChangedByteEndsTheCurrentFramesButKeepsThePages)
{
    QTemporaryDir dir;
    ReleaseSmsDbWriter writer(dir.path(), ReleaseSmsDbWriter::IOS6, ReleaseSmsDbWriter::Wal);
    QByteArray bytes = readWholeFile(writer.dbPath() + QStringLiteral("-wal"));
    const WriteAheadLog intact = WriteAheadLog::fromBytes(bytes);
    ASSERT_GT(intact.frames().size(), 2);
    // A byte of the second frame's page.
    const int at = walheader::kSize + (walframe::kSize + 4096) + walframe::kSize + 100;
    bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
    const WriteAheadLog damaged = WriteAheadLog::fromBytes(bytes);
    ASSERT_EQ(damaged.frames().size(), intact.frames().size());
    // Frame checksums run on from frame to frame, so the damaged second frame and every frame
    // after it fail. The frames are still listed, with their pages, only no longer current.
    EXPECT_TRUE(damaged.frames()[0].current);
    for (int i = 1; i < damaged.frames().size(); ++i)
        EXPECT_FALSE(damaged.frames()[i].current) << i;
}

struct BadLog
{
    const char *name;
    QByteArray bytes;
};

TEST(WriteAheadLog, WhatIsNoLogHasNoFrames)
{
    // Builds a log header of zero bytes with only the magic, the version and the page size filled
    // in. Each is stored big-endian; for example, 4096 becomes 00 00 10 00.
    const auto header = [](quint32 magic, quint32 version, quint32 pageSize) {
        QByteArray h(walheader::kSize, '\0');
        const auto put = [&](int at, quint32 v) {
            for (int i = 0; i < 4; ++i)
                h[at + i] = static_cast<char>(v >> (24 - 8 * i));
        };
        put(walheader::kMagic, magic);
        put(walheader::kFileFormatVersion, version);
        put(walheader::kPageSize, pageSize);
        return h;
    };
    using walheader::WAL_MAGIC;
    using walheader::WAL_MAX_VERSION;
    // Each header breaks one rule. The oversized case uses the magic with its low bit set, the
    // other accepted checksum order, so only the page size of 131072, twice the largest, is at
    // fault.
    const BadLog cases[] = {
        {"empty", QByteArray()},
        {"short", QByteArray(walheader::kSize - 1, '\0')},
        {"wrong_magic", header(WAL_MAGIC + 2, WAL_MAX_VERSION, 4096)},
        {"wrong_version", header(WAL_MAGIC, WAL_MAX_VERSION + 1, 4096)},
        {"page_size_not_a_power_of_two", header(WAL_MAGIC, WAL_MAX_VERSION, 4095)},
        {"page_size_too_large", header(WAL_MAGIC | 1, WAL_MAX_VERSION, 131072)},
    };
    for (const BadLog &c : cases) {
        const WriteAheadLog log = WriteAheadLog::fromBytes(c.bytes);
        EXPECT_FALSE(log.valid()) << c.name;
        EXPECT_TRUE(log.frames().isEmpty()) << c.name;
    }
    // A header with a part of a frame behind it: no frame.
    const WriteAheadLog partial =
        WriteAheadLog::fromBytes(header(WAL_MAGIC, WAL_MAX_VERSION, 512) + QByteArray(500, 'x'));
    EXPECT_TRUE(partial.valid());
    EXPECT_TRUE(partial.frames().isEmpty());
    // A file that cannot be opened gives an invalid log rather than an exception.
    EXPECT_FALSE(WriteAheadLog::read(QStringLiteral("/nonexistent/sms.db-wal")).valid());
}

} // namespace
