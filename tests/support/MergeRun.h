// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

#include "MergeBackupFixture.h"
#include "MsgSetBuilder.h"

struct _MsgMessage;

// A merge of chosen messages into a backup through its worker, as the window
// runs it, on a backup of one conversation: chat 1 of kMergeChatGuid with
// handle 1 (kMergeIdentifier).
inline const QString kMergeIdentifier = QStringLiteral("+15550000001");
inline const QString kMergeChatGuid = QStringLiteral("SMS;-;+15550000001");
// The time the tests' clock stands at, and so the seconds in the names of
// the files a merge keeps and makes.
inline const QDateTime kMergeNow(QDate(2013, 3, 2), QTime(8, 0), Qt::UTC);
QString mergeStamp();

// The backup's messages, (guid, date) in rowid order.
using MergeRows = QList<QPair<QString, int>>;
// B1 at 1000, B2 (with an attachment) at 3000, B3 at 5000.
extern const MergeRows kMergeBackupRows;

// Writes the backup's conversation with a message per row into sms; the
// message "B2", when there, has an attachment "ATT-B2".
void fillMergeBackup(IOS6SmsDbFixture &sms, const MergeRows &rows);

// Chosen messages of the backup's conversation, as a reader of another
// source would give them.
struct ChosenMessages
{
    ChosenMessages();
    _MsgMessage *add(qint64 key, int date, const QString &guid);

    MsgSetBuilder b;
    _MsgChat *chat;
    _MsgHandle *ann;
    QList<_MsgMessage *> list;
};

// What a run of the worker posted and counted.
struct MergeOutcome
{
    int result = -1;
    int endings = 0;
    QString error;
    QString success;
    QStringList statuses;
    QList<int> progress;
    int merged = 0;
    int written = 0;
    int noChat = 0;
    int cancelChecks = 0;
};

// Merges messages into the backup of fx from its cache; cancelAfter >= 0
// cancels after that many reads of the flag. Fails the test when the worker
// does not end, or leaves the cached sms.db open.
MergeOutcome runMerge(MergeBackupFixture &fx, const QList<_MsgMessage *> &messages, int cancelAfter = -1,
                      const QString &country = QString());

// Everything a run may touch, to be compared byte for byte.
struct MergeSnapshots
{
    explicit MergeSnapshots(MergeBackupFixture &fx);
    // Fails the test when the backup or the cache differs.
    void expectUnchanged(MergeBackupFixture &fx) const;

    QMap<QString, QByteArray> backup;
    QMap<QString, QByteArray> cache;
};
