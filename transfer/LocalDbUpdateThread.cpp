// SPDX-License-Identifier: GPL-3.0-or-later
#include "LocalDbUpdateThread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <climits>
#include <stdexcept>

#include "AppFolders.h"
#include "ExportMessagesDb.h"
#include "FileUtils.h"
#include "HtmlEscape.h"
#include "IOS5MessageDefaults.h"
#include "MessageIdentity.h"
#include "PhoneNumber.h"
#include "ProgressForm.h"
#include "Rc4.h"
#include "Sqlite3DB.h"
#include "WorkerProgress.h"

namespace
{

// Marks a file taken up for conversion; run() gives each old file this suffix before converting
// it, and removes any still carrying it once every file has converted.
const char kTmpSuffix[] = "__tmp";

int appleDate(qint64 unixSeconds)
{
    // A damaged row must not wrap around into some other date.
    return int(qBound(qint64(INT_MIN), unixSeconds - kAppleEpochOffset, qint64(INT_MAX)));
}

} // namespace

LocalDbUpdateThread::LocalDbUpdateThread(QObject *form, QObject *parent)
    : QThread(parent)
    , m_form(form)
{}

LocalDbUpdateThread::~LocalDbUpdateThread() = default;

QByteArray LocalDbUpdateThread::bodyKey()
{
    return QByteArrayLiteral("3F9C2E71B08D46A5E1C7092B5DA4F816");
}

void LocalDbUpdateThread::run()
{
    const QDir folder = localDatabasesDir();
    // Every plain file in the folder counts as an old database, in name order, including ones a
    // stopped run left under the temporary suffix.
    const QFileInfoList files = folder.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    try {
        for (const QFileInfo &file : files) {
            ProgressForm::postUpdateProgress(m_form, tr("IDS_UPDATING_LOCALDB_%1").arg(file.fileName()), 0, QString());
            QString path = file.absoluteFilePath();
            // A file already ending in the suffix is converted under that name; any other is
            // renamed first, so a failed conversion is found by its suffix next time. Example:
            // "abc.db" becomes "abc.db.__tmp".
            if (file.suffix().compare(QLatin1String(kTmpSuffix), Qt::CaseInsensitive) != 0) {
                const QString tmp = path + QStringLiteral(".") + QLatin1String(kTmpSuffix);
                if (!QFile::rename(path, tmp)) {
                    ProgressForm::postErrorOccurred(m_form, QStringLiteral("can not rename %1.").arg(htmlEscape(path)));
                    return;
                }
                path = tmp;
            }
            // The target folder is the path without its last dot-suffix, which for a renamed file
            // is its former name: "abc.db.__tmp" converts into the folder "abc.db".
            convert(path, path.left(path.lastIndexOf(QLatin1Char('.'))));
        }
    } catch (const std::exception &e) {
        // The first failing file ends the run; files converted before it stay converted, and it
        // keeps its temporary name.
        ProgressForm::postErrorOccurred(m_form, errorHtml(e));
        return;
    }

    // Only reached when every file converted.
    const QStringList leftovers =
        folder.entryList({QStringLiteral("*.") + QLatin1String(kTmpSuffix)}, QDir::Files | QDir::NoDotAndDotDot);
    for (const QString &name : leftovers)
        QFile::remove(folder.absoluteFilePath(name));
    ProgressForm::postSucceed(m_form, tr("IDS_LOCALDB_UPDATE_SUC_RESTART_REFRESH"));
}

void LocalDbUpdateThread::convert(const QString &path, const QString &folder)
{
    // The old file is read before anything of the new database is made, so
    // that a file which is no old database leaves no empty database behind.
    Sqlite3DB old;
    old.openThrow(path, Sqlite3DB::ReadWrite);
    int total = 0;
    {
        // The count only drives the progress figures; a file without view_sms throws here, before
        // any new folder exists.
        Sqlite3Cursor c = old.queryThrow(Sqlite3Sql("select count(*) from view_sms"));
        if (c.moveNext())
            total = int(c.getInt64(0));
    }

    // Lets a failure remove the folder only when this call created it; a folder that was already
    // there is left alone.
    const bool folderExisted = QFileInfo::exists(folder);
    ExportMessagesDb exporter{QDir(folder), QString()};
    const QByteArray key = bodyKey();
    WorkerProgress progress(total);
    try {
        exporter.begin();
        const Country country = exporter.db().countryLib().currentCountry();
        Sqlite3Cursor rows = old.queryThrow(Sqlite3Sql("select * from view_sms"));
        int n = 0;
        while (rows.moveNext()) {
            ++n;
            // WorkerProgress picks which row counts post an update, so the dialog does not get one
            // post per row.
            if (progress.due(n))
                ProgressForm::postUpdateProgress(m_form, QString(), WorkerProgress::percent(n, total),
                                                 tr("SMS: %1/%2").arg(n).arg(total));

            // Normalised for the current country, so the handle id, the chat guid and the chat
            // identifier of one number agree.
            const QString address = normalizePhoneNumber(country, rows.getText(QStringLiteral("address")));
            const QByteArray body = rows.getBlob(QStringLiteral("body"));

            _MsgHandle handle;
            handle.id = address;
            handle.service = QStringLiteral("SMS");
            handle._ct_name = rows.getText(QStringLiteral("person"));

            _MsgChat chat;
            chat.guid = QStringLiteral("SMS;-;") + address;
            chat.style = 45;
            chat.state = 3;
            chat.chat_identifier = address;
            chat.service_name = QStringLiteral("SMS");
            chat.account_login = QStringLiteral("E:");
            // The handle and chat live only for this row; the message points at them, so write()
            // must be done with them before the next row.
            chat.handles.insert(address, &handle);

            _MsgMessage m;
            m.sender = &handle;
            m.chat = &chat;
            // An empty blob gives a null text; any other body is deciphered with bodyKey() and
            // read as UTF-8.
            m.text = body.isEmpty() ? QString() : QString::fromUtf8(rc4(key, body));
            // General defaults first, then the SMS fields with the converted date, and the guid
            // last, since its fingerprint is taken from the message as filled in.
            IOS5MessageDefaults::apply(m);
            IOS5MessageDefaults::applySms(m, appleDate(rows.getInt64(QStringLiteral("date"))));
            m.is_from_me = rows.getInt64(QStringLiteral("is_send")) != 0 ? 1 : 0;
            // The same old message always gets the same guid.
            m.guid = guidFromData(messageFingerprint(&m).toUtf8());

            exporter.write(&m);
        }
        // The cursor on the old file is released before the export is ended and the old file
        // closed.
        rows = Sqlite3Cursor();
        exporter.end();
    } catch (...) {
        exporter.abort();
        // A folder made by this attempt holds only part of the file; the
        // file itself stays under its temporary name and is converted again
        // next time.
        if (!folderExisted)
            removeDirRecursively(folder);
        throw;
    }
    // Closed before it is deleted, and deleted only after end() returned, so a failed export
    // always leaves the file for the next run.
    old.close();
    QFile::remove(path);
}
