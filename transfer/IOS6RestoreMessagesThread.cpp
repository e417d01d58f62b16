// SPDX-License-Identifier: GPL-3.0-or-later
#include "IOS6RestoreMessagesThread.h"

#include <QFileInfo>

#include <memory>
#include <stdexcept>

#include "BackupFolderLock.h"
#include "BackupFolderWait.h"
#include "BackupMessagesUpdate.h"
#include "BackupSmsDb.h"
#include "Clock.h"
#include "Errors.h"
#include "HtmlEscape.h"
#include "IOS6MessageDb.h"
#include "ProgressForm.h"
#include "SmsDbMerge.h"
#include "SmsDbSideFiles.h"

namespace
{

bool entryExists(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// Names tried for a scratch file before giving up: more runs than this in
// one second do not happen.
constexpr int kScratchNames = 10;

// A name for a scratch file of this run: base, or base-2, base-3, ... where
// nothing stands, nor a side file SQLite would take for the new file's.
// The file is made anew at it, never over anything (another copy of the
// program may share the cache folder). Throws when every name is taken.
QString newScratchPath(const QString &base)
{
    for (int n = 1; n <= kScratchNames; ++n) {
        const QString path = n == 1 ? base : base + QLatin1Char('-') + QString::number(n);
        bool taken = entryExists(path);
        for (const QString &suffix : smsDbSideSuffixes())
            taken = taken || entryExists(path + suffix);
        if (!taken)
            return path;
    }
    throw std::runtime_error(
        IOS6RestoreMessagesThread::tr("copy database to %1 failed.").arg(QDir::toNativeSeparators(base)).toStdString());
}

} // namespace

// The state of one run: the backup folder's lock, the backup's sms.db read
// into a scratch file beside the cached one (BackupSmsDb), the merge into a
// second scratch copy of it (SmsDbMerge) and the update of the folder
// (BackupMessagesUpdate).
class IOS6RestoreMessagesThread::Merge
{
public:
    explicit Merge(IOS6RestoreMessagesThread &t)
        : m_t(t)
        , m_source(*t.m_sourceDb)
        , m_update(t.m_backupDir)
    {}

    void run()
    {
        lockBackup();
        m_update.readCatalogue();
        readBackupDatabase();
        mergeIntoCopy();
        // With no message the backup lacks, the rebuilt copy would only
        // change the backup's rowids and conversations (even add ones no
        // message is filed under): the backup stays as it was.
        m_t.m_writtenCount = m_merge->newCount();
        if (m_t.m_writtenCount == 0) {
            discardCopy();
            return;
        }
        m_merge->finish();
        m_t.m_written = m_update.write(*m_read, m_backupCopy, m_copyPath, m_merge->withAttachments(), stopCheck());
        removeBackupCopy();
    }

    // After a cancel or an error: the merged copy goes, the backup folder
    // has not been touched (what was staged in it has gone already).
    void abort() { discardCopy(); }

private:
    void discardCopy()
    {
        if (m_merge)
            m_merge->discard();
        removeBackupCopy();
        m_source.close();
    }

    void removeBackupCopy()
    {
        if (!m_backupCopy.isEmpty())
            removeWithSideFiles(m_backupCopy);
        m_backupCopy.clear();
    }

    QString backupName() const { return QDir::toNativeSeparators(m_t.m_backupDir.absolutePath()); }

    // One merge at a time into a backup, and nobody else's update of it
    // while the merge reads it: the lock is held until the run ends.
    void lockBackup()
    {
        m_lock = std::make_unique<BackupFolderLock>(m_t.m_backupDir);
        waitForBackupFolder(*m_lock, m_t.m_backupDir, m_t.m_form, tr("IDS_MERGING_IOS6_MESSAGES"));
    }

    void checkCancel()
    {
        if (ProgressForm::isCancelled(m_t.m_form))
            throw kWorkerCancelled;
    }

    std::function<bool()> stopCheck() const
    {
        QObject *form = m_t.m_form;
        return [form] { return ProgressForm::isCancelled(form); };
    }

    // The backup's sms.db as SQLite reads it by the catalogue, into one file
    // beside the cached one; each stored file is remembered as read, for the
    // check before the update.
    void readBackupDatabase()
    {
        const QString copy = newScratchPath(m_source.dbFilePath() + QString::number(Clock::currentSecsSinceEpoch())
                                            + QStringLiteral("-backup"));
        m_read = std::make_unique<BackupSmsDb>(m_t.m_backupDir, m_update.records());
        // A read that fails leaves no copy; the name is the merge's to
        // remove only once the copy is its own.
        m_read->read(copy, stopCheck());
        m_backupCopy = copy;
        checkCancel();
    }

    // The cached sms.db is not read: the backup's own files are, under the
    // lock (readBackupDatabase).
    void mergeIntoCopy()
    {
        m_copyPath = newScratchPath(m_source.dbFilePath() + QString::number(Clock::currentSecsSinceEpoch()));
        m_source.close();
        QObject *form = m_t.m_form;
        m_merge = std::make_unique<SmsDbMerge>(
            m_source.rootDir(), m_t.m_country, backupName(), stopCheck(),
            [form](int progress) { ProgressForm::postUpdateProgress(form, QString(), progress, QString()); });
        try {
            m_merge->merge(m_backupCopy, m_copyPath, m_t.m_messages);
        } catch (...) {
            takeCounts();
            throw;
        }
        takeCounts();
    }

    void takeCounts()
    {
        m_t.m_mergedCount = m_merge->mergedCount();
        m_t.m_noChatCount = m_merge->noChatCount();
    }

    IOS6RestoreMessagesThread &m_t;
    IOS6MessageDb &m_source;
    std::unique_ptr<BackupFolderLock> m_lock;
    BackupMessagesUpdate m_update;
    std::unique_ptr<BackupSmsDb> m_read;
    // The backup's sms.db as the engine reads it, one file.
    QString m_backupCopy;
    QString m_copyPath;
    std::unique_ptr<SmsDbMerge> m_merge;
};

IOS6RestoreMessagesThread::IOS6RestoreMessagesThread(const QString &country, const QList<_MsgMessage *> &messages,
                                                     IOS6MessageDb *sourceDb, const QDir &backupDir, QObject *form,
                                                     QObject *parent)
    : QThread(parent)
    , m_country(country)
    , m_messages(messages)
    , m_sourceDb(sourceDb)
    , m_backupDir(backupDir)
    , m_form(form)
{}

IOS6RestoreMessagesThread::~IOS6RestoreMessagesThread() = default;

void IOS6RestoreMessagesThread::run()
{
    ProgressForm::postUpdateProgress(m_form, tr("IDS_MERGING_IOS6_MESSAGES"), 0, QString());
    m_noChatCount = 0;
    m_mergedCount = 0;
    m_writtenCount = 0;
    m_written.clear();
    if (!m_sourceDb) {
        ProgressForm::postErrorOccurred(m_form, tr("invalid IOS db."));
        return;
    }
    Merge merge(*this);
    try {
        merge.run();
    } catch (int) {
        // The user cancelled; the dialog has closed already.
        merge.abort();
        return;
    } catch (const std::exception &e) {
        merge.abort();
        // A statement the engine stopped for the cancel ends with its error;
        // the dialog has closed already.
        if (ProgressForm::isCancelled(m_form))
            return;
        ProgressForm::postErrorOccurred(m_form, errorHtml(e));
        return;
    }
    ProgressForm::postSucceed(m_form, QString());
}
