// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QHash>
#include <QIODevice>
#include <QList>
#include <QString>

#include "MbdbRecord.h"

// Reading, writing and updating a backup's catalogue, Manifest.mbdb: a
// 6-byte header ("mbdb" 0x05 0x00) and records back to back to the end of
// the file. Records are keyed by their file id.

// Name of a record's stored file in the backup folder: the lower-case hex
// SHA-1 of the UTF-8 text domain + "-" + path (the "-" even for an empty path).
QString mbdbFileId(const QString &domain, const QString &path);

// SHA-1 of a local file's contents (20 bytes); empty when it cannot be read
// or is no regular file (a link is not followed).
QByteArray fileSha1(const QString &filePath);

// The catalogue's order: ascending by domain, then by path, comparing UTF-16
// code units (case-sensitive, no locale), so that a folder comes before what
// it holds. mbdbKeyLess takes keys already decoded, for sorts that decode
// each key once; mbdbRecordLess decodes them itself.
bool mbdbKeyLess(const QString &domainA, const QString &pathA, const QString &domainB, const QString &pathB);
bool mbdbRecordLess(const MbdbRecord &a, const MbdbRecord &b);

// The largest catalogue read. A record is its 40 fixed bytes and five
// strings, typically 150 to 400 bytes in all, so even a phone of a few
// hundred thousand files writes some tens of megabytes; this leaves room for
// a million records of 256 bytes, while the table built from the catalogue,
// about three times its size, still fits in memory.
inline constexpr qint64 kMaxMbdbSize = qint64(256) << 20;

// Every record of the catalogue by file id. The header is skipped, not
// checked. Throws std::runtime_error when the file is no regular file, is
// larger than kMaxMbdbSize (checked before anything is read) or cannot be
// read, is shorter than its header or ends inside a record, and
// when it is damaged: a domain or path holds a zero byte, or two records
// name the same stored file.
QHash<QString, MbdbRecord> readMbdb(const QString &path);

// Sorts the records in place (mbdbRecordLess) and writes them as the
// catalogue at path. The new file replaces the old one only once it is
// complete, so a failure leaves the old catalogue as it was. Throws
// std::runtime_error.
void writeMbdb(QList<MbdbRecord> &records, const QString &path);
// The same into a file the caller opened (made new for the catalogue),
// which it flushes, syncs and closes. Throws std::runtime_error.
void writeMbdb(QList<MbdbRecord> &records, QIODevice &out);

// Adds or refreshes in the table the record of the local file that will be
// stored under (domain, path), adding records for missing parent folders
// with the next free inode numbers. The file's digest, times and size are
// taken from the local file. An unreadable file gets an empty digest; only a
// domain or path too long for a catalogue string throws.
void putMbdbRecord(QHash<QString, MbdbRecord> &records, const QString &localFile, const QString &domain,
                   const QString &path);
// The same with the file's digest worked out by the caller (fileSha1 of the
// local file), for a large file whose digest was taken while other work ran.
void putMbdbRecord(QHash<QString, MbdbRecord> &records, const QString &localFile, const QString &domain,
                   const QString &path, const QByteArray &sha1);
