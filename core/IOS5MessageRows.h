// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>

#include <functional>
#include <utility>
#include <vector>

#include "CursorAhead.h"
#include "IOS5MmsParts.h"
#include "MessageFiler.h"
#include "MsgDataSet.h"
#include "TextPool.h"

class CountryCache;

// Makes the records of the rows of an iOS 5 message query and links them to
// their conversations and senders: SMS rows to the msg_group conversation
// they name, iMessage rows to the conversation of their room or handle.
// Records the set holds already are left alone. The records are filed into
// the set and their conversations' hashes on a thread of their own
// (MessageFiler), in row order, and are the set's once link() returns.
class IOS5MessageRows
{
public:
    // The select text of the query over the message table (as m), reading
    // each column the file has (present: its column names, lower case) and
    // NULL for each it lacks.
    static QString selectSql(const QSet<QString> &present);
    // The cursor fields of the query's rows, by place from the first row.
    static std::vector<CursorAhead::Field> fields(const Sqlite3Cursor &first);

    // parts: the MMS parts of the rows to come, by message rowid; newest:
    // whether to keep the newest date of the rows of each room and handle.
    IOS5MessageRows(MsgDataSet &set, CountryCache &countries, const IOS5MmsParts::ByMessage &parts, bool newest);

    // The record of the cursor's current row.
    void add(CursorAhead &c);
    // Puts the messages gathered into the set and their conversations'
    // hashes; alongside runs meanwhile (MessageFiler::finish).
    void link(const std::function<void()> &alongside = {});
    // The MMS among the records made, with their parts.
    const QList<QPair<_MsgMessage *, const QList<IOS5MmsParts::Part> *>> &mms() const { return m_mms; }
    // The newest date (as stored) of the rows of each room and each handle
    // (names as stored, empty ones left out), when asked for.
    QHash<QString, qint64> newestByRoom() const { return newest(m_rooms); }
    QHash<QString, qint64> newestByHandle() const { return newest(m_handles); }
    // Raises the date kept for key to date.
    static void raise(QHash<QString, qint64> &newest, const QString &key, qint64 date);

    // A number of the file as an int field of a record; values a file should
    // not hold saturate instead of wrapping into unrelated numbers.
    static int saturated(qint64 value);
    // An SMS row's date (seconds since 1970) as seconds since 2001.
    static int smsDate(qint64 unixSeconds);

private:
    // What a room or handle name as stored stands for, found once for all
    // the rows that carry it: its normalised form (a pattern match) and its
    // conversation, and the newest date of its rows.
    // A conversation with what a row needs of it, kept together: looking at
    // the record and its members' hash for every row waits on memory twice.
    struct Conversation
    {
        _MsgChat *chat = nullptr;
        qsizetype members = 0;
        _MsgHandle *only = nullptr; // the member, when there is one
    };
    static Conversation conversation(_MsgChat *chat);
    struct Name
    {
        QString stored;
        QString normalized;
        Conversation chat;
        qint64 newest = 0;
        bool dated = false;
    };
    Name &name(QHash<QByteArray, Name> &names, QByteArrayView stored);
    static void raise(Name &name, qint64 date);
    static QHash<QString, qint64> newest(const QHash<QByteArray, Name> &names);

    _MsgChat *iMessageChat(const QString &identifier) const;
    // Fills the iMessage or SMS half of m; gives its conversation and the
    // key of its sender among the conversation's handles. room and handle:
    // the row's madrid_roomname and madrid_handle.
    Conversation readIMessage(CursorAhead &c, _MsgMessage &m, QByteArrayView room, QByteArrayView handle,
                              QString &senderKey);
    Conversation readSms(CursorAhead &c, _MsgMessage &m, QString &senderKey);

    MsgDataSet::Data &m_data;
    CountryCache &m_countries;
    const IOS5MmsParts::ByMessage &m_parts;
    // In ascending id order, so that of several conversations with one
    // identifier the same one wins every time. An iMessage looks for an
    // iMessage conversation first, so that it is not moved into an SMS
    // conversation with the same correspondent.
    QHash<QString, _MsgChat *> m_anyByIdentifier;
    QHash<QString, _MsgChat *> m_iMessageByIdentifier;
    // The SMS conversations by id.
    QHash<qint64, Conversation> m_smsChats;
    // The texts that repeat from row to row (accounts, country codes,
    // service centres) are shared by the records.
    TextPool m_texts;
    MessageFiler m_filer;
    QList<QPair<_MsgMessage *, const QList<IOS5MmsParts::Part> *>> m_mms;
    const bool m_newest;
    // By the name's UTF-8 as stored.
    QHash<QByteArray, Name> m_rooms;
    QHash<QByteArray, Name> m_handles;
};
