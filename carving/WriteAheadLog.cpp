// SPDX-License-Identifier: GPL-3.0-or-later
#include "WriteAheadLog.h"

#include <QFile>

#include <algorithm>

#include "SqliteFileFormat.h"

using namespace sqliteformat;

namespace
{

quint32 be32(const uchar *p)
{
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

quint32 le32(const uchar *p)
{
    return (quint32(p[3]) << 24) | (quint32(p[2]) << 16) | (quint32(p[1]) << 8) | quint32(p[0]);
}

} // namespace

void WriteAheadLog::checksum(const uchar *data, qint64 n, bool bigEndian, quint32 &s0, quint32 &s1)
{
    // Words are taken in 8-byte pairs and any tail shorter than 8 bytes is skipped. Each sum feeds
    // the other, so word order matters, and additions wrap modulo 2^32.
    for (qint64 i = 0; i + 8 <= n; i += 8) {
        const quint32 x0 = bigEndian ? be32(data + i) : le32(data + i);
        const quint32 x1 = bigEndian ? be32(data + i + 4) : le32(data + i + 4);
        s0 += x0 + s1;
        s1 += x1 + s0;
    }
}

WriteAheadLog WriteAheadLog::read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return WriteAheadLog();
    // A file longer than kMaxBytes is cut there; fromBytes then counts only the whole frames
    // within the cut.
    return fromBytes(file.read(std::min(file.size(), kMaxBytes)));
}

WriteAheadLog WriteAheadLog::fromBytes(const QByteArray &bytes)
{
    WriteAheadLog log;
    if (bytes.size() < walheader::kSize)
        return log;
    const auto *h = reinterpret_cast<const uchar *>(bytes.constData());
    const quint32 magic = be32(h + walheader::kMagic);
    // The magic's low bit only chooses the checksum's byte order, so it is masked off before
    // comparing. Header and frame fields are read big-endian either way.
    if ((magic & 0xFFFFFFFE) != walheader::WAL_MAGIC
        || be32(h + walheader::kFileFormatVersion) != walheader::WAL_MAX_VERSION)
        return log;
    const quint32 pageSize = be32(h + walheader::kPageSize);
    // A power of two has one bit set: 4096 & 4095 is 0, while 4097 & 4096 is not.
    if (pageSize < kMinPageSize || pageSize > kMaxPageSize || (pageSize & (pageSize - 1)) != 0)
        return log;
    const bool bigEndian = (magic & 1) != 0;

    log.m_bytes = bytes;
    log.m_pageSize = static_cast<int>(pageSize);
    log.m_salt1 = be32(h + walheader::kSalt1);
    log.m_salt2 = be32(h + walheader::kSalt2);

    // The header's own checksum seeds the chain; a header that fails it has
    // no current frames, but its frames are still pages.
    quint32 s0 = 0;
    quint32 s1 = 0;
    checksum(h, walheader::kChecksummedSize, bigEndian, s0, s1);
    bool chain = s0 == be32(h + walheader::kChecksum1) && s1 == be32(h + walheader::kChecksum2);

    const qint64 frameSize = walframe::kSize + pageSize;
    // Integer division drops a trailing partial frame, e.g. from a torn write at the end of the
    // file.
    const qint64 count = (bytes.size() - walheader::kSize) / frameSize;
    log.m_frames.reserve(static_cast<int>(count));
    int lastCommit = -1;
    for (qint64 i = 0; i < count; ++i) {
        const qint64 at = walheader::kSize + i * frameSize;
        const uchar *f = h + at;
        Frame frame;
        frame.pageNo = be32(f + walframe::kPageNumber);
        frame.commitSize = be32(f + walframe::kCommitSize);
        frame.salt1 = be32(f + walframe::kSalt1);
        frame.salt2 = be32(f + walframe::kSalt2);
        frame.offset = at + walframe::kSize;
        if (chain) {
            checksum(f, walframe::kChecksummedSize, bigEndian, s0, s1);
            checksum(f + walframe::kSize, pageSize, bigEndian, s0, s1);
            // Once the chain breaks it stays false, since checksums are only continued while it
            // holds. Every later frame is then not current, even if its own checksum would match.
            chain = frame.pageNo > 0 && frame.salt1 == log.m_salt1 && frame.salt2 == log.m_salt2
                && s0 == be32(f + walframe::kChecksum1) && s1 == be32(f + walframe::kChecksum2);
        }
        frame.current = chain;
        if (chain && frame.commitSize != 0)
            lastCommit = static_cast<int>(i);
        log.m_frames.append(frame);
    }
    // Current frames after the last commit frame belong to an unfinished transaction and stay
    // uncommitted.
    for (int i = 0; i <= lastCommit; ++i)
        log.m_frames[i].committed = true;
    return log;
}

QByteArray WriteAheadLog::pageImage(const Frame &frame) const
{
    // Rejects a frame whose offset does not fall inside this log's bytes, such as a frame taken
    // from another log.
    if (m_pageSize <= 0 || frame.offset < walheader::kSize || frame.offset + m_pageSize > m_bytes.size())
        return QByteArray();
    return m_bytes.mid(frame.offset, m_pageSize);
}

int WriteAheadLog::committedFrameCount() const
{
    int n = 0;
    // Committed frames form a prefix by construction, so counting stops at the first frame that is
    // not committed.
    while (n < m_frames.size() && m_frames[n].committed)
        ++n;
    return n;
}

quint32 WriteAheadLog::committedPageCount() const
{
    const int n = committedFrameCount();
    // The last committed frame is always the commit frame found as lastCommit, so its commitSize
    // is non-zero.
    return n > 0 ? m_frames[n - 1].commitSize : 0;
}

QByteArray WriteAheadLog::allPageImages(QList<quint32> &pageNos, QList<int> *transactionEnds) const
{
    pageNos.clear();
    QByteArray out;
    int named = 0;
    for (const Frame &f : m_frames)
        named += f.pageNo > 0 ? 1 : 0;
    out.reserve(qint64(named) * m_pageSize);
    QList<int> ends;
    ends.reserve(named);
    // The images from open on wait for the end of their transaction.
    int open = 0;
    // Marks images open..last as ending at last. Example: images 0, 1, 2 with a commit at 2 give
    // ends [2, 2, 2] and open becomes 3.
    const auto endAt = [&](int last) {
        for (int k = open; k <= last; ++k)
            ends[k] = last;
        open = last + 1;
    };
    const Frame *previous = nullptr;
    for (const Frame &f : m_frames) {
        if (f.pageNo == 0)
            continue;
        // A frame of another generation: whatever was open ended before it.
        if (previous && (previous->salt1 != f.salt1 || previous->salt2 != f.salt2))
            endAt(static_cast<int>(ends.size()) - 1);
        out.append(m_bytes.constData() + f.offset, m_pageSize);
        pageNos.append(f.pageNo);
        // A provisional value of the image's own index; endAt overwrites it when its transaction
        // closes.
        ends.append(static_cast<int>(ends.size()));
        if (f.commitSize != 0)
            endAt(static_cast<int>(ends.size()) - 1);
        previous = &f;
    }
    // Closes a transaction that was cut off at the end of the log. With nothing open, open exceeds
    // last and nothing changes.
    endAt(static_cast<int>(ends.size()) - 1);
    if (transactionEnds)
        *transactionEnds = ends;
    return out;
}
