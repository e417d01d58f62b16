// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

#include "IOS9SmsDbFixture.h"

// The files a phone leaves of its messages database while it works on it,
// as its backup copies them: the phone's own CREATE statements
// (IOS9SmsDbFixture), written by the engine as the phone's are, and copied
// while the writer's connection is still open, so that the side files are
// the engine's own layout. One conversation with kFriend; guids
// "<prefix>-<n>" with n counting from 1 over all the messages.
//
// Must not depend on the test framework.
class PhoneSmsDbFiles
{
public:
    static const QString kFriend;

    struct Made
    {
        QStringList inFile;  // read from sms.db alone
        QStringList inSide;  // in the side file only: in the log, or in the transaction the journal undoes
        QStringList visible; // what the engine reads with every file beside sms.db
    };

    // A database in write-ahead-log mode, with auto-vacuum as the phones
    // keep it: sms.db holds the first fileMessages (checkpointed),
    // sms.db-wal the next logMessages, each committed on its own and not
    // yet checkpointed, and sms.db-shm the log's index. Writes the three
    // files at smsDb and beside it; throws std::runtime_error.
    static Made writeWithLog(const QString &smsDb, IOS9SmsDbFixture::Release release, const QString &prefix,
                             int fileMessages, int logMessages);

    // A database in rollback-journal mode caught in the middle of a
    // transaction: sms.db holds committed messages and parts of
    // uncommitted more, which the engine had to write into the file before
    // the transaction ended; sms.db-journal holds the pages as they were.
    // Read with its journal, the pair is the committed messages; the file
    // alone is damaged. Writes both files; throws std::runtime_error.
    static Made writeWithHotJournal(const QString &smsDb, IOS9SmsDbFixture::Release release, const QString &prefix,
                                    int committed, int uncommitted);
};
