// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDir>
#include <QSet>
#include <QString>
#include <QThread>

#include "BackupManifest.h"
#include "CacheDb.h"

// Copies the message and address-book folders of a backup out of its hashed
// storage into a cache folder laid out like the device's own file system:
// <cache folder>/file-relay/var/mobile/Library/SMS and .../AddressBook,
// decrypting the files of an encrypted backup. "manifest.db" in the cache
// folder remembers the catalogue time of every copied file, so a later run
// copies only what changed or went missing. A file the catalogue no longer
// lists, or whose stored file is gone, leaves the cache with the run (an
// old log beside a new sms.db would be read with it); a side file of the
// sms.db larger than a phone writes (maxSmsDbSideFileSize) ends the run.
//
// Runs under a progress dialog (any object with its slots, reached through
// ProgressChannel's posting functions). It ends the dialog with success, with an
// error, or not at all when the user cancelled; after an error or a cancel
// nothing the run copied is left, and no row of it is kept.
//
// The backup must have its files loaded (and be unlocked when encrypted), and
// must outlive the thread; nobody else touches it while the thread runs.
class ITunesCacheSMSThread : public QThread
{
    Q_OBJECT

public:
    // The cache folder is <application data>/itunes_cache/<backup id>.
    ITunesCacheSMSThread(BackupManifest *backup, QObject *form, QObject *parent = nullptr);
    // The cache folder is the one given (a device's own folder).
    ITunesCacheSMSThread(BackupManifest *backup, const QDir &cacheDir, QObject *form, QObject *parent = nullptr);
    // Commits what the run recorded in the cache database.
    ~ITunesCacheSMSThread() override;

    QDir cacheDir() const { return m_cacheDir; }

    // Copies the node, and for a folder everything below it, into the
    // folder target under the node's name. Worker thread only. Throws the
    // integer -1 when the user cancelled, std::runtime_error when a folder
    // cannot be made or written (naming it, with the system's reason), a
    // file cannot be copied (naming it as it sits in the backup) or a name
    // would not make a plain file name.
    void cacheNode(const BackupManifest::_FileNode *node, const QDir &target);

protected:
    void run() override;

private:
    void cacheTree(const BackupManifest::_FileNode *node, const QString &targetDir, const QString &targetName);
    void cacheFile(const BackupManifest::_FileNode *node, const QString &targetPath);
    // Throws when the node is a side file of the sms.db larger than a phone
    // writes beside it.
    void checkSideFile(const BackupManifest::_FileNode *node) const;
    // Takes away what the tree copied into folder holds that this run did
    // not find in the catalogue.
    void removeUnlisted(const QString &folder) const;
    // Takes away what a run that did not finish leaves in the cache folder.
    void removeCache(const QString &cacheRoot);

    BackupManifest *m_backup;
    QObject *m_form;
    QDir m_cacheDir;
    CacheDb m_db;
    // The catalogue's sms.db and its stored size, for its side files.
    const BackupManifest::_FileNode *m_sms = nullptr;
    qint64 m_smsSize = 0;
    // The paths in the cache of what this run found listed and stored.
    QSet<QString> m_listed;
};
