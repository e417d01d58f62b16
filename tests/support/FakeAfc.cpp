// SPDX-License-Identifier: GPL-3.0-or-later
#include "FakeAfc.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QtEndian>

#include "PhoneConnection.h"
#include "ServicePeer.h"

namespace
{

// The header is an 8-byte signature followed by the entire length, this packet's length, the
// packet number and the operation. Each is a little-endian 64-bit value, at offsets 8, 16, 24 and
// 32.
constexpr uint64_t kHeaderSize = 40;
// More than the client ever sends in one packet (32 KiB writes).
constexpr uint64_t kMaxPacket = 1024 * 1024;

// Operations and status codes of the protocol.
constexpr uint64_t kOpStatus = 0x01;
constexpr uint64_t kOpData = 0x02;
constexpr uint64_t kOpMakeDir = 0x09;
constexpr uint64_t kOpGetFileInfo = 0x0a;
constexpr uint64_t kOpFileOpen = 0x0d;
constexpr uint64_t kOpFileOpenResult = 0x0e;
constexpr uint64_t kOpRead = 0x0f;
constexpr uint64_t kOpWrite = 0x10;
constexpr uint64_t kOpFileClose = 0x14;
constexpr uint64_t kOpFileLock = 0x1b;

// Codes sent in kOpStatus replies.
constexpr uint64_t kSuccess = 0;
constexpr uint64_t kInvalidArgument = 7;
constexpr uint64_t kObjectNotFound = 8;
constexpr uint64_t kOpNotSupported = 15;
constexpr uint64_t kWouldBlock = 19;
constexpr uint64_t kIoError = 20;

// Open modes and lock operations (the lock's 4 is "do not wait").
constexpr uint64_t kReadOnly = 1;
// Modes 3 and 4 truncate, and 5 and 6 append. Any mode outside 1 to 6 gets kInvalidArgument.
constexpr uint64_t kReadWrite = 2;
constexpr uint64_t kWriteOnly = 3;
constexpr uint64_t kWriteRead = 4;
constexpr uint64_t kAppend = 5;
constexpr uint64_t kReadAppend = 6;
// Each accepted lock request carries the do-not-wait bit, so a lock held by another instance is
// refused with kWouldBlock. A request without that bit is invalid.
constexpr uint64_t kLockShared = 1 | 4;
constexpr uint64_t kLockExclusive = 2 | 4;
constexpr uint64_t kUnlock = 8 | 4;

// A read past the end gives 0 instead of touching memory, so a short parameter block reads as
// handle or mode 0.
uint64_t le64At(const QByteArray &bytes, int offset)
{
    return bytes.size() >= offset + 8 ? qFromLittleEndian<quint64>(bytes.constData() + offset) : 0;
}

// A C string parameter: up to its terminator.
QByteArray cString(const QByteArray &bytes, int offset = 0)
{
    // An offset past the end gives an empty result. A string with no NUL is taken whole.
    const QByteArray rest = bytes.mid(offset);
    const int end = rest.indexOf('\0');
    return end < 0 ? rest : rest.left(end);
}

// Errors and plain successes go out as a status packet holding the code as a 64-bit value. The
// reply operation is set through the reference.
QByteArray status(uint64_t code, uint64_t &replyOp)
{
    replyOp = kOpStatus;
    return le64(code);
}

} // namespace

// The root is made absolute once, so local() can join phone paths to it by simple concatenation.
// Locks are shared by every FakeAfc given the same Locks.
FakeAfc::FakeAfc(PhoneConnection &connection, const QString &root, Locks &locks, Step step)
    : m_connection(connection)
    , m_root(QDir(root).absolutePath())
    , m_locks(locks)
    , m_step(std::move(step))
{}

// Locks on files still open are released when this instance ends, so other instances sharing the
// table can take them.
FakeAfc::~FakeAfc()
{
    for (const auto &entry : m_open)
        unlockAll(entry.second.path);
}

// Removes the entry only if this instance holds it. A lock held by another instance on the same
// path stays.
void FakeAfc::unlockAll(const QString &path)
{
    std::lock_guard<std::mutex> lock(m_locks.mutex);
    if (m_locks.holders.value(path) == this)
        m_locks.holders.remove(path);
}

// Only absolute paths with no "." or ".." parts are mapped, and empty parts are skipped. Anything
// else gives an empty string, which callers answer as not found or as an I/O error. For example,
// "/Library/x" maps to root + "/Library/x", while "/a/../b" maps to "".
QString FakeAfc::local(const QByteArray &phonePath) const
{
    const QString path = QString::fromUtf8(phonePath);
    if (!path.startsWith(QLatin1Char('/')))
        return QString();
    for (const QString &part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("..") || part == QLatin1String("."))
            return QString();
    }
    return m_root + path;
}

// Handles one request and one reply per round. Service ends when a read fails, a header is
// malformed, a step returns false, or a write fails.
void FakeAfc::serve()
{
    for (;;) {
        char header[kHeaderSize];
        if (!m_connection.readExactly(header, sizeof header))
            return;
        const QByteArray head(header, sizeof header);
        const uint64_t entire = le64At(head, 8);
        const uint64_t thisLength = le64At(head, 16);
        const uint64_t number = le64At(head, 24);
        const uint64_t operation = le64At(head, 32);
        // Rejects a wrong signature, a packet length shorter than the header, a total shorter than
        // the packet length, or a total above kMaxPacket. That last check also bounds the
        // allocation below.
        if (!head.startsWith("CFA6LPAA") || thisLength < kHeaderSize || entire < thisLength || entire > kMaxPacket)
            return;
        QByteArray rest(qsizetype(entire - kHeaderSize), '\0');
        if (!rest.isEmpty() && !m_connection.readExactly(rest.data(), size_t(rest.size())))
            return;
        // The bytes after the header split at thisLength: parameters first, then data, such as the
        // bytes of a write.
        const qsizetype parameterLength = qsizetype(thisLength - kHeaderSize);
        uint64_t replyOp = kOpStatus;
        bool stop = false;
        const QByteArray payload =
            answer(operation, rest.left(parameterLength), rest.mid(parameterLength), replyOp, stop);
        if (stop)
            return;
        // The reply carries the request's number.
        const QByteArray reply = afcPacket(replyOp, payload, QByteArray(), number);
        if (!m_connection.writeAll(reply.constData(), size_t(reply.size())))
            return;
    }
}

QByteArray FakeAfc::answer(uint64_t operation, const QByteArray &parameters, const QByteArray &data, uint64_t &replyOp,
                           bool &stop)
{
    switch (operation) {
    case kOpGetFileInfo: {
        // The result is NUL-terminated key and value pairs. st_mtime and st_birthtime are
        // milliseconds times 1,000,000; for example, 1500 ms becomes 1500000000.
        const QFileInfo info(local(cString(parameters)));
        if (info.filePath().isEmpty() || !info.exists())
            return status(kObjectNotFound, replyOp);
        const QByteArray nanoseconds = QByteArray::number(info.lastModified().toMSecsSinceEpoch() * 1000000);
        const QList<QByteArray> fields{"st_size",      QByteArray::number(info.isDir() ? 102 : info.size()),
                                       "st_blocks",    QByteArray::number((info.size() + 511) / 512),
                                       "st_nlink",     "1",
                                       "st_ifmt",      info.isDir() ? "S_IFDIR" : "S_IFREG",
                                       "st_mtime",     nanoseconds,
                                       "st_birthtime", nanoseconds};
        QByteArray text;
        for (const QByteArray &f : fields)
            text += f + '\0';
        replyOp = kOpData;
        return text;
    }
    case kOpFileOpen: {
        const uint64_t mode = le64At(parameters, 0);
        const QString path = QString::fromUtf8(cString(parameters, 8));
        const QString file = local(cString(parameters, 8));
        // A missing parent folder is answered as not found, not created.
        if (file.isEmpty() || !QFileInfo(QFileInfo(file).absolutePath()).isDir())
            return status(kObjectNotFound, replyOp);
        QIODevice::OpenMode how;
        switch (mode) {
        case kReadOnly:
            how = QIODevice::ReadOnly;
            break;
        case kReadWrite:
            how = QIODevice::ReadWrite;
            break;
        case kWriteOnly:
            how = QIODevice::WriteOnly | QIODevice::Truncate;
            break;
        case kWriteRead:
            how = QIODevice::ReadWrite | QIODevice::Truncate;
            break;
        case kAppend:
            how = QIODevice::WriteOnly | QIODevice::Append;
            break;
        case kReadAppend:
            how = QIODevice::ReadWrite | QIODevice::Append;
            break;
        default:
            return status(kInvalidArgument, replyOp);
        }
        // Read-only needs an existing regular file. The other modes may create a file in an
        // existing folder.
        if (mode == kReadOnly && !QFileInfo(file).isFile())
            return status(kObjectNotFound, replyOp);
        auto opened = std::make_unique<QFile>(file);
        if (!opened->open(how))
            return status(kIoError, replyOp);
        // Handles only count up, so a closed handle is not reused by this instance.
        const uint64_t handle = m_nextHandle++;
        // The phone path is stored, and locks are keyed by this path.
        m_open[handle] = Open{path, std::move(opened)};
        replyOp = kOpFileOpenResult;
        return le64(handle);
    }
    case kOpRead: {
        const auto it = m_open.find(le64At(parameters, 0));
        if (it == m_open.end())
            return status(kInvalidArgument, replyOp);
        // Capped at kMaxPacket. A read at end of file gives an empty data reply.
        const uint64_t wanted = std::min<uint64_t>(le64At(parameters, 8), kMaxPacket);
        replyOp = kOpData;
        return it->second.file->read(qint64(wanted));
    }
    case kOpWrite: {
        const auto it = m_open.find(le64At(parameters, 0));
        if (it == m_open.end())
            return status(kInvalidArgument, replyOp);
        // A short write answers kIoError.
        return status(it->second.file->write(data) == data.size() ? kSuccess : kIoError, replyOp);
    }
    case kOpFileClose: {
        const auto it = m_open.find(le64At(parameters, 0));
        if (it == m_open.end())
            return status(kInvalidArgument, replyOp);
        // Closing also drops any lock this instance holds on the path.
        unlockAll(it->second.path);
        m_open.erase(it);
        return status(kSuccess, replyOp);
    }
    case kOpFileLock: {
        const auto it = m_open.find(le64At(parameters, 0));
        const uint64_t how = le64At(parameters, 8);
        if (it == m_open.end())
            return status(kInvalidArgument, replyOp);
        if (how != kUnlock && how != kLockShared && how != kLockExclusive)
            return status(kInvalidArgument, replyOp);
        {
            std::lock_guard<std::mutex> lock(m_locks.mutex);
            // The table is read and changed under the shared mutex. Relocking a path this instance
            // already holds succeeds, and unlocking a path it does not hold still answers success.
            const void *holder = m_locks.holders.value(it->second.path);
            if (how == kUnlock) {
                if (holder == this)
                    m_locks.holders.remove(it->second.path);
            } else if (holder && holder != this) {
                return status(kWouldBlock, replyOp);
            } else {
                m_locks.holders.insert(it->second.path, this);
            }
        }
        // The step runs after the table has changed and outside the mutex. A false return sets
        // stop, so serve returns without replying.
        stop = !m_step((how == kUnlock ? QStringLiteral("unlock ") : QStringLiteral("lock ")) + it->second.path);
        return status(kSuccess, replyOp);
    }
    case kOpMakeDir: {
        const QString folder = local(cString(parameters));
        if (folder.isEmpty() || !QDir().mkpath(folder))
            return status(kIoError, replyOp);
        // mkpath also creates parents and succeeds on an existing folder. The step sees the phone
        // path, not the local one.
        stop = !m_step(QStringLiteral("mkdir ") + QString::fromUtf8(cString(parameters)));
        return status(kSuccess, replyOp);
    }
    default:
        // Unknown operations get kOpNotSupported, and the connection carries on.
        return status(kOpNotSupported, replyOp);
    }
}
