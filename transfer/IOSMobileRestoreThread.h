// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDir>
#include <QString>
#include <QThread>

#include <atomic>

#include "StoredFileState.h"

class IOSDevice;
class backup2tool;

// Restores the backup <backupRoot>/<device id> to the device with the device
// backup tool, and turns the tool's known refusals into what the user has to
// do. It changes no folder. It holds the folder's lock (BackupFolderLock)
// while the tool reads the backup, waiting while another copy of the program
// holds it; files named to expectBackup() are checked first, and a backup
// another program changed since is not sent.
//
// Runs under a progress dialog as IOSMobileBackupThread does: Cancel stops
// the tool; it ends the dialog with success or with an error, and posts
// nothing after a cancel. A restore that succeeded but could not restart the
// device ends with success too; phoneNeedsRestart() then says so, for the
// caller to tell the user (restartByHandText()).
class IOSMobileRestoreThread : public QThread
{
    Q_OBJECT

public:
    IOSMobileRestoreThread(IOSDevice *device, const QDir &backupRoot, QObject *form, QObject *parent = nullptr);
    ~IOSMobileRestoreThread() override;

    // The error text shown for a failure of the tool whose text is given.
    static QString restoreErrorText(const QString &toolText);
    // What the user is told when the restore of the given count of messages
    // to the named device was done but the device could not be restarted.
    static QString restartByHandText(int messages, const QString &deviceName);

    // After the run: true when the restore was done but the device was not
    // restarted, so that it does not show what was restored yet.
    bool phoneNeedsRestart() const { return m_phoneNeedsRestart; }

    // The files of the device's backup as the stage before left them (the
    // merge of messages into it): nothing is sent unless they still are.
    void expectBackup(const StoredFileStates &files) { m_expected = files; }

protected:
    void run() override;

protected slots:
    void backupUpdate(double pg, QString status1, QString status2);

private:
    IOSDevice *device;
    QDir backupRoot;
    QObject *form;
    backup2tool *tool = nullptr;
    std::atomic<bool> m_phoneNeedsRestart{false};
    StoredFileStates m_expected;
};
