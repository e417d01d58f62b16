// SPDX-License-Identifier: GPL-3.0-or-later
#include "FakeMobileBackup2.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>

#include <cstdlib>
#include <optional>
#include <stdexcept>

#include "MuxFrames.h"
#include "PhoneConnection.h"
#include "PlistFields.h"

namespace
{

// The DeviceLink version the phone announces.
constexpr uint64_t kDeviceLinkMajor = 300;

// The codes that lead each piece of a file stream.
constexpr char kCodeSuccess = 0x00;
constexpr char kCodeLocalError = 0x06;
constexpr char kCodeFileData = 0x0c;
// Upload cuts each file into pieces of at most this many bytes, so a 100000-byte file goes as a
// 65536-byte piece and a 34464-byte piece.
constexpr uint32_t kChunk = 64 * 1024;
// Bounds on what the computer may announce.
constexpr uint32_t kMaxName = 4096;
// A piece length above this, or a name length above kMaxName, makes download() give up on the
// stream instead of allocating what the computer announced.
constexpr uint32_t kMaxPiece = 1024 * 1024;

// A backup could not be written on the computer, or one to restore is
// incomplete or does not match its catalogue.
constexpr int kBackupFailed = 105;
constexpr int kRestoreFailed = 205;

// Starts a DeviceLink message: an array whose first item is the message name, to which callers
// append the arguments. The caller owns the array.
plist_t message(const char *name)
{
    plist_t array = plist_new_array();
    plist_array_append_item(array, plist_new_string(name));
    return array;
}

// Four bytes, most significant first: be32(5) gives 00 00 00 05, the length prefix of each name
// and piece in a file stream.
QByteArray be32(uint32_t v)
{
    char bytes[4];
    qToBigEndian(v, bytes);
    return QByteArray(bytes, 4);
}

// An empty array also comes back when the file cannot be opened, so a missing file and an empty
// one look alike.
QByteArray readWhole(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A record of Manifest.mbdb, as far as a restore needs it.
struct Record
{
    QString domain;
    QString path;
    quint16 mode = 0;
    quint32 mtime = 0;
    quint64 size = 0;
    QByteArray digest;
};

// The records of a Manifest.mbdb; nothing when it breaks a bound.
std::optional<QList<Record>> readCatalogue(const QByteArray &mbdb)
{
    // A catalogue starts with the six bytes "mbdb", 5 and 0. The records follow it to the end of
    // the data, with no count.
    if (!mbdb.startsWith(QByteArray("mbdb\x05\x00", 6)))
        return std::nullopt;
    qsizetype at = 6;
    // need(n) holds when n more bytes remain after at. Every read below is checked by it first, so
    // a short or truncated catalogue gives nullopt instead of reading past the end.
    const auto need = [&](qsizetype n) { return n >= 0 && at + n <= mbdb.size(); };
    const auto u16 = [&]() {
        const quint16 v = qFromBigEndian<quint16>(mbdb.constData() + at);
        at += 2;
        return v;
    };
    // A string is a big-endian 16-bit length followed by that many bytes. The length 0xFFFF marks
    // an absent string, which the callers read as empty through value_or.
    const auto text = [&](std::optional<QByteArray> &out) {
        if (!need(2))
            return false;
        const quint16 n = u16();
        if (n == 0xFFFF) {
            out.reset();
            return true;
        }
        if (!need(n))
            return false;
        out = mbdb.mid(at, n);
        at += n;
        return true;
    };
    QList<Record> records;
    while (at < mbdb.size()) {
        std::optional<QByteArray> domain, path, target, digest, key;
        // Each record holds five strings, then a fixed block of 40 bytes, checked in one go before
        // the offsets below read from it.
        if (!text(domain) || !text(path) || !text(target) || !text(digest) || !text(key)
            || !need(2 + 8 + 4 * 5 + 8 + 2))
            return std::nullopt;
        Record r;
        r.domain = QString::fromUtf8(domain.value_or(QByteArray()));
        r.path = QString::fromUtf8(path.value_or(QByteArray()));
        r.digest = digest.value_or(QByteArray());
        // After the 2-byte mode, 16 bytes are skipped and mtime is read from the next four. at
        // then moves 12 bytes from mtime's start, past mtime and two more 4-byte fields.
        r.mode = u16();
        at += 8 + 4 * 2;
        r.mtime = qFromBigEndian<quint32>(mbdb.constData() + at);
        at += 4 * 3;
        // The 8-byte size comes next, then one skipped byte and the count of properties: 2 + 16 +
        // 12 + 9 + 1 adds up to the 40 bytes checked above.
        r.size = qFromBigEndian<quint64>(mbdb.constData() + at);
        at += 8 + 1;
        const quint8 properties = quint8(mbdb.at(at++));
        // Properties are name and value string pairs. They are only stepped over, but a broken one
        // still rejects the whole catalogue.
        for (int i = 0; i < properties; ++i) {
            std::optional<QByteArray> name, value;
            if (!text(name) || !text(value))
                return std::nullopt;
        }
        records.append(r);
    }
    return records;
}

// Reads the file-type bits of a POSIX mode: 0x81A4 (a regular file, rw-r--r--) gives true, while a
// folder's 0x41ED gives false.
bool isFile(quint16 mode)
{
    return (mode & 0xF000) == 0x8000;
}

// A catalogue path that stays inside its domain folder.
bool isSafePath(const QString &path)
{
    // "Library/SMS/sms.db" passes, while "/etc", "a/../b", "a/./b" and "a//b" (which has an empty
    // part) all fail.
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')))
        return false;
    for (const QString &part : path.split(QLatin1Char('/'))) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    }
    return true;
}

// The entries of the phone's domain folders, folders before what they hold.
QList<BackupGenerator::File> domainFiles(const QMap<QString, QString> &domains)
{
    QList<BackupGenerator::File> files;
    // QMap walks the domains in key order, and each domain gets a folder entry with an empty path
    // before its contents.
    for (auto it = domains.begin(); it != domains.end(); ++it) {
        const QDir root(it.value());
        files.append(BackupGenerator::folder(it.key(), QString()));
        QStringList entries;
        QDirIterator walk(root.absolutePath(), QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden,
                          QDirIterator::Subdirectories);
        while (walk.hasNext())
            entries.append(root.relativeFilePath(walk.next()));
        entries.sort();
        for (const QString &entry : entries) {
            const QFileInfo info(root.absoluteFilePath(entry));
            // Symbolic links are left out, whether they point at a file or at a folder.
            if (info.isSymLink())
                continue;
            BackupGenerator::File f = info.isDir() ? BackupGenerator::folder(it.key(), entry)
                                                   : BackupGenerator::file(it.key(), entry, readWhole(info.filePath()));
            // The record takes the entry's modification time in whole seconds since 1970.
            f.mtime = quint32(info.lastModified().toSecsSinceEpoch());
            files.append(f);
        }
    }
    return files;
}

QByteArray statusPlist()
{
    plist_t status = plist_new_dict();
    plist_dict_set_item(status, "BackupState", plist_new_string("new"));
    // The plist date counts seconds from 2001-01-01 UTC, so the current time is turned into
    // seconds since that moment.
    const QDateTime epoch(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    plist_dict_set_item(status, "Date", plist_new_date(int32_t(epoch.secsTo(QDateTime::currentDateTimeUtc())), 0));
    plist_dict_set_item(status, "IsFullBackup", plist_new_bool(1));
    plist_dict_set_item(status, "SnapshotState", plist_new_string("finished"));
    plist_dict_set_item(status, "UUID", plist_new_string("6A1B9E5C-2F3D-4C8B-9E7A-1D2C3B4A5F60"));
    plist_dict_set_item(status, "Version", plist_new_string("2.4"));
    char *bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(status, &bytes, &length);
    // A failed conversion leaves bytes null, which yields an empty array.
    const QByteArray out(bytes, bytes ? qsizetype(length) : 0);
    plist_to_bin_free(bytes);
    plist_free(status);
    return out;
}

} // namespace

FakeMobileBackup2::FakeMobileBackup2(PhoneConnection &connection, const Phone &phone, Step step)
    : m_connection(connection)
    , m_phone(phone)
    , m_step(std::move(step))
{}

// Takes ownership of the array: it is freed whether or not the write succeeds.
bool FakeMobileBackup2::send(plist_t array)
{
    const bool sent = MuxFrames::writeBinaryFramed(m_connection, array);
    plist_free(array);
    return sent;
}

plist_t FakeMobileBackup2::receive()
{
    // Anything that is not an array is freed and returned as null, so callers get the same answer
    // for a closed connection and for a message of the wrong shape.
    plist_t node = MuxFrames::readFramed(m_connection);
    if (node && plist_get_node_type(node) != PLIST_ARRAY) {
        plist_free(node);
        return nullptr;
    }
    return node;
}

bool FakeMobileBackup2::statusOk()
{
    plist_t answer = receive();
    bool ok = false;
    if (PlistFields::stringAt(answer, 0) == QLatin1String("DLMessageStatusResponse")) {
        plist_t code = plist_array_get_item(answer, 1);
        // The value starts at 1, so an answer without an unsigned code, or a failed receive,
        // counts as a refusal.
        uint64_t value = 1;
        if (code && plist_get_node_type(code) == PLIST_UINT)
            plist_get_uint_val(code, &value);
        ok = value == 0;
    }
    plist_free(answer);
    return ok;
}

bool FakeMobileBackup2::deviceLink(const QString &name, plist_t array, const QString &stepText)
{
    // The step function hears the name alone, or the name with stepText, such as
    // "DLMessageUploadFiles 4". When it ends the session, the message is freed unsent, because
    // send() is not there to free it.
    if (!m_step(stepText.isEmpty() ? name : name + QLatin1Char(' ') + stepText)) {
        plist_free(array);
        return false;
    }
    return send(array);
}

QString FakeMobileBackup2::fileMessage(const char *what) const
{
    // Phones below system 6 use the Files names: fileMessage("Move") gives DLMessageMoveFiles on
    // iOS 5 and DLMessageMoveItems on iOS 6.
    return QStringLiteral("DLMessage%1%2")
        .arg(QLatin1String(what), m_phone.systemMajor < 6 ? QStringLiteral("Files") : QStringLiteral("Items"));
}

bool FakeMobileBackup2::versionExchange()
{
    // The phone speaks first, with its version numbers. Only an answer naming DLVersionsOk lets it
    // announce that it is ready.
    plist_t hello = message("DLMessageVersionExchange");
    plist_array_append_item(hello, plist_new_uint(kDeviceLinkMajor));
    plist_array_append_item(hello, plist_new_uint(0));
    if (!send(hello))
        return false;
    plist_t answer = receive();
    const bool agreed = PlistFields::stringAt(answer, 0) == QLatin1String("DLMessageVersionExchange")
        && PlistFields::stringAt(answer, 1) == QLatin1String("DLVersionsOk");
    plist_free(answer);
    return agreed && send(message("DLMessageDeviceReady"));
}

bool FakeMobileBackup2::finish(int errorCode, const QString &description)
{
    // The step hears "ErrorCode 0" and the like before the closing message goes out. False from it
    // means that message is never sent.
    if (!m_step(QStringLiteral("ErrorCode %1").arg(errorCode)))
        return false;
    plist_t result = plist_new_dict();
    plist_dict_set_item(result, "ErrorCode", plist_new_uint(uint64_t(errorCode)));
    // An empty description leaves ErrorDescription out of the dictionary.
    if (!description.isEmpty())
        plist_dict_set_item(result, "ErrorDescription", plist_new_string(description.toUtf8().constData()));
    plist_dict_set_item(result, "MessageName", plist_new_string("Response"));
    plist_t array = message("DLMessageProcessMessage");
    plist_array_append_item(array, result);
    return send(array);
}

void FakeMobileBackup2::serve()
{
    if (!versionExchange())
        return;
    for (;;) {
        plist_t request = receive();
        if (!request)
            return;
        const QString kind = PlistFields::stringAt(request, 0);
        // The name and the identifiers are copied out before the request is freed.
        plist_t body = plist_get_node_type(request) == PLIST_ARRAY ? plist_array_get_item(request, 1) : nullptr;
        const QString name = PlistFields::string(body, "MessageName");
        const QString target = PlistFields::string(body, "TargetIdentifier");
        const QString source = PlistFields::string(body, "SourceIdentifier");
        plist_free(request);
        if (kind == QLatin1String("DLMessageDisconnect"))
            return;
        // Any other kind of message, or the step function ending the session, stops serving at
        // once without an answer.
        if (kind != QLatin1String("DLMessageProcessMessage") || !m_step(name))
            return;
        if (name == QLatin1String("Hello")) {
            plist_t response = plist_new_dict();
            plist_dict_set_item(response, "ErrorCode", plist_new_uint(0));
            plist_dict_set_item(response, "MessageName", plist_new_string("Response"));
            // The phone announces protocol 2.0 below system 6 and 2.1 from system 6 on.
            plist_dict_set_item(response, "ProtocolVersion", plist_new_real(m_phone.systemMajor < 6 ? 2.0 : 2.1));
            plist_t array = message("DLMessageProcessMessage");
            plist_array_append_item(array, response);
            if (!send(array))
                return;
        } else if (name == QLatin1String("Backup")) {
            // Without a TargetIdentifier, the backup goes under the phone's own udid. backup() and
            // restore() send their own closing message, and the loop then waits for the next
            // request.
            backup(target.isEmpty() ? m_phone.udid : target);
        } else if (name == QLatin1String("Restore")) {
            // A restore reads from SourceIdentifier, else from TargetIdentifier, else from the
            // udid.
            restore(source.isEmpty() ? (target.isEmpty() ? m_phone.udid : target) : source);
        } else if (!finish(1, QStringLiteral("%1 is not supported").arg(name))) {
            return;
        }
    }
}

bool FakeMobileBackup2::upload(const QString &target, const QString &folder, const QStringList &names)
{
    // The announced total is the sum of the files' sizes, sent as the third argument of
    // DLMessageUploadFiles.
    qint64 total = 0;
    for (const QString &n : names)
        total += QFileInfo(QDir(folder).filePath(n)).size();
    plist_t request = message("DLMessageUploadFiles");
    plist_array_append_item(request, plist_new_dict());
    plist_array_append_item(request, plist_new_real(10.0));
    plist_array_append_item(request, plist_new_uint(uint64_t(total)));
    if (!deviceLink(QStringLiteral("DLMessageUploadFiles"), request, QString::number(names.size())))
        return false;
    for (const QString &n : names) {
        const QByteArray onPhone = n.toUtf8();
        const QByteArray onComputer = (target + QStringLiteral("/Snapshot/") + n).toUtf8();
        // Each file goes as its name's length and name, then the length and path of its place on
        // the computer under TARGET/Snapshot. Both lengths are big-endian, and neither string has
        // a terminator.
        QByteArray stream = be32(uint32_t(onPhone.size())) + onPhone + be32(uint32_t(onComputer.size())) + onComputer;
        const QByteArray content = readWhole(QDir(folder).filePath(n));
        for (qsizetype at = 0; at < content.size(); at += kChunk) {
            const QByteArray piece = content.mid(at, kChunk);
            // A piece's length counts its code byte, so a 65536-byte piece is led by be32(65537)
            // and 0x0c.
            stream += be32(uint32_t(piece.size() + 1)) + kCodeFileData + piece;
        }
        // be32(1) and the success code close the file. An empty file has no data piece, only this.
        stream += be32(1) + kCodeSuccess;
        if (!m_connection.writeAll(stream.constData(), size_t(stream.size())))
            return false;
    }
    // Four zero bytes, where the next name length would be, end the upload, and the computer then
    // answers with a status.
    const QByteArray end = be32(0);
    return m_connection.writeAll(end.constData(), size_t(end.size())) && statusOk();
}

void FakeMobileBackup2::backup(const QString &target)
{
    // The temporary folder, with everything written into it, is removed when backup() returns,
    // after its files have gone up.
    QTemporaryDir made;
    if (!made.isValid()) {
        finish(kBackupFailed, QStringLiteral("no room for the backup"));
        return;
    }
    // The options come from the phone's description, with its udid, the current time and binary
    // plists set here.
    BackupGenerator::Options options = m_phone.manifest;
    options.uniqueId = m_phone.udid;
    options.date = QDateTime::currentDateTimeUtc();
    options.binaryPlist = true;
    BackupGenerator::Result written;
    try {
        // If the generator throws, the backup ends with kBackupFailed and the exception's text.
        written = BackupGenerator::write(made.path(), domainFiles(m_phone.domains), options);
    } catch (const std::exception &e) {
        finish(kBackupFailed, QString::fromUtf8(e.what()));
        return;
    }
    QFile status(made.filePath(QStringLiteral("Status.plist")));
    if (!status.open(QIODevice::WriteOnly) || status.write(statusPlist()) < 0) {
        finish(kBackupFailed, QStringLiteral("no room for the backup"));
        return;
    }
    status.close();
    // Each stored name is sent once, and only if it is a regular file in the temporary folder. The
    // three catalogue files are appended after them by name.
    QStringList names = written.fileIds;
    names.removeDuplicates();
    QStringList stored;
    for (const QString &n : names) {
        if (QFileInfo(made.filePath(n)).isFile())
            stored.append(n);
    }
    stored << QStringLiteral("Manifest.plist") << QStringLiteral("Manifest.mbdb") << QStringLiteral("Status.plist");

    const QString snapshot = target + QStringLiteral("/Snapshot");
    plist_t mkdir = message("DLMessageCreateDirectory");
    plist_array_append_item(mkdir, plist_new_string(snapshot.toUtf8().constData()));
    // The steps run in order: make Snapshot, upload into it, move each file out of it into TARGET,
    // then remove it. Each step waits for the computer's status before the next. When the step
    // function refuses a message, the backup ends without a closing message.
    if (!deviceLink(QStringLiteral("DLMessageCreateDirectory"), mkdir, QString()))
        return;
    if (!statusOk()) {
        finish(kBackupFailed, QStringLiteral("the computer could not make %1").arg(snapshot));
        return;
    }
    if (!upload(target, made.path(), stored)) {
        finish(kBackupFailed, QStringLiteral("the computer could not take the backup's files"));
        return;
    }
    plist_t moves = plist_new_dict();
    // The move map keys each Snapshot path to its place in TARGET, for example
    // TARGET/Snapshot/Status.plist to TARGET/Status.plist.
    for (const QString &n : stored)
        plist_dict_set_item(moves, (snapshot + QLatin1Char('/') + n).toUtf8().constData(),
                            plist_new_string((target + QLatin1Char('/') + n).toUtf8().constData()));
    const QString move = fileMessage("Move");
    plist_t moveMessage = message(move.toUtf8().constData());
    plist_array_append_item(moveMessage, moves);
    plist_array_append_item(moveMessage, plist_new_dict());
    plist_array_append_item(moveMessage, plist_new_real(90.0));
    if (!deviceLink(move, moveMessage, QString::number(stored.size())))
        return;
    if (!statusOk()) {
        finish(kBackupFailed, QStringLiteral("the computer could not move the backup's files"));
        return;
    }
    const QString remove = fileMessage("Remove");
    plist_t removes = plist_new_array();
    plist_array_append_item(removes, plist_new_string(snapshot.toUtf8().constData()));
    plist_t removeMessage = message(remove.toUtf8().constData());
    plist_array_append_item(removeMessage, removes);
    plist_array_append_item(removeMessage, plist_new_dict());
    plist_array_append_item(removeMessage, plist_new_real(100.0));
    if (!deviceLink(remove, removeMessage, QStringLiteral("1")))
        return;
    if (!statusOk()) {
        finish(kBackupFailed, QStringLiteral("the computer could not remove %1").arg(snapshot));
        return;
    }
    // Error code 0 tells the computer that the whole backup succeeded.
    finish(0, QString());
}

bool FakeMobileBackup2::download(const QStringList &paths, QMap<QString, QByteArray> &files)
{
    plist_t list = plist_new_array();
    for (const QString &p : paths)
        plist_array_append_item(list, plist_new_string(p.toUtf8().constData()));
    plist_t request = message("DLMessageDownloadFiles");
    plist_array_append_item(request, list);
    plist_array_append_item(request, plist_new_dict());
    plist_array_append_item(request, plist_new_real(50.0));
    if (!deviceLink(QStringLiteral("DLMessageDownloadFiles"), request, QString::number(paths.size())))
        return false;
    // The computer sends each file it has as its name, data pieces and a
    // success code, or the name and an error; four zero bytes end it all.
    for (;;) {
        char length[4];
        // A short read at any point of the stream ends the download with false.
        if (!m_connection.readExactly(length, 4))
            return false;
        const uint32_t nameLength = qFromBigEndian<quint32>(length);
        // A zero name length is the end marker of the whole stream.
        if (nameLength == 0)
            break;
        if (nameLength > kMaxName)
            return false;
        QByteArray name(qsizetype(nameLength), '\0');
        if (!m_connection.readExactly(name.data(), nameLength))
            return false;
        QByteArray content;
        for (;;) {
            char head[5];
            if (!m_connection.readExactly(head, 5))
                return false;
            const uint32_t pieceLength = qFromBigEndian<quint32>(head);
            // The length counts the code byte, so 0 cannot occur, and 1 means a code with no data.
            if (pieceLength == 0 || pieceLength > kMaxPiece)
                return false;
            QByteArray piece(qsizetype(pieceLength - 1), '\0');
            if (!piece.isEmpty() && !m_connection.readExactly(piece.data(), size_t(piece.size())))
                return false;
            // Data pieces are appended until a code other than 0x0c closes the file. Success keeps
            // the file under its name, a local error drops it, and any other code breaks off the
            // stream.
            if (head[4] == kCodeFileData) {
                content += piece;
                continue;
            }
            if (head[4] == kCodeSuccess)
                files.insert(QString::fromUtf8(name), content);
            else if (head[4] != kCodeLocalError)
                return false;
            break;
        }
    }
    // A computer that could not send a file says so here too.
    return statusOk() && files.size() == paths.size();
}

void FakeMobileBackup2::restore(const QString &source)
{
    // A phone set to refuse restores answers at once with its configured code and text, before
    // asking for anything.
    if (m_phone.restoreRefusal != 0) {
        finish(m_phone.restoreRefusal, m_phone.refusalText);
        return;
    }
    const QString manifestPlist = source + QStringLiteral("/Manifest.plist");
    const QString manifestMbdb = source + QStringLiteral("/Manifest.mbdb");
    QMap<QString, QByteArray> manifests;
    if (!download({manifestPlist, manifestMbdb}, manifests)) {
        finish(kRestoreFailed, QStringLiteral("the backup's catalogue could not be had"));
        return;
    }
    // The catalogue must parse to its end, and one bad record rejects the whole restore.
    const std::optional<QList<Record>> records = readCatalogue(manifests.value(manifestMbdb));
    if (!records) {
        finish(kRestoreFailed, QStringLiteral("the backup's catalogue is damaged"));
        return;
    }
    QStringList wanted;
    for (const Record &r : *records) {
        // Only records whose mode marks a regular file are fetched, under their stored names in
        // SOURCE.
        if (isFile(r.mode))
            wanted.append(source + QLatin1Char('/') + BackupGenerator::storedName(r.domain, r.path));
    }
    QMap<QString, QByteArray> stored;
    // A catalogue without files skips the second download altogether.
    if (!wanted.isEmpty() && !download(wanted, stored)) {
        finish(kRestoreFailed, QStringLiteral("the backup's files could not be had"));
        return;
    }
    // Nothing is written before every file is here and matches its record
    // (a folder of an empty path is its domain's own).
    for (const Record &r : *records) {
        const bool held = m_phone.domains.contains(r.domain);
        if (!isFile(r.mode)) {
            // A folder of a held domain needs a safe path unless its path is empty, which stands
            // for the domain's own folder. Folders of other domains are not checked.
            if (held && !r.path.isEmpty() && !isSafePath(r.path)) {
                finish(kRestoreFailed, QStringLiteral("%1 leaves its domain").arg(r.path));
                return;
            }
            continue;
        }
        const QByteArray content =
            stored.value(source + QLatin1Char('/') + BackupGenerator::storedName(r.domain, r.path));
        // The size must match exactly, and the SHA-1 is compared only when the record carries a
        // digest. Files of domains the phone does not hold are still checked here, though they are
        // never written.
        if (quint64(content.size()) != r.size
            || (!r.digest.isEmpty() && QCryptographicHash::hash(content, QCryptographicHash::Sha1) != r.digest)) {
            finish(kRestoreFailed, QStringLiteral("%1 does not match its record").arg(r.path));
            return;
        }
        if (held && !isSafePath(r.path)) {
            finish(kRestoreFailed, QStringLiteral("%1 leaves its domain").arg(r.path));
            return;
        }
    }
    int restored = 0;
    for (const Record &r : *records) {
        // Only held domains are written, and an empty path stands for the domain folder itself,
        // which already exists.
        if (!m_phone.domains.contains(r.domain) || r.path.isEmpty())
            continue;
        const QString local = QDir(m_phone.domains.value(r.domain)).absoluteFilePath(r.path);
        if (!isFile(r.mode)) {
            QDir().mkpath(local);
            continue;
        }
        // The parent folder is made first, so a file is written even when no folder record made
        // its folder.
        QDir().mkpath(QFileInfo(local).absolutePath());
        QFile out(local);
        const QByteArray content =
            stored.value(source + QLatin1Char('/') + BackupGenerator::storedName(r.domain, r.path));
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(content) != content.size()) {
            finish(kRestoreFailed, QStringLiteral("%1 could not be written").arg(r.path));
            return;
        }
        // The file keeps the time its record gives, as a phone restores it.
        out.setFileTime(QDateTime::fromSecsSinceEpoch(r.mtime, Qt::UTC), QFileDevice::FileModificationTime);
        // Only written files are counted, not folders.
        ++restored;
    }
    // The step hears, for example, "restored 3 files". False from it ends the session without the
    // closing ErrorCode 0.
    if (m_step(QStringLiteral("restored %1 files").arg(restored)))
        finish(0, QString());
}
