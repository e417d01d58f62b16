// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>

#include <memory>

class Sqlite3DB;

// Writes sms.db files as iPhones on iOS 9 (and on iOS 7 and 8, whose files
// it grew from) keep them: every CREATE statement of a real phone's file,
// its triggers among them, to the letter (IOS9SmsDbFixture.SOURCE.md says
// whose), and rows with the values such a phone writes. Rows go in through
// the phone's own triggers, so that the columns they keep (the message
// cache columns, iOS 9's deleted_messages) hold what the phone's would.
//
// Must not depend on the test framework.
class IOS9SmsDbFixture
{
public:
    enum Release {
        IOS7,
        IOS8,
        IOS9
    };

    // The phone's number, which its SMS rows name as their account.
    static const QString kOwnNumber;

    // One row of the message table; dates in seconds since 2001-01-01.
    struct Message
    {
        qint64 chat = 0; // joined to it when > 0
        qint64 handle = 0;
        QString guid;
        QString text;
        int date = 0;
        QString service = QStringLiteral("SMS");
        bool fromMe = false;
    };

    // Creates the file (and its folders) and its schema, with the
    // properties the phone writes; throws std::runtime_error on failure. An
    // existing file is replaced.
    explicit IOS9SmsDbFixture(const QString &path, Release release = IOS9);
    ~IOS9SmsDbFixture();

    // The release's CREATE statements, one a line, as the phone's file holds
    // them.
    static QString schema(Release release);

    Sqlite3DB &db();
    void begin();
    void commit();

    qint64 addHandle(const QString &id, const QString &service = QStringLiteral("SMS"));
    // A conversation with the handles, joined to them: one-to-one (style 45)
    // with the first handle's id, or a group (style 43) when roomName is
    // given.
    qint64 addChat(const QList<qint64> &handles, const QString &identifier,
                   const QString &service = QStringLiteral("SMS"), const QString &roomName = QString());
    qint64 addMessage(const Message &m);
    // An attachment of the message, a picture under the phone's attachments
    // folder ("~/Library/SMS/Attachments/...").
    qint64 addAttachment(qint64 message, const QString &guid, const QString &filename, qint64 totalBytes);
    // Deletes a message as the phone does: its conversation join goes, and
    // the phone's triggers take the message (and on iOS 9 record its guid in
    // deleted_messages). Only for messages without attachments: the phone's
    // attachment triggers call functions of its own.
    void deleteMessage(qint64 message);

private:
    std::unique_ptr<Sqlite3DB> m_db;
    Release m_release;
};
