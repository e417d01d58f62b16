// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDir>
#include <QString>
#include <QThread>

#include <functional>

#include "MsgDataSet.h"

// Reads every message of a backup's messages database, as ITunesCacheSMSThread
// left it in the cache folder, into a record set of its own.
//
// Runs under a progress dialog (any object with its slots, reached through
// ProgressChannel's posting functions). The dialog's Cancel reaches the read
// inside the database engine, however long a single query of the file takes,
// and the run then ends without a word. A failure ends the dialog with words
// that name the file in the backup, never the copy in the cache. After a
// cancel or a failure the set is empty. A damaged file (databaseDamage) is
// read as far as it goes: the dialog ends with words that name it, say it
// is damaged and how many messages it gave, and those are kept.
class ITunesReadSMSThread : public QThread
{
    Q_OBJECT

public:
    ITunesReadSMSThread(const QString &backupFolder, const QDir &cacheDir, QObject *form, QObject *parent = nullptr);
    ~ITunesReadSMSThread() override;

    // The records read; a null set until the run has succeeded. Read after
    // the thread has ended.
    MsgDataSet messages() const { return m_set; }

    // The words for a failure to read the copy at path of the backup's
    // messages database, given what the reader said: they name the file in
    // the backup folder.
    static QString databaseError(const QString &backupFolder, const QString &copy, const QString &failure);

    // The words for a damaged copy at path of the backup's messages
    // database, of which read messages were read: empty when the file is
    // sound (databaseDamage), or, given the read's failure, when the failure
    // is no damage or nothing was read. The check runs under stop.
    static QString damageNotice(const QString &backupFolder, const QString &copy, qsizetype read,
                                const QString &failure, const std::function<bool()> &stop);

protected:
    void run() override;

private:
    QString m_backupFolder;
    QDir m_cacheDir;
    QObject *m_form;
    MsgDataSet m_set;
};
