// SPDX-License-Identifier: GPL-3.0-or-later
#include "ITunesReadSMSThread.h"

#include <exception>

#include "CachedMessageDb.h"
#include "DatabaseCheck.h"
#include "Errors.h"
#include "HtmlEscape.h"
#include "MessageReadProgress.h"
#include "ProgressChannel.h"
#include "Sqlite3DB.h"

namespace
{

// Where the phone keeps its messages, as a backup's user knows the file.
const QString kBackupSmsDb = QStringLiteral("Library/SMS/sms.db");
// SQLite's words for a file it found damaged on its way.
const char kMalformed[] = "database disk image is malformed";

} // namespace

ITunesReadSMSThread::ITunesReadSMSThread(const QString &backupFolder, const QDir &cacheDir, QObject *form,
                                         QObject *parent)
    : QThread(parent)
    , m_backupFolder(backupFolder)
    , m_cacheDir(cacheDir)
    , m_form(form)
{}

ITunesReadSMSThread::~ITunesReadSMSThread() = default;

QString ITunesReadSMSThread::databaseError(const QString &backupFolder, const QString &copy, const QString &failure)
{
    const QString words = tr("%1 in the iTunes Backup %2").arg(kBackupSmsDb, QDir::toNativeSeparators(backupFolder));
    // The copy's path means nothing to the user: it stands for the file.
    const auto named = [&](const QString &text) {
        return QString(text).replace(QDir::toNativeSeparators(copy), kBackupSmsDb);
    };
    const QString said = named(failure);
    const QString sentence = databaseFailureText(words, said);
    if (sentence != said)
        return sentence;
    try {
        Sqlite3DB db;
        db.openThrow(copy, Sqlite3DB::ReadOnly);
        if (db.tbInfo(QStringLiteral("message")).isEmpty())
            return tr("%1 is not a message database.").arg(words);
    } catch (const std::exception &e) {
        const QString reason = named(QString::fromUtf8(e.what()));
        const QString damaged = databaseFailureText(words, reason);
        if (damaged != reason)
            return damaged;
        return tr("%1 is not a message database: %2").arg(words, reason);
    }
    // The reader's refusal begins with the file.
    if (said.startsWith(kBackupSmsDb + QLatin1String(" is not a message database")))
        return words + said.mid(kBackupSmsDb.size());
    return tr("The messages of %1 cannot be read: %2").arg(words, said);
}

QString ITunesReadSMSThread::damageNotice(const QString &backupFolder, const QString &copy, qsizetype read,
                                          const QString &failure, const std::function<bool()> &stop)
{
    QStringList problems;
    if (!failure.isEmpty()) {
        // A read that met damage on its way keeps what came before it; one
        // that kept nothing, or failed otherwise, is a failure.
        if (read == 0 || !failure.contains(QLatin1String(kMalformed)))
            return QString();
        problems << QString::fromLatin1(kMalformed);
    } else {
        try {
            Sqlite3DB db;
            db.openThrow(copy, Sqlite3DB::ReadOnly);
            db.setStopCheck(stop);
            problems = databaseDamage(db);
        } catch (const std::exception &e) {
            if (stop && stop())
                throw;
            problems << QString(QString::fromUtf8(e.what())).replace(QDir::toNativeSeparators(copy), kBackupSmsDb);
        }
        if (problems.isEmpty())
            return QString();
    }
    return tr("%1 in the iTunes Backup %2 is damaged (the database check reports \"%3\"): %4 messages could be "
              "read from it, and any others it held are lost in the damage. A new backup of the iPhone may hold them.")
        .arg(kBackupSmsDb, QDir::toNativeSeparators(backupFolder), problems.join(QStringLiteral("; ")))
        .arg(read);
}

void ITunesReadSMSThread::run()
{
    ProgressChannel::postUpdateProgress(m_form, tr("Reading the messages of the iTunes backup..."), 0, QString());
    QObject *form = m_form;
    const auto cancelled = [form] { return ProgressChannel::isCancelled(form); };
    const QString copy = m_cacheDir.absoluteFilePath(QLatin1String(kCachedSmsDbPath));
    MsgDataSet set = MsgDataSet::create();
    // A damaged file is said, with how many messages it gave.
    QString notice;
    try {
        const QSharedPointer<AbsMessageDb> db = openCachedMessageDb(m_cacheDir, QString());
        {
            // The engine asks between its steps, also on the thread that
            // steps a read ahead of this one: Cancel stops the read there,
            // and the bar moves with the messages read.
            const MessageReadProgress progress(*db, form);
            db->messages(set, 0);
        }
        db->close();
        notice = damageNotice(m_backupFolder, copy, set.data()->messages.size(), QString(), cancelled);
    } catch (const std::exception &e) {
        // Stopped by Cancel: the dialog has ended, and nothing is kept.
        if (ProgressChannel::isCancelled(m_form))
            return;
        const QString failure = QString::fromUtf8(e.what());
        notice = damageNotice(m_backupFolder, copy, set.data()->messages.size(), failure, cancelled);
        if (notice.isEmpty()) {
            const QString text = databaseError(m_backupFolder, copy, failure);
            qWarning("%s", qUtf8Printable(text));
            ProgressChannel::postErrorOccurred(m_form, htmlEscape(text));
            return;
        }
    }
    if (ProgressChannel::isCancelled(m_form))
        return;
    if (!notice.isEmpty())
        qWarning("%s", qUtf8Printable(notice));
    m_set = set;
    ProgressChannel::postSucceed(m_form, htmlEscape(notice));
}
