// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// The small copy of a real iOS 5.1 phone's sms.db and its write-ahead log
// kept in tests/support/real-ios5 (its SOURCE.md says where the files come
// from, under what terms, and how the copy was made), laid into a message
// source folder at "file-relay/var/mobile/Library/SMS/". The files are
// copied: opening them with the engine would checkpoint the log into the
// database.
//
// Their terms are unknown, so a distribution may repack the sources without
// them: a test that needs them starts with LARKSPAN_SKIP_WITHOUT_REAL_IOS5()
// and is skipped, saying why, when they are absent.
class RealIOS5Files
{
public:
    // The folder that holds them: the repository's tests/support/real-ios5,
    // or the folder the environment variable LARKSPAN_REAL_IOS5_DIR names
    // (so that a test can run the others without them).
    static QString keptFolder();

    // Why the files cannot be had, for a skipped test to say; empty when
    // both are there.
    static QString whyAbsent();

    // Copies sms.db and sms.db-wal from the kept folder into the source
    // folder; returns the sms.db path. Throws std::runtime_error when a copy
    // fails.
    static QString copyInto(const QString &sourceFolder);
};

// Skips the test (with the reason) when the real iOS 5.1 files are absent.
#define LARKSPAN_SKIP_WITHOUT_REAL_IOS5()                                                                              \
    do {                                                                                                               \
        const QString larkspanWhyAbsent = RealIOS5Files::whyAbsent();                                                  \
        if (!larkspanWhyAbsent.isEmpty())                                                                              \
            GTEST_SKIP() << larkspanWhyAbsent.toStdString();                                                           \
    } while (false)
