// SPDX-License-Identifier: GPL-3.0-or-later
#include "BackupMessagesUpdate.h"

#include <QFile>
#include <QFileInfo>

#include <future>

#include "BackupFolderUpdate.h"
#include "BackupSmsDb.h"
#include "Clock.h"
#include "Errors.h"
#include "MbdbFile.h"
#include "MbdbJournal.h"
#include "PlistNode.h"
#include "SafePath.h"
#include "_MsgMessage.h"

namespace
{

const QString kHomeDomain = QStringLiteral("HomeDomain");
const QString kMediaDomain = QStringLiteral("MediaDomain");
const QString kSmsDbPath = QStringLiteral("Library/SMS/sms.db");
const QString kCatalogue = QStringLiteral("Manifest.mbdb");
const QString kBackupInfo = QStringLiteral("Manifest.plist");
// Where the phone keeps message attachments, as a path of the media domain.
const QString kAttachmentsFolder = QStringLiteral("Library/SMS/Attachments/");

// A Manifest.plist larger than this is no backup description.
constexpr qint64 kMaxBackupInfoSize = 256LL * 1024 * 1024;

// The media-domain path under which an attachment of this device file name
// is stored in a backup: the name from its first "Library/" on. Empty when
// the name has none, or when the path would not name a file inside the
// phone's attachments folder: the backup tool writes the file wherever the
// path says, and a message's file name must not reach the phone's other
// files (its sms.db among them).
QString attachmentBackupPath(const QString &filename)
{
    const qsizetype at = filename.indexOf(QLatin1String("Library/"));
    if (at < 0)
        return QString();
    const QString path = filename.mid(at);
    if (!path.startsWith(kAttachmentsFolder) || !isSafeRelativePath(path))
        return QString();
    return path;
}

// A regular file standing at the path itself: a link is never followed, so
// that no file it points to is sent to the phone or catalogued.
bool isPlainFile(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && !info.isSymLink();
}

} // namespace

BackupMessagesUpdate::BackupMessagesUpdate(const QDir &backup)
    : m_backup(backup)
    , m_smsId(mbdbFileId(kHomeDomain, kSmsDbPath))
{}

BackupMessagesUpdate::~BackupMessagesUpdate() = default;

QString BackupMessagesUpdate::backupName() const
{
    return QDir::toNativeSeparators(m_backup.absolutePath());
}

std::runtime_error BackupMessagesUpdate::changedWhileMerging() const
{
    return std::runtime_error(tr("The backup in %1 was changed by another program while the messages were being "
                                 "merged into it. Nothing was written into the backup: load it again and repeat "
                                 "the merge.")
                                  .arg(backupName())
                                  .toStdString());
}

void BackupMessagesUpdate::readCatalogue()
{
    // An update of this backup cut short before is finished or undone
    // first, so the catalogue read here belongs to its sms.db.
    MbdbJournal::recover(m_backup);
    const QString catalogue = m_backup.absoluteFilePath(kCatalogue);
    if (!QFileInfo(catalogue).isFile())
        throw std::runtime_error(tr("can not find %1.").arg(QDir::toNativeSeparators(catalogue)).toStdString());
    // The records are those of the catalogue whose contents are
    // remembered for the check before the commit.
    for (int attempt = 0;; ++attempt) {
        m_catalogueState = readStoredFile(catalogue);
        m_records = readMbdb(catalogue);
        if (MbdbJournal::Stamp::of(catalogue) == m_catalogueState.stamp)
            break;
        if (attempt == 2)
            throw changedWhileMerging();
    }
    if (isEncrypted())
        throw std::runtime_error(tr("IDS_CANT_EXPORT_ITUNES_BACKUP_IS_ENCRYPT").toStdString());
}

bool BackupMessagesUpdate::isEncrypted() const
{
    const auto it = m_records.constFind(m_smsId);
    if (it != m_records.constEnd() && !it->encryptionKey.isNone() && it->encryptionKey.length > 0)
        return true;
    QFile info(m_backup.absoluteFilePath(kBackupInfo));
    if (!info.exists() || info.size() > kMaxBackupInfoSize || !info.open(QIODevice::ReadOnly))
        return false;
    return PlistNode::fromData(info.readAll()).dictItem(QStringLiteral("IsEncrypted")).toBool();
}

std::vector<BackupMessagesUpdate::StoredFile> BackupMessagesUpdate::stageAttachments(
    BackupFolderUpdate &update, const QList<const _MsgMessage *> &withAttachments, const std::function<bool()> &stop)
{
    std::vector<StoredFile> stored;
    for (const _MsgMessage *m : withAttachments) {
        for (const _MsgAttachment *a : m->attachmentIds()) {
            if (a->_local_path.isEmpty() || !isPlainFile(a->_local_path))
                continue;
            if (!a->filename.contains(QLatin1String("Library/")))
                continue;
            const QString path = attachmentBackupPath(a->filename);
            if (path.isEmpty()) {
                qWarning("IOS6RestoreMessagesThread skip attachment file with unsafe name %s",
                         qUtf8Printable(a->filename));
                continue;
            }
            const QString name = mbdbFileId(kMediaDomain, path);
            if (update.isStaged(name))
                continue;
            const QString target = update.targetPath(name);
            // What stands at the name is catalogued only when it is a
            // file of the backup's own; a link is replaced by the copy.
            if (isPlainFile(target))
                stored.push_back(StoredFile{target, path});
            else
                stored.push_back(StoredFile{update.stageCopy(a->_local_path, name, stop), path});
        }
    }
    return stored;
}

// Everything the backup gains is staged beside its target first; the
// commit at the end puts it all in place, in an order in which a
// reader of the folder who goes by its catalogue finds the old messages
// until the new sms.db is placed, and the new ones from then on:
// - side files the catalogue does not list go first: no reader by the
//   catalogue sees them, and the new sms.db never stands beside a log
//   of another file;
// - the attachment files, new names the old catalogue does not list;
// - the sms.db as the old backup reads (its log folded in), then its log
//   and journal emptied, each before its turn (interim contents), so
//   that the old catalogue reads the old messages throughout;
// - the new sms.db: from here the new messages, under the old
//   catalogue's record until the next step (the two are two files, and
//   no rename changes two files);
// - the catalogue, which lists no side file any more;
// - the side files, now listed nowhere.
StoredFileStates BackupMessagesUpdate::write(const BackupSmsDb &read, const QString &readCopy,
                                             const QString &mergedCopy,
                                             const QList<const _MsgMessage *> &withAttachments,
                                             const std::function<bool()> &stop)
{
    BackupFolderUpdate update(m_backup);
    // What the merge was made from: written by another program since,
    // the backup is left as that program left it.
    update.expect(kCatalogue, m_catalogueState);
    update.expect(m_smsId, read.smsState());
    for (const auto &[id, state] : read.listedSides())
        update.expect(id, state);
    for (const QString &id : read.unlistedSides())
        update.stageRemoval(id);
    // The digest of the merged copy, the longest step here, is taken on
    // a thread of its own while the files are staged: both only read
    // the copy, which nothing writes any more.
    std::future<QByteArray> smsDigest = std::async(std::launch::async, [path = mergedCopy] { return fileSha1(path); });
    const std::vector<StoredFile> stored = stageAttachments(update, withAttachments, stop);
    if (read.folded())
        update.stageInterim(readCopy, m_smsId, stop);
    update.stageCopy(mergedCopy, m_smsId, stop);

    putRecords(read, mergedCopy, smsDigest.get(), stored);
    QList<MbdbRecord> records = m_records.values();
    update.stageCatalogue(records, kCatalogue);
    for (const auto &[id, state] : read.listedSides()) {
        if (!state.stamp.isRegular())
            continue;
        if (read.appliedSides().contains(id))
            update.stageInterim(QString(), id);
        update.stageRemoval(id);
    }
    // The last point at which a cancel still leaves the backup as it was;
    // past it, the change is made and reported.
    if (stop && stop())
        throw kWorkerCancelled;
    try {
        update.commit(Clock::currentSecsSinceEpoch());
    } catch (const BackupFolderUpdate::Changed &) {
        throw changedWhileMerging();
    }
    return writtenStates(read);
}

// Digest, times and size of the new contents; a backup without a
// record for its sms.db gets a whole one, with its folders. The
// sms.db's record goes first: records of missing folders get the
// next inode numbers in the order they are put. The log and the
// journal of the old sms.db are in the merged one: their records
// go, and their files after the catalogue.
void BackupMessagesUpdate::putRecords(const BackupSmsDb &read, const QString &mergedCopy, const QByteArray &smsDigest,
                                      const std::vector<StoredFile> &stored)
{
    for (const auto &[id, state] : read.listedSides())
        m_records.remove(id);
    putMbdbRecord(m_records, mergedCopy, kHomeDomain, kSmsDbPath, smsDigest);
    for (const StoredFile &file : stored)
        putMbdbRecord(m_records, file.localFile, kMediaDomain, file.path);
}

// Read again under the lock, which is still held. The merge is made
// whatever comes of this: a file that cannot be read now counts as
// changed, so that no restore sends what nobody looked at.
StoredFileStates BackupMessagesUpdate::writtenStates(const BackupSmsDb &read) const
{
    StoredFileStates written;
    for (const QString &name : {kCatalogue, m_smsId}) {
        StoredFileState state;
        state.stamp.size = MbdbJournal::Stamp::NotRegular;
        try {
            state = readStoredFile(m_backup.absoluteFilePath(name));
        } catch (const std::exception &e) {
            qWarning("%s", e.what());
        }
        written.append({name, state});
    }
    for (const auto &[id, state] : read.listedSides())
        written.append({id, StoredFileState()});
    for (const QString &id : read.unlistedSides())
        written.append({id, StoredFileState()});
    return written;
}
