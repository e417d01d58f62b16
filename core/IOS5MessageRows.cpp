// SPDX-License-Identifier: GPL-3.0-or-later
#include "IOS5MessageRows.h"

#include <QStringList>

#include <algorithm>
#include <limits>
#include <memory>

#include "CountryCache.h"
#include "IOS5MessageDefaults.h"
#include "MessageIdentity.h"

namespace
{

// The columns the query reads, in select order; each is read by its place,
// found once from the first row's names.
enum Column {
    // selectSql, kNames and the field vector all follow this order, so c.int64(Date) reads the
    // second field. A new column needs its name at the same place in kNames and a case in kindOf.
    Rowid,
    Date,
    Text,
    SvcCenter,
    Subject,
    CountryCode,
    Flags,
    GroupId,
    Address,
    IsMadrid,
    MadridAttributedBody,
    MadridGuid,
    MadridAccount,
    MadridAccountGuid,
    MadridError,
    MadridDateRead,
    MadridDateDelivered,
    MadridRoomname,
    MadridHandle,
    ColumnCount
};

// Each name is both the column read and its alias in the query; selectSql tests it lowercased, so
// madrid_attributedBody is found as madrid_attributedbody.
const char *const kNames[ColumnCount] = {"rowid",
                                         "date",
                                         "text",
                                         "svc_center",
                                         "subject",
                                         "country",
                                         "flags",
                                         "group_id",
                                         "address",
                                         "is_madrid",
                                         "madrid_attributedBody",
                                         "madrid_guid",
                                         "madrid_account",
                                         "madrid_account_guid",
                                         "madrid_error",
                                         "madrid_date_read",
                                         "madrid_date_delivered",
                                         "madrid_roomname",
                                         "madrid_handle"};

// Anything not listed, including rowid, date, flags, group_id and the madrid error and dates, is
// read as a 64-bit integer.
CursorAhead::Kind kindOf(int column)
{
    using Kind = CursorAhead::Kind;
    switch (column) {
    case Text:
    case Subject:
    case MadridGuid:
    case MadridRoomname:
    case MadridHandle:
    case SvcCenter:
    case CountryCode:
    case Address:
    case MadridAccount:
    case MadridAccountGuid:
        return Kind::Utf8;
    case MadridAttributedBody:
        return Kind::Blob;
    default:
        return Kind::Int64;
    }
}

} // namespace

int IOS5MessageRows::saturated(qint64 value)
{
    // For example 3000000000 becomes 2147483647, and -3000000000 becomes int's minimum.
    return int(std::clamp<qint64>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

int IOS5MessageRows::smsDate(qint64 unixSeconds)
{
    // A value whose shifted date would lie below int's range gives int's minimum at once; any
    // other is shifted by kAppleEpochOffset and clamped.
    if (unixSeconds < qint64(std::numeric_limits<int>::min()) + kAppleEpochOffset)
        return std::numeric_limits<int>::min();
    return saturated(unixSeconds - kAppleEpochOffset);
}

QString IOS5MessageRows::selectSql(const QSet<QString> &present)
{
    // Rowid is selected whatever present holds. Any other column the table lacks is selected as
    // NULL under its own name, so a file without madrid_roomname still yields that column, read as
    // empty.
    QStringList columns{QStringLiteral("m.rowid as rowid")};
    for (int i = Rowid + 1; i < ColumnCount; ++i) {
        const QString name = QLatin1String(kNames[i]);
        columns.append(present.contains(name.toLower()) ? QStringLiteral("m.%1 as %1").arg(name)
                                                        : QStringLiteral("NULL as %1").arg(name));
    }
    return QStringLiteral("select %1 from message as m").arg(columns.join(QStringLiteral(", ")));
}

std::vector<CursorAhead::Field> IOS5MessageRows::fields(const Sqlite3Cursor &first)
{
    std::vector<CursorAhead::Field> f;
    f.reserve(ColumnCount);
    // Indices come from the first row's names, one per enum value in order, so later rows are read
    // by position only.
    for (int i = 0; i < ColumnCount; ++i)
        f.push_back({first.columnIndex(QLatin1String(kNames[i])), kindOf(i)});
    return f;
}

IOS5MessageRows::IOS5MessageRows(MsgDataSet &set, CountryCache &countries, const IOS5MmsParts::ByMessage &parts,
                                 bool newest)
    : m_data(*set.data())
    , m_countries(countries)
    , m_parts(parts)
    , m_filer(*set.data())
    , m_newest(newest)
{
    const QList<_MsgChat *> chatList = set.chatList();
    for (_MsgChat *chat : chatList) {
        m_anyByIdentifier.insert(chat->chat_identifier, chat);
        if (chat->service_name == QLatin1String("iMessage"))
            m_iMessageByIdentifier.insert(chat->chat_identifier, chat);
    }
    // Member counts and sole handles are taken once here, so the conversations must have their
    // handles before the rows are built.
    m_smsChats.reserve(set.data()->chats.size());
    for (auto it = set.data()->chats.cbegin(); it != set.data()->chats.cend(); ++it) {
        // SMS rows belong to SMS conversations only, which have positive ids.
        if (it.key() > 0 && it.value())
            m_smsChats.insert(it.key(), conversation(it.value()));
    }
}

IOS5MessageRows::Conversation IOS5MessageRows::conversation(_MsgChat *chat)
{
    Conversation c;
    c.chat = chat;
    if (chat) {
        c.members = chat->handles.size();
        if (c.members == 1)
            c.only = chat->handles.cbegin().value();
    }
    return c;
}

_MsgChat *IOS5MessageRows::iMessageChat(const QString &identifier) const
{
    // An iMessage conversation is preferred; failing that, any conversation with the same
    // identifier takes the row, such as an SMS one named by the same address.
    _MsgChat *chat = m_iMessageByIdentifier.value(identifier);
    return chat ? chat : m_anyByIdentifier.value(identifier);
}

void IOS5MessageRows::add(CursorAhead &c)
{
    const qint64 r = c.int64(Rowid);
    // A rowid the set holds already is skipped, which keeps a second read from duplicating
    // messages.
    if (m_filer.known(r))
        return;
    auto m = std::make_unique<_MsgMessage>();
    m->rowid = r;
    m->_key = r;
    IOS5MessageDefaults::apply(*m);
    m->text = QString::fromUtf8(c.utf8(Text));
    m->service_center = m_texts.text(c.utf8(SvcCenter));
    m->subject = QString::fromUtf8(c.utf8(Subject));
    m->country = m_texts.text(c.utf8(CountryCode));

    const bool madrid = c.int64(IsMadrid) != 0;
    QByteArrayView room;
    QByteArrayView handle;
    // iMessage rows need the madrid names to find their conversation, and every row needs them
    // when newest dates are gathered.
    if (madrid || m_newest) {
        room = c.utf8(MadridRoomname);
        handle = c.utf8(MadridHandle);
    }
    QString senderKey;
    const Conversation chat = madrid ? readIMessage(c, *m, room, handle, senderKey) : readSms(c, *m, senderKey);
    if (m_newest) {
        // Every row counts, as it does in a query over the table.
        if (!room.isEmpty())
            raise(name(m_rooms, room), c.int64(Date));
        if (!handle.isEmpty())
            raise(name(m_handles, handle), c.int64(Date));
    }

    // With one member, that member is the sender of every row, sent or received. With two or more,
    // only received rows look up their sender by the normalised key, and a key not among the
    // handles leaves the sender null.
    if (chat.chat) {
        m->chat = chat.chat;
        if (chat.members == 1)
            m->sender = chat.only;
        else if (chat.members >= 2 && !m->is_from_me)
            m->sender = chat.chat->handles.value(senderKey);
    }
    m_filer.add(r, m.release(), true, chat.chat);
}

// Keeps the largest date per key: dates 5, 9 and 7 for one key leave 9.
void IOS5MessageRows::raise(QHash<QString, qint64> &newest, const QString &key, qint64 date)
{
    const auto it = newest.find(key);
    if (it == newest.end())
        newest.insert(key, date);
    else if (date > it.value())
        it.value() = date;
}

IOS5MessageRows::Conversation IOS5MessageRows::readIMessage(CursorAhead &c, _MsgMessage &m, QByteArrayView room,
                                                            QByteArrayView handle, QString &senderKey)
{
    m.attributedBody = c.takeBlob(MadridAttributedBody);
    m.guid = QString::fromUtf8(c.utf8(MadridGuid));
    m.service = QStringLiteral("iMessage");
    m.account = m_texts.text(c.utf8(MadridAccount));
    m.account_guid = m_texts.text(c.utf8(MadridAccountGuid));
    m.error = saturated(c.int64(MadridError));
    m.date = saturated(c.int64(Date));
    m.date_read = saturated(c.int64(MadridDateRead));
    m.date_delivered = saturated(c.int64(MadridDateDelivered));
    // A row counts as sent from this device only when its delivery date is positive.
    m.is_from_me = m.date_delivered > 0 ? 1 : 0;
    const Name &sender = name(m_handles, handle);
    senderKey = sender.normalized;
    // A non-empty room names the conversation; otherwise the sender's handle does.
    return room.isEmpty() ? sender.chat : name(m_rooms, room).chat;
}

// Each distinct stored name is normalised and matched to a conversation once. The returned
// reference holds only until the next insertion into the same hash, so callers use it at once.
IOS5MessageRows::Name &IOS5MessageRows::name(QHash<QByteArray, Name> &names, QByteArrayView stored)
{
    // Looked up in place, kept as a copy.
    const auto known = names.find(QByteArray::fromRawData(stored.data(), stored.size()));
    if (known != names.end())
        return known.value();
    Name made;
    made.stored = QString::fromUtf8(stored);
    made.normalized = m_countries.normalized(QString(), made.stored);
    made.chat = conversation(iMessageChat(made.normalized));
    return names.insert(stored.toByteArray(), made).value();
}

void IOS5MessageRows::raise(Name &name, qint64 date)
{
    // dated tells an unset name from one dated 0, so the first date is taken even when it is zero
    // or negative.
    if (!name.dated || date > name.newest) {
        name.newest = date;
        name.dated = true;
    }
}

QHash<QString, qint64> IOS5MessageRows::newest(const QHash<QByteArray, Name> &names)
{
    QHash<QString, qint64> dates;
    for (const Name &name : names) {
        if (name.dated)
            raise(dates, name.stored, name.newest);
    }
    return dates;
}

IOS5MessageRows::Conversation IOS5MessageRows::readSms(CursorAhead &c, _MsgMessage &m, QString &senderKey)
{
    m.guid = newGuid();
    IOS5MessageDefaults::applySms(m, smsDate(c.int64(Date)));
    // is_from_me is 1 only when flags equals exactly 3; any other value counts as received.
    m.is_from_me = c.int64(Flags) == 3 ? 1 : 0;
    if (!m_parts.isEmpty()) {
        const auto it = m_parts.constFind(m.rowid);
        // The message goes to the filer without being moved and the parts stay in m_parts, so both
        // pointers hold until the link, as long as the parts outlive it.
        if (it != m_parts.constEnd())
            m_mms.append({&m, &it.value()});
    }
    // A group id with no SMS conversation gives an empty Conversation, and the row stays
    // unattached.
    const Conversation chat = m_smsChats.value(c.int64(GroupId));
    if (chat.members >= 2 && !m.is_from_me)
        senderKey = m_countries.normalized(m.country, QString::fromUtf8(c.utf8(Address)));
    return chat;
}

void IOS5MessageRows::link(const std::function<void()> &alongside)
{
    m_filer.finish(alongside);
}
