// SPDX-License-Identifier: GPL-3.0-or-later
#include "MbdbFile.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QSaveFile>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "BoundedRead.h"
#include "FileUtils.h"
#include "MbdbStream.h"

namespace
{

// Written at the head of every catalogue; readMbdb starts reading records this many bytes in.
const char kHeader[6] = {'m', 'b', 'd', 'b', 0x05, 0x00};

// The owner and protection class the device gives the files of its user.
constexpr quint32 kMobileUser = 501;
constexpr quint8 kNewProtectionClass = 4;
// Modes given to records this code creates: the first for each added folder, the second for an
// added file.
constexpr quint16 kFolderMode = 0x41C0;
constexpr quint16 kFileMode = 0x81A4;

// Reads the fields in the same order writeRecord writes them, with integers big-endian, so a
// change here must be made there too. readMbdb reports any std::runtime_error raised here as an
// unexpected end of data.
MbdbRecord readRecord(QIODevice &in)
{
    MbdbRecord r;
    r.domain = readMbdbString(in);
    r.path = readMbdbString(in);
    r.linkTarget = readMbdbString(in);
    r.dataHash = readMbdbString(in);
    r.encryptionKey = readMbdbString(in);
    r.mode = readBeUInt16(in);
    r.inode[0] = readBeUInt32(in);
    r.inode[1] = readBeUInt32(in);
    r.userId = readBeUInt32(in);
    r.groupId = readBeUInt32(in);
    r.mtime = readBeUInt32(in);
    r.atime = readBeUInt32(in);
    r.ctime = readBeUInt32(in);
    r.size = readBeUInt64(in);
    r.protectionClass = readUInt8(in);
    // One byte, so a record holds 0 to 255 properties.
    const int count = readUInt8(in);
    r.properties.reserve(count);
    for (int i = 0; i < count; ++i) {
        MbdbProperty p;
        p.name = readMbdbString(in);
        p.value = readMbdbString(in);
        r.properties.append(p);
    }
    return r;
}

void writeRecord(QIODevice &out, const MbdbRecord &r)
{
    writeMbdbString(out, r.domain);
    writeMbdbString(out, r.path);
    writeMbdbString(out, r.linkTarget);
    writeMbdbString(out, r.dataHash);
    writeMbdbString(out, r.encryptionKey);
    writeBeUInt16(out, r.mode);
    writeBeUInt32(out, r.inode[0]);
    writeBeUInt32(out, r.inode[1]);
    writeBeUInt32(out, r.userId);
    writeBeUInt32(out, r.groupId);
    writeBeUInt32(out, r.mtime);
    writeBeUInt32(out, r.atime);
    writeBeUInt32(out, r.ctime);
    writeBeUInt64(out, r.size);
    writeUInt8(out, r.protectionClass);
    // Narrowed to one byte, so 256 properties would be written as 0; checkProperties rules that
    // out before any write.
    writeUInt8(out, quint8(r.properties.size()));
    for (const MbdbProperty &p : r.properties) {
        writeMbdbString(out, p.name);
        writeMbdbString(out, p.value);
    }
}

quint32 toFileTime(const QDateTime &t)
{
    // An invalid time is stored as 0. Others are clamped to the unsigned 32-bit range, so a time
    // before the epoch also gives 0 and one past the range gives 4294967295.
    if (!t.isValid())
        return 0;
    return quint32(std::clamp<qint64>(t.toSecsSinceEpoch(), 0, 0xFFFFFFFFLL));
}

MbdbString utf8String(const QString &text)
{
    MbdbString s;
    s.setData(text.toUtf8());
    return s;
}

} // namespace

QString mbdbFileId(const QString &domain, const QString &path)
{
    // The key putMbdbRecord looks records up by: the SHA-1 of the UTF-8 bytes of domain, a hyphen
    // and path, as 40 lowercase hex digits. For example, domain "D" and path "a/b" hash the bytes
    // "D-a/b".
    const QByteArray name = (domain + QLatin1Char('-') + path).toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(name, QCryptographicHash::Sha1).toHex());
}

QByteArray fileSha1(const QString &filePath)
{
    // Streamed, so that a large database is never held in memory whole. A
    // link is not followed: the digest describes the file named, which a
    // backup stores as it is.
    QFile file;
    // Returns the 20 raw digest bytes, or an empty array when the file cannot be opened as a
    // regular file or a read fails.
    if (openRegularFile(file, filePath) != RegularFileOpen::Opened)
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Sha1);
    if (!hash.addData(&file))
        return QByteArray();
    return hash.result();
}

bool mbdbKeyLess(const QString &domainA, const QString &pathA, const QString &domainB, const QString &pathB)
{
    // Orders by domain, then by path. Each is compared case-sensitively by UTF-16 code units, so
    // "B" sorts before "a".
    const int byDomain = QString::compare(domainA, domainB, Qt::CaseSensitive);
    if (byDomain != 0)
        return byDomain < 0;
    return QString::compare(pathA, pathB, Qt::CaseSensitive) < 0;
}

bool mbdbRecordLess(const MbdbRecord &a, const MbdbRecord &b)
{
    return mbdbKeyLess(a.domain.toString(), a.path.toString(), b.domain.toString(), b.path.toString());
}

QHash<QString, MbdbRecord> readMbdb(const QString &path)
{
    QFile file;
    QString openError;
    // Only a regular file is opened; if it cannot be, the reason is thrown as the error text.
    if (openRegularFile(file, path, &openError) != RegularFileOpen::Opened)
        throw std::runtime_error(openError.toStdString());
    // The catalogue is parsed from memory: the table built from it is larger
    // than the file anyway, and every length can then be checked against
    // what is left without asking the file system.
    QByteArray bytes;
    // The whole file is read, up to kMaxMbdbSize bytes; a larger one is refused before any
    // parsing. The shift by 20 below gives whole megabytes, rounded down.
    switch (readWithin(file, kMaxMbdbSize, bytes)) {
    case BoundedRead::Whole:
        break;
    case BoundedRead::TooLarge:
        throw std::runtime_error(
            QObject::tr("The backup in %1 cannot be opened: its catalogue Manifest.mbdb is larger than %2 MB, far "
                        "more than any phone writes.")
                .arg(QDir::toNativeSeparators(QFileInfo(path).absolutePath()))
                .arg(kMaxMbdbSize >> 20)
                .toStdString());
    case BoundedRead::Failed:
        throw std::runtime_error(file.errorString().toStdString());
    }
    // Fewer bytes than the header is an error; a file of exactly the header gives an empty table.
    if (bytes.size() < qsizetype(sizeof kHeader))
        throw std::runtime_error(
            QObject::tr("Unexpected end of data in %1.").arg(QDir::toNativeSeparators(path)).toStdString());

    QBuffer in;
    in.setData(bytes);
    in.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    // Records begin right after the header.
    in.seek(sizeof kHeader);
    QHash<QString, MbdbRecord> records;
    while (!in.atEnd()) {
        // Start of this record, named if the record holds a zero byte; an end-of-data error gives
        // instead the position the read had reached.
        const qint64 offset = in.pos();
        MbdbRecord r;
        try {
            r = readRecord(in);
        } catch (const std::runtime_error &) {
            throw std::runtime_error(QObject::tr("Unexpected end of data in %1 at offset %2.")
                                         .arg(QDir::toNativeSeparators(path))
                                         .arg(in.pos())
                                         .toStdString());
        }
        // Every record is kept as stored, and written back so: a name cut at
        // a zero byte, or two records of one stored file, would have one
        // record stand for another and the other lost when the catalogue is
        // written again.
        if (r.domain.data.contains('\0') || r.path.data.contains('\0'))
            throw std::runtime_error(QObject::tr("%1 is damaged: the record at offset %2 holds a zero byte in its "
                                                 "domain or path.")
                                         .arg(QDir::toNativeSeparators(path))
                                         .arg(offset)
                                         .toStdString());
        const QString id = r.fileId();
        if (records.contains(id))
            throw std::runtime_error(QObject::tr("%1 is damaged: it holds the path \"%2\" of the domain \"%3\" twice.")
                                         .arg(QDir::toNativeSeparators(path), r.path.toString(), r.domain.toString())
                                         .toStdString());
        records.insert(id, r);
    }
    return records;
}

namespace
{

// Runs before sorting or opening anything, so a record of 256 or more properties throws with the
// list and the output untouched.
void checkProperties(const QList<MbdbRecord> &records)
{
    for (const MbdbRecord &r : records) {
        if (r.properties.size() > 0xFF)
            throw std::runtime_error(
                QObject::tr("A Manifest.mbdb record cannot hold more than 255 properties.").toStdString());
    }
}

// Sorts the caller's list in place by mbdbKeyLess. The sort is stable, so records with equal keys
// keep their order.
void sortRecords(QList<MbdbRecord> &records)
{
    // Decode each sort key once rather than in every comparison.
    struct Key
    {
        QString domain;
        QString path;
        qsizetype index;
    };
    std::vector<Key> keys;
    keys.reserve(records.size());
    for (qsizetype i = 0; i < records.size(); ++i)
        keys.push_back({records[i].domain.toString(), records[i].path.toString(), i});
    std::stable_sort(keys.begin(), keys.end(),
                     [](const Key &a, const Key &b) { return mbdbKeyLess(a.domain, a.path, b.domain, b.path); });
    QList<MbdbRecord> sorted;
    sorted.reserve(records.size());
    for (const Key &k : keys)
        sorted.append(records[k.index]);
    records = std::move(sorted);
}

void writeSorted(const QList<MbdbRecord> &records, QIODevice &out)
{
    // A short header write throws with the device's error.
    if (out.write(kHeader, sizeof kHeader) != qint64(sizeof kHeader))
        throw std::runtime_error(out.errorString().toStdString());
    for (const MbdbRecord &r : records)
        writeRecord(out, r);
}

} // namespace

void writeMbdb(QList<MbdbRecord> &records, const QString &path)
{
    checkProperties(records);
    sortRecords(records);

    // QSaveFile writes elsewhere and replaces path only at commit, so any throw before it leaves
    // the file at path as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error(file.errorString().toStdString());
    writeSorted(records, file);
    if (!file.commit())
        throw std::runtime_error(file.errorString().toStdString());
}

// Same checks and order as the path form, without the replace at commit; out must already be open
// for writing.
void writeMbdb(QList<MbdbRecord> &records, QIODevice &out)
{
    checkProperties(records);
    sortRecords(records);
    writeSorted(records, out);
}

void putMbdbRecord(QHash<QString, MbdbRecord> &records, const QString &localFile, const QString &domain,
                   const QString &path)
{
    // The digest is taken from localFile itself. An unreadable file gives an empty one, which is
    // stored as the record's hash.
    putMbdbRecord(records, localFile, domain, path, fileSha1(localFile));
}

void putMbdbRecord(QHash<QString, MbdbRecord> &records, const QString &localFile, const QString &domain,
                   const QString &path, const QByteArray &sha1)
{
    // Inode words compare as signed numbers; held in 64 bits so that the
    // next number past the largest one cannot overflow.
    qint64 next = 0;
    // New inode numbers continue past the largest existing second word, read as signed. Negative
    // words are passed over, since next starts at 0. With words 7 and 0xFFFFFFF0 (−16), next is 7
    // and the first new record gets 8.
    for (const MbdbRecord &r : records)
        next = std::max<qint64>(next, qint32(r.inode[1]));

    const QFileInfo info(localFile);
    const quint32 modified = toFileTime(info.lastModified());
    const QDateTime born = info.birthTime();
    // The creation time falls back to the metadata change time where the file system gives no
    // birth time.
    const quint32 created = toFileTime(born.isValid() ? born : info.metadataChangeTime());

    // Adds a folder record for each missing ancestor of path, nearest first, stopping at the first
    // one already listed. For "a/b/c.db" it tries "a/b", then "a". A path with no slash past its
    // first character adds none.
    for (qsizetype i = path.lastIndexOf(QLatin1Char('/')); i > 0;) {
        const QString folder = path.left(i);
        const QString id = mbdbFileId(domain, folder);
        if (records.contains(id))
            break;
        MbdbRecord r;
        r.domain = utf8String(domain);
        r.path = utf8String(folder);
        r.mode = kFolderMode;
        r.inode[1] = quint32(++next);
        r.userId = r.groupId = kMobileUser;
        r.mtime = r.atime = modified;
        r.ctime = created;
        r.protectionClass = kNewProtectionClass;
        records.insert(id, r);
        i = folder.lastIndexOf(QLatin1Char('/'));
    }

    // An existing record keeps its mode, inode, owner and protection class; only its hash, times
    // and size are updated below.
    const QString id = mbdbFileId(domain, path);
    auto it = records.find(id);
    if (it == records.end()) {
        MbdbRecord r;
        r.domain = utf8String(domain);
        r.path = utf8String(path);
        r.mode = kFileMode;
        r.inode[1] = quint32(++next);
        r.userId = r.groupId = kMobileUser;
        r.protectionClass = kNewProtectionClass;
        it = records.insert(id, r);
    }
    it->dataHash.setData(sha1);
    it->mtime = it->atime = modified;
    it->ctime = created;
    // The contents behind an existing record are being replaced as well, so
    // its size has to follow them.
    it->size = quint64(std::max<qint64>(info.size(), 0));
}
