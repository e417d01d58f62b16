// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

// Reads the messages of a backup folder as two readers would, to compare
// with what a merge was asked to write: the program (the backup loaded,
// its message files cached, the cached sms.db read) and the engine alone
// (the stored sms.db with every one of its side files that stands in the
// folder, each under SQLite's own name beside it, as the phone gets them
// back). Each throws std::runtime_error with the reader's error.
//
// Must not depend on the test framework.
namespace BackupReadBack
{

// The side files of an sms.db: "-wal", "-shm", "-journal".
const QStringList &sideSuffixes();

// The stored name of the backup's HomeDomain Library/SMS/sms.db<suffix>.
QString smsDbFileId(const QString &suffix = QString());

// The guids of the message table, sorted; scratch is a new folder for the
// copies.
QStringList programGuids(const QString &backupFolder, const QString &scratch);
QStringList engineGuids(const QString &backupFolder, const QString &scratch);
// As another program reads the folder, at any moment, by its catalogue
// alone: the stored sms.db with the side files the catalogue lists that
// stand there, nothing finished or undone first.
QStringList catalogueGuids(const QString &backupFolder, const QString &scratch);

// Of the side files: those whose stored file stands in the folder, and
// those the catalogue lists, by suffix.
QStringList standingSideFiles(const QString &backupFolder);
QStringList listedSideFiles(const QString &backupFolder);

} // namespace BackupReadBack
