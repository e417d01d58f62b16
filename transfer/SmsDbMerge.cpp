// SPDX-License-Identifier: GPL-3.0-or-later
#include "SmsDbMerge.h"

#include <QHash>

#include <algorithm>
#include <stdexcept>

#include <sqlite3.h>

#include "ChatRowCache.h"
#include "EmptyingTriggers.h"
#include "Errors.h"
#include "HtmlEscape.h"
#include "IOS6MessageDb.h"
#include "SmsDbSideFiles.h"
#include "SqlIdentifier.h"
#include "Sqlite3DB.h"
#include "WholeFileCopy.h"
#include "_MsgMessage.h"

namespace
{

// Conversations the recycle database makes up for recycled messages whose
// own conversation is unknown have rowids below this; they exist in no
// database and cannot be written into one.
constexpr qint64 kLowestRealChat = -2047483646;

bool isRowid(const QString &column)
{
    return column.compare(QLatin1String("rowid"), Qt::CaseInsensitive) == 0;
}

} // namespace

SmsDbMerge::SmsDbMerge(const QDir &root, const QString &country, const QString &backupName, std::function<bool()> stop,
                       std::function<void(int)> progress)
    : m_root(root)
    , m_country(country)
    , m_backupName(backupName)
    , m_stop(std::move(stop))
    , m_progress(std::move(progress))
{}

SmsDbMerge::~SmsDbMerge() = default;

void SmsDbMerge::checkCancel() const
{
    if (m_stop && m_stop())
        throw kWorkerCancelled;
}

void SmsDbMerge::merge(const QString &from, const QString &copy, const QList<_MsgMessage *> &messages)
{
    copyFile(from, copy);
    open();
    checkTriggers();
    emptyMessageTables();
    // The backup's sms.db is read through the merged copy's connection:
    // the backup's rows then go from one file to the other inside SQLite,
    // without passing through a row object each.
    m_merged->executeThrow(Sqlite3Sql("ATTACH DATABASE ? AS src").addTextParam(from));
    m_merged->beginTransaction();
    copyRows(QStringLiteral("chat"), QStringLiteral("properties"));
    copyRows(QStringLiteral("handle"));
    copyRows(QStringLiteral("chat_handle_join"));
    copyRows(QStringLiteral("attachment"));
    readJoins();
    buildEntries(messages);
    std::stable_sort(m_entries.begin(), m_entries.end(), mergeEntryLess);
    prepareRowStatements();
    insertEntries();
}

void SmsDbMerge::finish()
{
    m_rows->writeChatUpdates();
    m_merged->endTransaction(true);
    finalizeRowStatements();
    m_merged->close();
    m_rows.reset();
    m_merged.reset();
}

void SmsDbMerge::discard()
{
    if (m_merged) {
        try {
            m_merged->endTransaction(false);
        } catch (const std::exception &e) {
            // Closing discards the transaction all the same.
            qWarning("IOS6RestoreMessagesThread rollback failed. %s", e.what());
        }
        m_merged->close();
        m_rows.reset();
        m_merged.reset();
    }
    if (m_copyMade)
        removeWithSideFiles(m_copyPath);
    m_copyMade = false;
}

void SmsDbMerge::copyFile(const QString &from, const QString &copy)
{
    m_copyPath = copy;
    if (!copyWholeFile(from, m_copyPath, m_stop)) {
        checkCancel();
        throw std::runtime_error(
            tr("copy database to %1 failed.").arg(QDir::toNativeSeparators(m_copyPath)).toStdString());
    }
    m_copyMade = true;
}

void SmsDbMerge::open()
{
    m_merged = std::make_unique<IOS6MessageDb>(m_root, m_country, false);
    m_merged->setDbPath(m_copyPath);
    m_merged->ensureOpen();
    // The emptying's VACUUM and every long statement after it stop
    // within the engine's steps when the dialog is cancelled.
    m_merged->setStopCheck(m_stop);
    m_rows = std::make_unique<ChatRowCache>(*m_merged);
    // The copy is scratch until the very end: after a crash it is never
    // used, and what reaches the backup is a staged copy of it, which is
    // synced on its own. Waiting for the disk at each of its commits and
    // its vacuum buys nothing, and neither does a rollback journal: a
    // failure at any point discards the whole copy, never rolls it back
    // to go on. Neither setting is kept in the file (a write-ahead log
    // would be), so the copy's bytes are those it would have had with
    // them on.
    m_merged->executeThrow(Sqlite3Sql("PRAGMA synchronous=OFF"));
    // A join written again replaces the row before it; with recursive
    // triggers that removal would fire the phone's delete triggers.
    m_merged->executeThrow(Sqlite3Sql("PRAGMA recursive_triggers=OFF"));
    // The engine's defensive mode refuses to drop the journal; this
    // scratch copy, the program's own, is the one file it is let go for.
    sqlite3 *merged = m_merged->handle();
    sqlite3_db_config(merged, SQLITE_DBCONFIG_DEFENSIVE, 0, nullptr);
    {
        Sqlite3Cursor mode = m_merged->queryThrow(Sqlite3Sql("PRAGMA main.journal_mode=OFF"));
        mode.moveNext();
    }
    sqlite3_db_config(merged, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
}

// Before the copy is changed: what a trigger the merge does not know
// would do while the message tables are emptied and written again is
// not known either, and it could leave a trace anywhere in the file.
void SmsDbMerge::checkTriggers()
{
    const QString unknown = EmptyingTriggers::firstUnknown(*m_merged);
    if (!unknown.isEmpty())
        throw std::runtime_error(tr("can not write messages into this sms.db: it has a trigger this program does "
                                    "not know (%1). Nothing was changed.")
                                     .arg(htmlEscape(unknown))
                                     .toStdString());
}

void SmsDbMerge::emptyMessageTables()
{
    static const char *const statements[] = {
        "delete from attachment",
        "delete from chat",
        "delete from handle",
        "delete from message",
        "delete from message_attachment_join",
        "delete from chat_message_join",
        "delete from chat_handle_join",
        "update sqlite_sequence set seq=0 where name in ('handle', 'chat', 'message', 'attachment')",
    };
    // One transaction rather than one per statement; VACUUM runs outside.
    // The phone's triggers stay off meanwhile (EmptyingTriggers says
    // why of each): their work would end emptied as well, or remove
    // attachment files, or record every message as deleted.
    m_merged->beginTransaction();
    enableTriggers(false);
    for (const char *sql : statements)
        m_merged->executeThrow(Sqlite3Sql(sql));
    enableTriggers(true);
    m_merged->endTransaction(true);
    m_merged->executeThrow(Sqlite3Sql("vacuum"));
    rebuildKeptIndexes();
    checkCancel();
}

// VACUUM copies the indexes of the tables the merge keeps as they stand
// (the phone's own, its properties among them): they are built again
// from their rows, so that damage in an index, which the check finds
// only at a cost that grows faster than the file, does not go into the
// merged file. The emptied tables get theirs afresh as they are filled.
void SmsDbMerge::rebuildKeptIndexes()
{
    static const char *const emptied[] = {
        "attachment", "chat", "handle", "message", "message_attachment_join", "chat_message_join", "chat_handle_join"};
    QStringList kept;
    {
        Sqlite3Cursor c = m_merged->queryThrow(
            Sqlite3Sql("select distinct tbl_name from main.sqlite_master where type='index' order by tbl_name"));
        while (c.moveNext())
            kept << c.getText(0);
    }
    for (const QString &table : std::as_const(kept)) {
        if (std::none_of(std::begin(emptied), std::end(emptied), [&](const char *name) {
                return table.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
            }))
            m_merged->executeThrow(Sqlite3Sql(QStringLiteral("REINDEX main.%1").arg(quotedIdentifier(table))));
    }
}

void SmsDbMerge::enableTriggers(bool on)
{
    if (sqlite3_db_config(m_merged->handle(), SQLITE_DBCONFIG_ENABLE_TRIGGER, on ? 1 : 0, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string(sqlite3_errmsg(m_merged->handle())));
}

// The columns of a table of the backup's sms.db, in table order.
QStringList SmsDbMerge::sourceColumns(const QString &table)
{
    QStringList names;
    Sqlite3Cursor c =
        m_merged->queryThrow(Sqlite3Sql(QStringLiteral("PRAGMA src.table_info(%1)").arg(quotedIdentifier(table))));
    while (c.moveNext())
        names.append(c.getText(QStringLiteral("name")));
    return names;
}

// Every row of the source's table into the merged copy under its own
// rowid; the column cleared, when given, is written as NULL.
void SmsDbMerge::copyRows(const QString &table, const QString &cleared)
{
    const QStringList columns = sourceColumns(table);
    QStringList names;
    QStringList values;
    if (std::none_of(columns.cbegin(), columns.cend(), isRowid)) {
        names << QStringLiteral("rowid");
        values << QStringLiteral("rowid");
    }
    for (const QString &column : columns) {
        names << quotedIdentifier(column);
        values << (!cleared.isEmpty() && column.compare(cleared, Qt::CaseInsensitive) == 0 ? QStringLiteral("NULL")
                                                                                           : quotedIdentifier(column));
    }
    m_merged->executeThrow(
        Sqlite3Sql(QStringLiteral("insert into main.%1(%2) select %3 from src.%1 not indexed")
                       .arg(quotedIdentifier(table), names.join(QLatin1Char(',')), values.join(QLatin1Char(',')))));
    checkCancel();
}

// The joins of the backup's messages, read once each rather than per message.
void SmsDbMerge::readJoins()
{
    m_attachmentJoins.read(*m_merged,
                           "select ma.message_id, ma.attachment_id from "
                           "src.message_attachment_join as ma not indexed inner join src.message as m not "
                           "indexed on ma.message_id=m.rowid");
    m_chatJoins.read(*m_merged,
                     "select cm.message_id, cm.chat_id from src.chat_message_join as cm not indexed "
                     "inner join src.message as m not indexed on cm.message_id=m.rowid");
}

void SmsDbMerge::buildEntries(const QList<_MsgMessage *> &messages)
{
    const QStringList columns = sourceColumns(QStringLiteral("message"));
    const bool hasDate = columns.contains(QStringLiteral("date"), Qt::CaseInsensitive);
    // The statement that copies one row of the backup's message table,
    // every column but its rowid.
    QStringList copied;
    for (const QString &column : columns) {
        if (!isRowid(column))
            copied << quotedIdentifier(column);
    }
    m_copyMessage = QStringLiteral("insert into main.message(%1) select %1 from src.message where ROWID=?")
                        .arg(copied.join(QLatin1Char(',')));
    m_guidsInMemory = guidsCompareAsBytes();

    QHash<QByteArray, qint32> guidSlots;
    const std::vector<MergeEntry> chosen = chosenEntries(messages, guidSlots);

    // The backup's rows first, then the chosen ones in list order: the
    // sort keeps that order among entries it holds equal.
    const QString sql = QStringLiteral("select ROWID, %1%2 from src.message not indexed order by ROWID")
                            .arg(hasDate ? QStringLiteral("date") : QStringLiteral("0"),
                                 m_guidsInMemory ? QStringLiteral(", typeof(guid)='text', guid") : QString());
    m_slotInBackup.assign(size_t(guidSlots.size()), false);
    {
        Sqlite3Cursor c = m_merged->queryThrow(Sqlite3Sql(sql));
        while (c.moveNext()) {
            MergeEntry e;
            e.key = c.getInt64(0);
            e.date = c.getInt64(1);
            e.isExisting = true;
            if (m_guidsInMemory && c.getInt64(2) != 0) {
                e.guidSlot = guidSlots.value(c.getUtf8(3).toByteArray(), -1);
                if (e.guidSlot >= 0)
                    m_slotInBackup[size_t(e.guidSlot)] = true;
            }
            m_entries.push_back(e);
        }
    }
    m_entries.insert(m_entries.end(), chosen.begin(), chosen.end());
    m_slotRowids.assign(size_t(guidSlots.size()), 0);

    if (m_mergedCount == 0)
        throw std::runtime_error(
            tr("IDS_NO_VALID_MESSAGE_RESTORE_TO_IOS_%1_UNKNOWN_CHAT_MSG").arg(m_noChatCount).toStdString());
    checkCancel();
}

// The chosen messages taken into the merge, with the slot of their guid:
// chosen messages of one guid share one, and a row of the backup of that
// guid joins them.
std::vector<MergeEntry> SmsDbMerge::chosenEntries(const QList<_MsgMessage *> &messages,
                                                  QHash<QByteArray, qint32> &guidSlots)
{
    const bool hasItemType = m_merged->hasItemType();
    std::vector<MergeEntry> chosen;
    chosen.reserve(size_t(messages.size()));
    for (const _MsgMessage *m : messages) {
        if (!m)
            continue;
        if (!m->chat || m->chat->rowid < kLowestRealChat) {
            qDebug("IOS6RestoreMessagesThread skip message with unknown chat.");
            ++m_noChatCount;
            continue;
        }
        if (m->item_type != 0 && !hasItemType)
            continue;
        ++m_mergedCount;
        if (!m->attachments.isEmpty())
            m_withAttachments.append(m);
        MergeEntry e;
        e.key = m->_key;
        e.date = m->date;
        e.message = m;
        e.isExisting = false;
        if (m_guidsInMemory) {
            // A guid seen first gets the next slot.
            const QByteArray guid = m->guid.toUtf8();
            auto it = guidSlots.find(guid);
            if (it == guidSlots.end())
                it = guidSlots.insert(guid, qint32(guidSlots.size()));
            e.guidSlot = it.value();
        }
        chosen.push_back(e);
    }
    return chosen;
}

// Whether two guids of the message table are equal exactly when their
// UTF-8 bytes are, and no two of the backup's rows share one: then which
// guids the copy holds is known without asking it. A text column of
// binary collation in a UTF-8 file under a unique index, as the phone's
// and our own files have it; for any other the copy is asked each time.
bool SmsDbMerge::guidsCompareAsBytes()
{
    const char *type = nullptr;
    const char *collation = nullptr;
    int notNull = 0;
    int primaryKey = 0;
    int autoIncrement = 0;
    if (sqlite3_table_column_metadata(m_merged->handle(), "main", "message", "guid", &type, &collation, &notNull,
                                      &primaryKey, &autoIncrement)
        != SQLITE_OK)
        return false;
    // SQLite's rule for a column's affinity: "INT" first, then the texts.
    const QByteArray declared = QByteArray(type ? type : "").toUpper();
    if (declared.contains("INT")
        || !(declared.contains("CHAR") || declared.contains("CLOB") || declared.contains("TEXT")))
        return false;
    if (qstricmp(collation ? collation : "", "BINARY") != 0)
        return false;
    {
        Sqlite3Cursor c = m_merged->queryThrow(Sqlite3Sql("PRAGMA main.encoding"));
        if (!c.moveNext() || c.getText(QStringLiteral("encoding")) != QLatin1String("UTF-8"))
            return false;
    }
    QStringList unique;
    {
        Sqlite3Cursor c = m_merged->queryThrow(Sqlite3Sql("PRAGMA main.index_list('message')"));
        while (c.moveNext()) {
            if (c.getInt64(QStringLiteral("unique")) != 0 && c.getInt64(QStringLiteral("partial")) == 0)
                unique << c.getText(QStringLiteral("name"));
        }
    }
    for (const QString &index : std::as_const(unique)) {
        Sqlite3Cursor c =
            m_merged->queryThrow(Sqlite3Sql(QStringLiteral("PRAGMA main.index_info(%1)").arg(quotedIdentifier(index))));
        QStringList names;
        while (c.moveNext())
            names << c.getText(QStringLiteral("name"));
        if (names.size() == 1 && names.first().compare(QLatin1String("guid"), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// The inserts run for the messages, one statement of the same text as
// the database class's own each (a join of the backup's rows is replaced
// as a join of a chosen message is), so the copy gets the same rows in
// the same places.
void SmsDbMerge::prepareRowStatements()
{
    sqlite3 *db = m_merged->handle();
    m_copyExisting.prepare(db, m_copyMessage);
    m_joinChat.prepare(db, QStringLiteral("replace into chat_message_join(chat_id,message_id) values(?,?)"));
    m_joinAttachment.prepare(
        db, QStringLiteral("replace into message_attachment_join(message_id,attachment_id) values(?,?)"));
}

void SmsDbMerge::finalizeRowStatements()
{
    m_copyExisting.finalize();
    m_joinChat.finalize();
    m_joinAttachment.finalize();
}

void SmsDbMerge::insertEntries()
{
    const qsizetype total = qsizetype(m_entries.size());
    int posted = -1;
    checkCancel();
    for (qsizetype i = 0; i < total; ++i) {
        // Posted when the value changes: a merge of a hundred thousand
        // messages would otherwise flood the dialog with events.
        const int progress = int(double(i + 1) / double(total) * 99.0);
        if (progress != posted) {
            if (m_progress)
                m_progress(progress);
            posted = progress;
        }
        const MergeEntry &e = m_entries[size_t(i)];
        if (e.isExisting)
            insertExisting(e);
        else
            insertChosen(e);
        checkCancel();
    }
}

// Messages of the copy whose guid the backup's sms.db has not: those the
// merge adds, whichever entry of a guid the sort put first. Known from
// the guids read off the backup's rows where guids compare as bytes;
// otherwise the backup's index of its guids is asked.
int SmsDbMerge::newCount()
{
    if (m_guidsInMemory)
        return m_newMessages;
    Sqlite3Cursor c = m_merged->queryThrow(Sqlite3Sql("select count(*) from main.message as m where not exists "
                                                      "(select 1 from src.message as s where s.guid=m.guid)"));
    return c.moveNext() ? int(c.getInt64(0)) : 0;
}

void SmsDbMerge::insertExisting(const MergeEntry &e)
{
    const qint64 sourceRowid = e.key;
    qint64 rowid = 0;
    // Only a chosen message of its guid that went in earlier can be in
    // the copy already: the backup's rows have guids of their own.
    if (m_guidsInMemory) {
        if (e.guidSlot >= 0)
            rowid = m_slotRowids[size_t(e.guidSlot)];
    } else {
        Sqlite3Cursor c = m_merged->queryThrow(Sqlite3Sql("select m.ROWID from main.message as m where "
                                                          "m.guid=(select guid from src.message where ROWID=?)")
                                                   .addInt64Param(sourceRowid));
        if (c.moveNext())
            rowid = c.getInt64(0);
    }
    if (rowid == 0) {
        m_copyExisting.bind(1, sourceRowid).run();
        // A row of the backup's that is listed but cannot be read would
        // be lost from the backup: the merge ends, and nothing changes.
        if (m_merged->changes() != 1)
            throw std::runtime_error(tr("The message %1 of the sms.db in the backup %2 cannot be read, so no "
                                        "message was written into the backup.")
                                         .arg(sourceRowid)
                                         .arg(m_backupName)
                                         .toStdString());
        rowid = m_merged->lastInsertId();
        if (e.guidSlot >= 0)
            m_slotRowids[size_t(e.guidSlot)] = rowid;
    }
    const auto chats = m_chatJoins.of(sourceRowid);
    for (auto it = chats.first; it != chats.second; ++it)
        m_joinChat.bind(1, it->second).bind(2, rowid).run();
    const auto attachments = m_attachmentJoins.of(sourceRowid);
    for (auto it = attachments.first; it != attachments.second; ++it)
        m_joinAttachment.bind(1, rowid).bind(2, it->second).run();
}

void SmsDbMerge::insertChosen(const MergeEntry &e)
{
    const _MsgMessage *m = e.message;
    const qint64 chat = m_rows->chatId(m->chat);
    const qint64 sender = m_rows->chatHandleId(chat, m->sender);
    qint64 rowid = m_guidsInMemory ? m_slotRowids[size_t(e.guidSlot)] : m_merged->messageRowid(m->guid);
    if (rowid == 0) {
        const qint64 other = m_rows->chatHandleId(chat, m->other);
        rowid = m_merged->insertMessage(m, sender, other, QString());
        if (m_guidsInMemory) {
            m_slotRowids[size_t(e.guidSlot)] = rowid;
            if (!m_slotInBackup[size_t(e.guidSlot)])
                ++m_newMessages;
        }
        m_joinChat.bind(1, chat).bind(2, rowid).run();
        m_rows->messageAdded(chat, m->date);
    }
    // Written once per conversation before the commit; the sender of the
    // last group message in merge order is the one that stays.
    if (m->chat->isGroup() && m->sender)
        m_rows->addressed(chat, m->sender->id);
    for (const _MsgAttachment *a : m->attachmentIds()) {
        qint64 attachment = m_merged->attachmentRowid(a);
        if (attachment == 0)
            attachment = m_merged->insertAttachment(a);
        m_joinAttachment.bind(1, rowid).bind(2, attachment).run();
    }
}
