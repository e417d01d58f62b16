// SPDX-License-Identifier: GPL-3.0-or-later
#include "FakeUsbmuxd.h"

#include "CpioArchive.h"
#include "FakeAfc.h"
#include "FakeMobileBackup2.h"
#include "MuxFrames.h"
#include "PairingRecord.h"
#include "PhoneConnection.h"
#include "PlistFields.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{

// The lockdown port as serve() compares it, after swapping the bytes of the Connect request's
// PortNumber. Connecting to it needs the phone's lockdownOpen, while every other port must be one
// that StartService handed out.
constexpr int kLockdownPort = 62078;
// usbmux result numbers.
constexpr int kResultOk = 0;
// Numbers sent in a Result message's Number field: 1 for an unknown mux message or a
// SavePairRecord without data, 2 for a device or pair record id with no attached phone or no
// record, and 3 for a port the phone does not accept.
constexpr int kResultBadCommand = 1;
constexpr int kResultBadDevice = 2;
constexpr int kResultRefused = 3;

// The BUID answered to ReadBUID and also written into every pairing record start() makes, so both
// carry the same value.
const char kBuid[] = "5F8A3C21-7B4D-4E6A-9C1F-2D3B4A5C6D7E";

// Turns scenario JSON into a plist node the caller owns. Whole numbers become unsigned integers
// and fractional ones reals, so 3.0 gives uint 3 and 2.5 gives real 2.5. An object whose only key
// is "$data" becomes data decoded from its Base64 text. Null and undefined fall to an empty
// string.
plist_t plistOfJson(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return plist_new_bool(value.toBool() ? 1 : 0);
    case QJsonValue::Double: {
        const double d = value.toDouble();
        // A double equals its own integer truncation only when it has no fraction, which is what
        // picks the integer node.
        if (d == double(qint64(d)))
            return plist_new_uint(uint64_t(qint64(d)));
        return plist_new_real(d);
    }
    case QJsonValue::String:
        return plist_new_string(value.toString().toUtf8().constData());
    case QJsonValue::Array: {
        plist_t array = plist_new_array();
        // Each child node is handed to the array or dict, which then owns it, so nothing here
        // frees it.
        for (const QJsonValue item : value.toArray())
            plist_array_append_item(array, plistOfJson(item));
        return array;
    }
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        // Only a one-key object is read as data, so a dictionary that merely holds "$data" among
        // other keys stays a dictionary.
        if (object.size() == 1 && object.contains(QLatin1String("$data"))) {
            const QByteArray bytes = QByteArray::fromBase64(object.value(QLatin1String("$data")).toString().toLatin1());
            return plist_new_data(bytes.constData(), uint64_t(bytes.size()));
        }
        plist_t dict = plist_new_dict();
        for (auto it = object.begin(); it != object.end(); ++it)
            plist_dict_set_item(dict, it.key().toUtf8().constData(), plistOfJson(it.value()));
        return dict;
    }
    default:
        return plist_new_string("");
    }
}

// The inverse of plistOfJson for what a computer writes: texts, numbers,
// truth values, data, lists and dictionaries; undefined for anything else.
QJsonValue jsonOfPlist(plist_t node)
{
    // Each supported node type maps to one JSON kind. Anything else, a date for instance, gives
    // undefined, which lockdownAnswer turns into an InvalidValue refusal.
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return b != 0;
    }
    case PLIST_UINT: {
        uint64_t n = 0;
        plist_get_uint_val(node, &n);
        // Unsigned integers come back as JSON doubles, the only number type a QJsonValue holds
        // here.
        return double(n);
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return d;
    }
    case PLIST_STRING: {
        char *text = nullptr;
        plist_get_string_val(node, &text);
        const QString value = QString::fromUtf8(text);
        // libplist hands out a copy of the text, which is freed once it has been copied into the
        // QString.
        std::free(text);
        return value;
    }
    case PLIST_DATA: {
        char *bytes = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &bytes, &length);
        const QByteArray data(bytes, qsizetype(length));
        std::free(bytes);
        // Data comes back in the same one-key "$data" shape that plistOfJson reads, so a value
        // stored by SetValue and read back by GetValue keeps its type.
        return QJsonObject{{QStringLiteral("$data"), QString::fromLatin1(data.toBase64())}};
    }
    case PLIST_ARRAY: {
        QJsonArray array;
        for (uint32_t i = 0; i < plist_array_get_size(node); ++i) {
            const QJsonValue item = jsonOfPlist(plist_array_get_item(node, i));
            // One undefined element makes the whole array undefined, so an unsupported node
            // anywhere refuses the entire value.
            if (item.isUndefined())
                return QJsonValue(QJsonValue::Undefined);
            array.append(item);
        }
        return array;
    }
    case PLIST_DICT: {
        QJsonObject object;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        char *key = nullptr;
        plist_t item = nullptr;
        // whole records whether every value converted. The loop still walks all keys so that each
        // key string gets freed.
        bool whole = true;
        // The iterator yields a null key after the last item, which ends the loop. Each key is a
        // fresh copy, freed right after use, and the iterator itself is freed after the loop.
        for (plist_dict_next_item(node, it, &key, &item); key; plist_dict_next_item(node, it, &key, &item)) {
            const QJsonValue value = jsonOfPlist(item);
            whole = whole && !value.isUndefined();
            object.insert(QString::fromUtf8(key), value);
            std::free(key);
            key = nullptr;
        }
        std::free(it);
        return whole ? QJsonValue(object) : QJsonValue(QJsonValue::Undefined);
    }
    default:
        return QJsonValue(QJsonValue::Undefined);
    }
}

// A mux Result message carrying one of the result numbers; the caller frees it after writing it.
plist_t result(int number)
{
    plist_t answer = plist_new_dict();
    plist_dict_set_item(answer, "MessageType", plist_new_string("Result"));
    plist_dict_set_item(answer, "Number", plist_new_uint(uint64_t(number)));
    return answer;
}

// Returns null for empty bytes without calling the parser. Otherwise it returns whatever node
// plist_from_memory sets, or null if it sets none. The caller frees a non-null node.
plist_t parsePlist(const QByteArray &bytes)
{
    plist_t node = nullptr;
    if (!bytes.isEmpty())
        plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &node);
    return node;
}

// A folder as file_relay sends what it holds: gzip'd "newc" cpio, each
// entry "./relative/path", folders before what they hold.
QByteArray relayArchive(const QString &folder)
{
    const QDir root(folder);
    QStringList names;
    // Hidden entries are included, and the walk descends into every subfolder.
    QDirIterator walk(root.absolutePath(), QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden,
                      QDirIterator::Subdirectories);
    while (walk.hasNext())
        names.append(root.relativeFilePath(walk.next()));
    // Sorting puts "a" before "a/b", which is how folders come before what they hold.
    names.sort();
    QList<CpioArchive::Entry> entries;
    for (const QString &name : names) {
        const QFileInfo info(root.absoluteFilePath(name));
        const QByteArray entry = "./" + name.toUtf8();
        // isDir follows a link, so a link to a folder is written as a folder; links to anything
        // else are left out.
        if (info.isDir()) {
            entries.append(CpioArchive::folder(entry));
        } else if (!info.isSymLink()) {
            QFile f(info.filePath());
            // A file that cannot be opened is still listed, with no content.
            entries.append(CpioArchive::file(entry, f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray()));
        }
    }
    return CpioArchive::write(entries, true);
}

// The system's major version from ProductVersion ("5.1.1" is 5); 0 when
// the phone gives none.
int systemMajor(const QJsonObject &values)
{
    // Global values live under the empty domain key, the one lockdown's GetValue reads when no
    // Domain is given.
    const QJsonObject global = values.value(QLatin1String("")).toObject();
    // section keeps the text before the first dot, so "10.3" gives 10, and a missing or empty
    // version converts to 0.
    return global.value(QLatin1String("ProductVersion")).toString().section(QLatin1Char('.'), 0, 0).toInt();
}

// Fills in the address of a Unix socket; false when the path does not fit.
bool unixAddress(const QString &path, sockaddr_un &address)
{
    const QByteArray name = QFile::encodeName(path);
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    // sun_path must keep room for a terminating zero byte, which the zeroed address already
    // supplies. A path whose byte length equals the field size is therefore refused.
    if (size_t(name.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    return true;
}

// Joins a service connection to whoever listens at a Unix socket path (a
// test playing the phone's side of the service) and carries the bytes both
// ways until either side closes or the fake stops. Nobody listening ends
// the connection at once, as a phone's service that dies at its start.
void relayToPeer(PhoneConnection &connection, const QString &path)
{
    sockaddr_un address{};
    if (!unixAddress(path, address))
        return;
    // The peer socket is closed at the end on every path past here. The connection's own fd
    // belongs to serve() and stop().
    const int peer = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (peer < 0)
        return;
    // When the connect fails, the peer is closed and the function returns. serve() then shuts the
    // connection down, so the client sees the service end at once.
    if (connect(peer, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0) {
        const int ends[2] = {connection.fd(), peer};
        char buffer[65536];
        for (bool open = true; open;) {
            // Watching the stop pipe as well lets stop() end the relay even while both ends are
            // idle.
            pollfd fds[3] = {{ends[0], POLLIN, 0}, {ends[1], POLLIN, 0}, {connection.stopFd(), POLLIN, 0}};
            const int r = poll(fds, 3, -1);
            if (r < 0 && errno == EINTR)
                continue;
            // Any readiness on the stop pipe, including an error or hang-up flag, ends the relay.
            if (r < 0 || fds[2].revents != 0)
                break;
            for (int i = 0; i < 2 && open; ++i) {
                if (fds[i].revents == 0)
                    continue;
                const ssize_t n = recv(ends[i], buffer, sizeof buffer, 0);
                // The relay ends in both directions when recv returns 0 because the other side
                // closed, when recv fails, or when a write to the opposite end fails. If both ends
                // are ready in one poll, the first end's data is passed on before the second end
                // is read.
                open = n > 0 && MuxFrames::writeAll(ends[1 - i], connection.stopFd(), buffer, size_t(n));
            }
        }
    }
    close(peer);
}

} // namespace

// The phone is shared by every connection thread that serves it. serve, lockdownAnswer and note
// touch its fields only while holding m_mutex.
struct FakeUsbmuxd::Phone
{
    // The certificates of a pairing the phone accepted.
    struct Trust
    {
        QByteArray device;
        QByteArray host;
        QByteArray root;
    };

    // Trusts the computer of a pairing record (or of a pairing request's).
    void trust(const QString &hostId, plist_t record)
    {
        // insert replaces an earlier entry with the same HostID, so re-pairing a computer keeps
        // only its latest certificates.
        trusted.insert(hostId,
                       Trust{PlistFields::data(record, "DeviceCertificate"),
                             PlistFields::data(record, "HostCertificate"),
                             PlistFields::data(record, "RootCertificate")});
    }

    QString udid;
    int deviceId = 0;
    bool attached = true;
    QByteArray pairRecord;         // the daemon's; empty when not paired
    QHash<QString, Trust> trusted; // the computers the phone paired with, by HostID
    bool lockdownOpen = true;      // the daemon connects clients to its lockdown port
    // pairAnswer defaults to "accept". lockdownAnswer refuses Pair when it is "pending", "denied"
    // or "passcode".
    QString pairAnswer;
    // Any sessionAnswer other than "accept" refuses every StartSession.
    QString sessionAnswer;
    // Lockdown values by domain, with "" for the global domain. SetValue writes into this map, so
    // later GetValue calls see the change.
    QJsonObject values;
    // Scenario service settings by service name, with paths already made absolute by start().
    QJsonObject services;
    QJsonObject refusals; // lockdown requests answered with an error, by type
    // leaveAt is a journal-line ending at which the phone is unplugged, and hangAt one after which
    // the connection stops answering. Each is cleared when hit, so each fires once.
    QString leaveAt;
    QString hangAt;
    // A port is taken out when a client connects to it, so each StartService answer admits exactly
    // one connection.
    QHash<int, QString> ports; // started services by port
    // Taken from ProductVersion at start. A value from 1 to 5 selects the iOS 5 TLS settings in
    // serveLockdown.
    int systemMajor = 0;
    // The folder that AFC serves for this phone, kept under the fake's folder by device id.
    QString media;
    FakeAfc::Locks afcLocks;
};

// One client socket of the fake daemon. It is shared through shared_ptr between its serve thread,
// stop() and notifyListeners.
struct FakeUsbmuxd::Connection
{
    // Only stop() closes this fd; serve and detach merely shut it down. That way the number cannot
    // be reused by another socket while listeners might still write to it.
    int fd = -1;
    // Serializes writes on fd, because notifyListeners writes Attached and Detached messages from
    // other threads while serve writes its answers.
    std::mutex writing;
    // Set on a Listen request and read by notifyListeners, both under m_mutex.
    bool listening = false;
    Phone *phone = nullptr; // the phone whose port it was connected to
};

// Only records the scenario path; nothing is read until start().
FakeUsbmuxd::FakeUsbmuxd(const QString &scenarioPath)
    : m_scenarioPath(scenarioPath)
{}

FakeUsbmuxd::~FakeUsbmuxd()
{
    // stop() checks each fd and the acceptor thread before using them, so destroying a fake that
    // never started or was already stopped goes through the same path.
    stop();
}

QByteArray FakeUsbmuxd::devicePublicKey()
{
    // The public key the fake phones report as DevicePublicKey, supplied by PairingRecord.
    return PairingRecord::devicePublicKey();
}

QString FakeUsbmuxd::socketPath() const
{
    // The daemon's socket lies in the fake's own folder, the same folder that holds the media
    // folders.
    return m_dir.filePath(QStringLiteral("usbmuxd"));
}

// Gives an empty string for a udid that no phone has.
QString FakeUsbmuxd::mediaFolder(const QString &udid) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto &p : m_phones) {
        if (p->udid == udid)
            return p->media;
    }
    return QString();
}

// Reads the scenario and builds one Phone per entry of "devices". It then opens the listening
// socket, points USBMUXD_SOCKET_ADDRESS at it and starts the accept thread; on failure, error
// receives a sentence. A file that is not a JSON object gives no phones rather than an error.
bool FakeUsbmuxd::start(QString *error)
{
    // failed stores the reason when the caller asked for one and returns false.
    const auto failed = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    QFile file(m_scenarioPath);
    if (!file.open(QIODevice::ReadOnly))
        return failed(QStringLiteral("cannot read %1").arg(m_scenarioPath));
    const QJsonObject scenario = QJsonDocument::fromJson(file.readAll()).object();
    const QDir base = QFileInfo(m_scenarioPath).absoluteDir();
    if (!m_dir.isValid())
        return failed(QStringLiteral("no folder for the socket"));
    // Device ids count from 1 in scenario order, so the third device gets id 3.
    int id = 1;
    for (const QJsonValue v : scenario.value(QLatin1String("devices")).toArray()) {
        const QJsonObject d = v.toObject();
        auto phone = std::make_unique<Phone>();
        phone->udid = d.value(QLatin1String("udid")).toString();
        phone->deviceId = id++;
        phone->attached = d.value(QLatin1String("attached")).toBool(true);
        // A phone is paired by default. It then gets a fresh HostID on each start, a pairing
        // record the daemon hands out, and a trust entry for that same HostID, so StartSession
        // with the record's HostID is accepted.
        if (d.value(QLatin1String("paired")).toBool(true)) {
            const QString hostId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
            phone->pairRecord = PairingRecord::make(hostId, QLatin1String(kBuid));
            plist_t record = parsePlist(phone->pairRecord);
            phone->trust(hostId, record);
            plist_free(record);
        }
        // Only the word "refuse" closes lockdown; any other value, or none, keeps it open.
        phone->lockdownOpen = d.value(QLatin1String("lockdown")).toString() != QLatin1String("refuse");
        phone->pairAnswer = d.value(QLatin1String("pair")).toString(QStringLiteral("accept"));
        phone->sessionAnswer = d.value(QLatin1String("session")).toString(QStringLiteral("accept"));
        phone->values = d.value(QLatin1String("values")).toObject();
        phone->refusals = d.value(QLatin1String("refuse")).toObject();
        phone->leaveAt = d.value(QLatin1String("leave_at")).toString();
        phone->hangAt = d.value(QLatin1String("hang_at")).toString();
        phone->systemMajor = systemMajor(phone->values);
        // Archive files and domain folders are named from the scenario's
        // folder.
        QJsonObject services = d.value(QLatin1String("services")).toObject();
        for (auto it = services.begin(); it != services.end(); ++it) {
            QJsonObject service = it.value().toObject();
            // Relative paths under "sources" (file_relay) and "domains" (mobilebackup2) become
            // absolute against the scenario's folder. For example, "phones/a" next to /x/s.json
            // gives /x/phones/a.
            for (const char *key : {"sources", "domains"}) {
                QJsonObject named = service.value(QLatin1String(key)).toObject();
                for (auto s = named.begin(); s != named.end(); ++s)
                    s.value() = base.absoluteFilePath(s.value().toString());
                // Only a non-empty map is written back, so services without such a key stay
                // unchanged.
                if (!named.isEmpty())
                    service.insert(QLatin1String(key), named);
            }
            // A "peer" socket path is made absolute the same way.
            if (service.contains(QLatin1String("peer")))
                service.insert(QLatin1String("peer"),
                               base.absoluteFilePath(service.value(QLatin1String("peer")).toString()));
            it.value() = service;
        }
        phone->services = services;
        // Media folders are named by device id, "media/1", "media/2" and so on, so two phones with
        // the same udid still get separate folders.
        phone->media = m_dir.filePath(QStringLiteral("media/%1").arg(phone->deviceId));
        if (!QDir().mkpath(phone->media))
            return failed(QStringLiteral("no media folder for %1").arg(phone->udid));
        m_phones.push_back(std::move(phone));
    }
    sockaddr_un address{};
    // The address is checked before the stop pipe and the socket exist, so a path that is too long
    // fails with nothing opened.
    if (!unixAddress(socketPath(), address))
        return failed(QStringLiteral("socket path too long: %1").arg(socketPath()));
    if (pipe2(m_stopPipe, O_CLOEXEC) != 0)
        return failed(QString::fromLocal8Bit(std::strerror(errno)));
    m_listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The first call to fail among socket, bind and listen leaves its errno in the message.
    if (m_listenFd < 0 || bind(m_listenFd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
        || listen(m_listenFd, 16) != 0)
        return failed(QString::fromLocal8Bit(std::strerror(errno)));
    // Clients that read USBMUXD_SOCKET_ADDRESS reach this fake instead of the system daemon. It is
    // set in this process's environment only once the socket listens.
    qputenv("USBMUXD_SOCKET_ADDRESS", "UNIX:" + QFile::encodeName(socketPath()));
    m_started = true;
    // The accept thread starts last, once the socket and the stop pipe it polls both exist.
    m_acceptor = std::thread(&FakeUsbmuxd::acceptLoop, this);
    return true;
}

void FakeUsbmuxd::stop()
{
    // One byte in the stop pipe makes its read end readable. The polls here that watch
    // m_stopPipe[0] wake on it, so the accept loop and the connection threads return.
    if (m_stopPipe[1] >= 0) {
        const char byte = 1;
        ssize_t ignored = write(m_stopPipe[1], &byte, 1);
        (void)ignored;
    }
    // The acceptor is joined first so that no thread is added to m_threads after they have been
    // taken.
    if (m_acceptor.joinable())
        m_acceptor.join();
    // Threads are swapped out under the lock and joined outside it. Serving threads take m_mutex
    // themselves, so joining them while holding it would wait forever.
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        threads.swap(m_threads);
    }
    for (std::thread &t : threads)
        t.join();
    // Connection fds are closed only now, after every thread using them has ended.
    for (const auto &c : m_connections) {
        if (c->fd >= 0)
            close(c->fd);
        c->fd = -1;
    }
    m_connections.clear();
    if (m_listenFd >= 0)
        close(m_listenFd);
    m_listenFd = -1;
    // The pipe closes last, after everything that polls it has returned.
    for (int &fd : m_stopPipe) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    m_started = false;
}

// Each accepted client gets a Connection and its own serve thread, both recorded under m_mutex so
// that stop() can join and close them.
void FakeUsbmuxd::acceptLoop()
{
    for (;;) {
        pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
        const int r = poll(fds, 2, -1);
        if (r < 0 && errno == EINTR)
            continue;
        // A readable stop pipe ends the loop even when a client is also waiting.
        if (r <= 0 || (fds[1].revents & POLLIN))
            return;
        const int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        // A failed accept is skipped, and the loop polls again.
        if (fd < 0)
            continue;
        auto connection = std::make_shared<Connection>();
        connection->fd = fd;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_connections.push_back(connection);
        m_threads.emplace_back(&FakeUsbmuxd::serve, this, connection);
    }
}

void FakeUsbmuxd::log(const QString &line)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_journal.append(line);
}

QStringList FakeUsbmuxd::journal() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_journal;
}

// Returns false both for an unknown udid and for a phone whose record was deleted or never made.
bool FakeUsbmuxd::holdsPairRecord(const QString &udid) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto &p : m_phones) {
        if (p->udid == udid)
            return !p->pairRecord.isEmpty();
    }
    return false;
}

// Callers hold m_mutex. m_phones is only appended to, in start(), so a returned pointer stays
// valid while the fake exists.
FakeUsbmuxd::Phone *FakeUsbmuxd::phoneById(int deviceId)
{
    for (const auto &p : m_phones) {
        if (p->deviceId == deviceId)
            return p.get();
    }
    return nullptr;
}

// Returns the first phone with this udid.
FakeUsbmuxd::Phone *FakeUsbmuxd::phoneByUdid(const QString &udid)
{
    for (const auto &p : m_phones) {
        if (p->udid == udid)
            return p.get();
    }
    return nullptr;
}

namespace
{

// An Attached mux message for a phone, used both as a ListDevices entry and as a notice to
// listeners. DeviceID appears in the message and in its properties, and the udid is given as
// SerialNumber; the other properties are fixed values.
plist_t attachedMessage(const QString &udid, int deviceId)
{
    plist_t properties = plist_new_dict();
    plist_dict_set_item(properties, "ConnectionSpeed", plist_new_uint(480000000));
    plist_dict_set_item(properties, "ConnectionType", plist_new_string("USB"));
    plist_dict_set_item(properties, "DeviceID", plist_new_uint(uint64_t(deviceId)));
    plist_dict_set_item(properties, "LocationID", plist_new_uint(0x14100000));
    plist_dict_set_item(properties, "ProductID", plist_new_uint(0x12a8));
    plist_dict_set_item(properties, "SerialNumber", plist_new_string(udid.toUtf8().constData()));
    plist_t message = plist_new_dict();
    plist_dict_set_item(message, "DeviceID", plist_new_uint(uint64_t(deviceId)));
    plist_dict_set_item(message, "MessageType", plist_new_string("Attached"));
    plist_dict_set_item(message, "Properties", properties);
    return message;
}

} // namespace

void FakeUsbmuxd::notifyListeners(const Phone &phone, bool attached)
{
    // Listeners are copied under m_mutex and written to after releasing it, since a write may
    // block while serve threads need the mutex. The shared_ptr copies keep each Connection alive
    // until then.
    std::vector<std::shared_ptr<Connection>> listeners;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto &c : m_connections) {
            if (c->listening)
                listeners.push_back(c);
        }
    }
    for (const auto &c : listeners) {
        plist_t message = nullptr;
        if (attached) {
            message = attachedMessage(phone.udid, phone.deviceId);
        } else {
            message = plist_new_dict();
            plist_dict_set_item(message, "DeviceID", plist_new_uint(uint64_t(phone.deviceId)));
            plist_dict_set_item(message, "MessageType", plist_new_string("Detached"));
        }
        std::lock_guard<std::mutex> lock(c->writing);
        // Tag 0 marks an unsolicited message. A failed write is ignored here.
        MuxFrames::writeMuxMessage(c->fd, m_stopPipe[0], message, 0);
        plist_free(message);
    }
}

// Nothing happens for an unknown udid or a phone already attached, so listeners hear of each
// attachment once.
void FakeUsbmuxd::attach(const QString &udid)
{
    Phone *phone = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        phone = phoneByUdid(udid);
        if (!phone || phone->attached)
            return;
        phone->attached = true;
    }
    notifyListeners(*phone, true);
}

void FakeUsbmuxd::detach(const QString &udid)
{
    Phone *phone = nullptr;
    std::vector<std::shared_ptr<Connection>> dropped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        phone = phoneByUdid(udid);
        if (!phone || !phone->attached)
            return;
        phone->attached = false;
        // Clearing ports refuses any service that was started but not yet connected.
        phone->ports.clear();
        for (const auto &c : m_connections) {
            if (c->phone == phone)
                dropped.push_back(c);
        }
    }
    // Unplugged, the phone is gone from every connection to it; their fds
    // stay open until stop(), so that none is reused meanwhile.
    for (const auto &c : dropped)
        shutdown(c->fd, SHUT_RDWR);
    // Listeners learn of the detachment only after its connections have been cut.
    notifyListeners(*phone, false);
}

// Journals a service step and reports whether the service may go on. It returns false when the
// line ends with leave_at, and the phone is then detached. It also returns false when the line
// ends with hang_at, after waiting until the fake stops.
bool FakeUsbmuxd::note(Phone &phone, const QString &line)
{
    bool leaves = false;
    bool hangs = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_journal << line;
        // endsWith lets a scenario give just the tail of a line, such as "Restart" for
        // "diagnostics_relay <udid> Restart".
        leaves = !phone.leaveAt.isEmpty() && line.endsWith(phone.leaveAt);
        if (leaves)
            phone.leaveAt.clear();
        hangs = !phone.hangAt.isEmpty() && line.endsWith(phone.hangAt);
        if (hangs)
            phone.hangAt.clear();
    }
    // detach takes m_mutex itself, so it runs only after the lock above is released.
    if (leaves)
        detach(phone.udid);
    if (hangs) {
        // Nothing more is answered on this connection until the fake stops.
        pollfd stop{m_stopPipe[0], POLLIN, 0};
        // The wait is on the stop pipe alone; retrying after EINTR keeps a signal from cutting the
        // hang short.
        while (poll(&stop, 1, -1) < 0 && errno == EINTR) {}
    }
    return !leaves && !hangs;
}

// Answers mux requests one at a time, each answer carrying its request's tag. It stops when the
// client closes, a write fails or a Connect succeeds. After a successful Connect the same socket
// carries the phone's service until that ends, and the connection ends with it.
void FakeUsbmuxd::serve(std::shared_ptr<Connection> connection)
{
    const int stop = m_stopPipe[0];
    for (;;) {
        uint32_t tag = 0;
        plist_t request = MuxFrames::readMuxMessage(connection->fd, stop, tag);
        if (!request)
            break;
        const QString type = PlistFields::string(request, "MessageType");
        plist_t answer = nullptr;
        Phone *connectTo = nullptr;
        int port = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The answer is built under m_mutex, which guards the phones, the journal and the
            // listening flags.
            if (type == QLatin1String("Listen")) {
                m_journal << QStringLiteral("mux Listen");
                answer = result(kResultOk);
            } else if (type == QLatin1String("ListDevices")) {
                m_journal << QStringLiteral("mux ListDevices");
                answer = plist_new_dict();
                plist_t list = plist_new_array();
                for (const auto &p : m_phones) {
                    if (p->attached)
                        plist_array_append_item(list, attachedMessage(p->udid, p->deviceId));
                }
                plist_dict_set_item(answer, "DeviceList", list);
            } else if (type == QLatin1String("ReadBUID")) {
                m_journal << QStringLiteral("mux ReadBUID");
                answer = plist_new_dict();
                plist_dict_set_item(answer, "BUID", plist_new_string(kBuid));
            } else if (type == QLatin1String("ReadPairRecord") || type == QLatin1String("SavePairRecord")
                       || type == QLatin1String("DeletePairRecord")) {
                // PairRecordID names the phone by its udid.
                const QString id = PlistFields::string(request, "PairRecordID");
                m_journal << QStringLiteral("mux %1 %2").arg(type, id);
                Phone *p = phoneByUdid(id);
                if (!p) {
                    answer = result(kResultBadDevice);
                } else if (type == QLatin1String("ReadPairRecord")) {
                    if (p->pairRecord.isEmpty()) {
                        answer = result(kResultBadDevice);
                    } else {
                        answer = plist_new_dict();
                        plist_dict_set_item(answer, "PairRecordData",
                                            plist_new_data(p->pairRecord.constData(), uint64_t(p->pairRecord.size())));
                    }
                } else if (type == QLatin1String("SavePairRecord")) {
                    plist_t data = plist_dict_get_item(request, "PairRecordData");
                    char *bytes = nullptr;
                    uint64_t length = 0;
                    if (data && plist_get_node_type(data) == PLIST_DATA)
                        plist_get_data_val(data, &bytes, &length);
                    // A missing or non-data PairRecordData leaves the record empty. That both
                    // clears the phone's record and answers BadCommand.
                    p->pairRecord = QByteArray(bytes, bytes ? qsizetype(length) : 0);
                    std::free(bytes);
                    answer = result(p->pairRecord.isEmpty() ? kResultBadCommand : kResultOk);
                } else {
                    p->pairRecord.clear();
                    answer = result(kResultOk);
                }
            } else if (type == QLatin1String("Connect")) {
                const int deviceId = int(PlistFields::number(request, "DeviceID"));
                const uint16_t networkPort = uint16_t(PlistFields::number(request, "PortNumber"));
                // PortNumber arrives with its two bytes swapped, in network order, and swapping
                // them back gives the port. For example, 0x7EF2 (32498) becomes 0xF27E, which is
                // 62078, the lockdown port.
                port = ((networkPort & 0xff) << 8) | (networkPort >> 8);
                Phone *p = phoneById(deviceId);
                m_journal << QStringLiteral("mux Connect %1 %2").arg(p ? p->udid : QStringLiteral("?")).arg(port);
                if (!p || !p->attached) {
                    answer = result(kResultBadDevice);
                } else if (port == kLockdownPort ? !p->lockdownOpen : !p->ports.contains(port)) {
                    answer = result(kResultRefused);
                } else {
                    answer = result(kResultOk);
                    connectTo = p;
                    // Recording the phone lets detach shut this connection down when the phone is
                    // unplugged.
                    connection->phone = p;
                }
            } else {
                m_journal << QStringLiteral("mux %1").arg(type);
                answer = result(kResultBadCommand);
            }
            // listening is set under the same lock as the answer, so notifyListeners may write to
            // this connection before the Result goes out. The writing mutex keeps each message
            // whole.
            if (type == QLatin1String("Listen"))
                connection->listening = true;
        }
        plist_free(request);
        bool written = false;
        {
            std::lock_guard<std::mutex> lock(connection->writing);
            written = MuxFrames::writeMuxMessage(connection->fd, stop, answer, tag);
        }
        plist_free(answer);
        if (!written)
            break;
        // After the Result, a Listen client gets an Attached message for each phone attached at
        // this moment.
        if (type == QLatin1String("Listen")) {
            std::vector<Phone *> present;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                for (const auto &p : m_phones) {
                    if (p->attached)
                        present.push_back(p.get());
                }
            }
            for (Phone *p : present) {
                plist_t message = attachedMessage(p->udid, p->deviceId);
                std::lock_guard<std::mutex> lock(connection->writing);
                MuxFrames::writeMuxMessage(connection->fd, stop, message, 0);
                plist_free(message);
            }
        }
        if (connectTo) {
            // From here on the connection is the phone's port.
            PhoneConnection phoneSide(connection->fd, stop);
            if (port == kLockdownPort) {
                serveLockdown(phoneSide, *connectTo);
            } else {
                QString name;
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    // take removes the port, so a second Connect to the same port is refused.
                    name = connectTo->ports.take(port);
                }
                serveService(phoneSide, *connectTo, name);
            }
            break;
        }
    }
    // On leaving, the client stops receiving notices and its socket is shut down, while the fd
    // itself stays open until stop().
    std::lock_guard<std::mutex> lock(m_mutex);
    connection->listening = false;
    shutdown(connection->fd, SHUT_RDWR);
}

// Runs under m_mutex held by serveLockdown. It returns null with leave set when the journal line
// hits leave_at, so that request is never answered. session holds the running session's HostID:
// StartSession sets it, StopSession clears it, and the caller starts or ends TLS once the answer
// is sent.
plist_t FakeUsbmuxd::lockdownAnswer(Phone &phone, plist_t request, const QString &type, bool &leave, QString &session)
{
    const QString domain = PlistFields::string(request, "Domain");
    const QString key = PlistFields::string(request, "Key");
    // Journal lines look like "lockdown <udid> GetValue - DeviceName", with "-" for an empty
    // domain or key, or like "lockdown <udid> StartService <name>".
    QString line = QStringLiteral("lockdown %1 %2").arg(phone.udid, type);
    if (type == QLatin1String("GetValue") || type == QLatin1String("SetValue"))
        line += QStringLiteral(" %1 %2").arg(domain.isEmpty() ? QStringLiteral("-") : domain,
                                             key.isEmpty() ? QStringLiteral("-") : key);
    if (type == QLatin1String("StartService"))
        line += QLatin1Char(' ') + PlistFields::string(request, "Service");
    m_journal << line;
    if (!phone.leaveAt.isEmpty() && line.endsWith(phone.leaveAt)) {
        phone.leaveAt.clear();
        leave = true;
        return nullptr;
    }

    plist_t answer = plist_new_dict();
    plist_dict_set_item(answer, "Request", plist_new_string(type.toUtf8().constData()));
    // refuse returns the same answer with Error added, so a refusal still echoes Request.
    const auto refuse = [answer](const char *error) {
        plist_dict_set_item(answer, "Error", plist_new_string(error));
        return answer;
    };
    // A scenario refusal for a request type takes precedence over all other handling, even for a
    // type this code does not know.
    const QByteArray refusal = phone.refusals.value(type).toString().toUtf8();
    if (!refusal.isEmpty())
        return refuse(refusal.constData());
    if (type == QLatin1String("QueryType")) {
        plist_dict_set_item(answer, "Type", plist_new_string("com.apple.mobile.lockdown"));
    } else if (type == QLatin1String("GetValue")) {
        const QJsonObject values = phone.values.value(domain).toObject();
        if (!domain.isEmpty())
            plist_dict_set_item(answer, "Domain", plist_new_string(domain.toUtf8().constData()));
        if (!key.isEmpty())
            plist_dict_set_item(answer, "Key", plist_new_string(key.toUtf8().constData()));
        // With no Key the whole domain is returned, but only when that domain is present in the
        // phone's values.
        if (key.isEmpty()) {
            if (!phone.values.contains(domain))
                return refuse("MissingValue");
            plist_dict_set_item(answer, "Value", plistOfJson(values));
        } else if (values.contains(key)) {
            plist_dict_set_item(answer, "Value", plistOfJson(values.value(key)));
        } else if (domain.isEmpty() && key == QLatin1String("DevicePublicKey")) {
            const QByteArray pem = devicePublicKey();
            plist_dict_set_item(answer, "Value", plist_new_data(pem.constData(), uint64_t(pem.size())));
        } else {
            return refuse("MissingValue");
        }
    } else if (type == QLatin1String("SetValue")) {
        plist_t value = plist_dict_get_item(request, "Value");
        if (!value || key.isEmpty())
            return refuse("MissingValue");
        const QJsonValue kept = jsonOfPlist(value);
        if (kept.isUndefined())
            return refuse("InvalidValue");
        // The value is stored in the domain's object, which is created when absent. For example,
        // SetValue of domain "A", key "X", true makes a later GetValue of A/X return true.
        QJsonObject values = phone.values.value(domain).toObject();
        values.insert(key, kept);
        phone.values.insert(domain, values);
    } else if (type == QLatin1String("StartSession")) {
        const QString hostId = PlistFields::string(request, "HostID");
        // Any sessionAnswer other than "accept", or a HostID the phone has not trusted, gives
        // InvalidHostID.
        if (phone.sessionAnswer != QLatin1String("accept") || !phone.trusted.contains(hostId))
            return refuse("InvalidHostID");
        // The session turns the connection into TLS once this is answered.
        session = hostId;
        plist_dict_set_item(answer, "SessionID", plist_new_string("8C5E1D2F-3A4B-4C6D-8E9F-0A1B2C3D4E5F"));
        plist_dict_set_item(answer, "EnableSessionSSL", plist_new_bool(1));
    } else if (type == QLatin1String("StopSession")) {
        session.clear();
    } else if (type == QLatin1String("StartService")) {
        const QString name = PlistFields::string(request, "Service");
        // StartService is refused outside a session, before the service name is even checked.
        if (session.isEmpty())
            return refuse("SessionInactive");
        if (!phone.services.contains(name))
            return refuse("InvalidService");
        const QJsonObject service = phone.services.value(name).toObject();
        if (service.contains(QLatin1String("refuse")))
            return refuse(service.value(QLatin1String("refuse")).toString().toUtf8().constData());
        // Ports come from m_nextPort, which all phones share and which only counts up, so no two
        // started services get the same port.
        const int port = m_nextPort++;
        phone.ports.insert(port, name);
        plist_dict_set_item(answer, "Service", plist_new_string(name.toUtf8().constData()));
        plist_dict_set_item(answer, "Port", plist_new_uint(uint64_t(port)));
        plist_dict_set_item(answer, "EnableServiceSSL",
                            plist_new_bool(service.value(QLatin1String("ssl")).toBool() ? 1 : 0));
    } else if (type == QLatin1String("Pair")) {
        // The scenario's pair setting decides these refusals. Any other value goes on to check the
        // request.
        if (phone.pairAnswer == QLatin1String("pending"))
            return refuse("PairingDialogResponsePending");
        if (phone.pairAnswer == QLatin1String("denied"))
            return refuse("UserDeniedPairing");
        if (phone.pairAnswer == QLatin1String("passcode"))
            return refuse("PasswordProtected");
        plist_t record = plist_dict_get_item(request, "PairRecord");
        const QString hostId = PlistFields::string(record, "HostID");
        // A pairing request must carry a HostID and a device certificate. The phone then trusts
        // that HostID, replacing any earlier trust for it.
        if (hostId.isEmpty() || PlistFields::data(record, "DeviceCertificate").isEmpty())
            return refuse("InvalidPairRecord");
        phone.trust(hostId, record);
        const QByteArray bag = PairingRecord::escrowBag();
        plist_dict_set_item(answer, "EscrowBag", plist_new_data(bag.constData(), uint64_t(bag.size())));
    } else if (type == QLatin1String("ValidatePair")) {
        // ValidatePair checks only that the record's HostID is trusted.
        if (!phone.trusted.contains(PlistFields::string(plist_dict_get_item(request, "PairRecord"), "HostID")))
            return refuse("InvalidHostID");
    } else if (type == QLatin1String("Goodbye")) {
        plist_dict_set_item(answer, "Result", plist_new_string("Success"));
    } else {
        return refuse("InvalidRequest");
    }
    return answer;
}

// Reads framed lockdown requests and answers each one until the client leaves, a write fails or
// Goodbye is answered. Comparing the session before and after each answer decides whether TLS
// starts or ends right after the answer is sent.
void FakeUsbmuxd::serveLockdown(PhoneConnection &connection, Phone &phone)
{
    QString session; // the HostID of the running session
    for (;;) {
        plist_t request = MuxFrames::readFramed(connection);
        if (!request)
            return;
        const QString type = PlistFields::string(request, "Request");
        const QString before = session;
        bool leave = false;
        plist_t answer = nullptr;
        // The trust and the system version are copied under the lock so that TLS setup can run
        // outside it.
        Phone::Trust trust;
        int system = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (plist_get_node_type(request) == PLIST_DICT)
                answer = lockdownAnswer(phone, request, type, leave, session);
            // With no session this yields an empty Trust, which is used only once a session
            // exists.
            trust = phone.trusted.value(session);
            system = phone.systemMajor;
        }
        plist_free(request);
        if (leave) {
            // Unplugged in the middle: the question stays unanswered.
            detach(phone.udid);
            return;
        }
        if (!answer)
            return;
        const bool sent = MuxFrames::writeFramed(connection, answer);
        plist_free(answer);
        if (!sent || type == QLatin1String("Goodbye"))
            return;
        // The answer to StopSession still went out inside TLS, and only then does TLS end.
        if (!before.isEmpty() && session.isEmpty() && !connection.endTls())
            return;
        // The answer to StartSession is sent in plain text, and then TLS starts with the trusted
        // computer's device certificate and the phone's key. The iOS 5 settings apply only to
        // major versions 1 to 5, so an unknown version (0) gets the iOS 6 settings.
        if (before.isEmpty() && !session.isEmpty()) {
            QString why;
            const bool ios5 = system > 0 && system < 6;
            if (!connection.startTls(trust.device, PairingRecord::devicePrivateKey(),
                                     ios5 ? PhoneConnection::kIos5Tls : PhoneConnection::kIos6Tls,
                                     {trust.host, trust.root}, &why)) {
                log(QStringLiteral("tls %1 failed: %2").arg(phone.udid, why));
                return;
            }
            log(QStringLiteral("tls %1 %2").arg(phone.udid, connection.tlsDescription()));
        }
    }
}

void FakeUsbmuxd::serveService(PhoneConnection &connection, Phone &phone, const QString &name)
{
    // Scenario settings and manifest fields are copied under m_mutex first, so the service fakes
    // run without holding it. A "peer" setting relays whatever the name; unknown names are served
    // as file_relay.
    QJsonObject service;
    Phone *p = &phone;
    FakeMobileBackup2::Phone backupPhone;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        service = phone.services.value(name).toObject();
        m_journal << QStringLiteral("service %1 %2").arg(phone.udid, name);
        backupPhone.udid = phone.udid;
        backupPhone.systemMajor = phone.systemMajor;
        const QJsonObject global = phone.values.value(QLatin1String("")).toObject();
        // Manifest fields stay empty when the global values lack them.
        for (const auto &[key, field] :
             {std::pair<const char *, QString *>{"DeviceName", &backupPhone.manifest.deviceName},
              {"ProductType", &backupPhone.manifest.productType},
              {"ProductVersion", &backupPhone.manifest.productVersion},
              {"SerialNumber", &backupPhone.manifest.serialNumber}}) {
            if (global.contains(QLatin1String(key)))
                *field = global.value(QLatin1String(key)).toString();
        }
    }
    if (service.contains(QLatin1String("peer"))) {
        relayToPeer(connection, service.value(QLatin1String("peer")).toString());
    } else if (name == QLatin1String("com.apple.mobilebackup2")) {
        const QJsonObject domains = service.value(QLatin1String("domains")).toObject();
        for (auto it = domains.begin(); it != domains.end(); ++it)
            backupPhone.domains.insert(it.key(), it.value().toString());
        const QJsonObject refusal = service.value(QLatin1String("refuse_restore")).toObject();
        // Without refuse_restore, ErrorCode is 0 and the text is empty.
        backupPhone.restoreRefusal = refusal.value(QLatin1String("ErrorCode")).toInt();
        backupPhone.refusalText = refusal.value(QLatin1String("ErrorDescription")).toString();
        // Step callbacks go through note, so leave_at and hang_at also apply to backup steps. p is
        // captured as a pointer, valid for as long as the fake exists.
        FakeMobileBackup2 backup(connection, backupPhone, [this, p](const QString &step) {
            return note(*p, QStringLiteral("mobilebackup2 %1 %2").arg(p->udid, step));
        });
        backup.serve();
    } else if (name == QLatin1String("com.apple.afc")) {
        // AFC serves the phone's media folder.
        FakeAfc afc(connection, phone.media, phone.afcLocks, [this, p](const QString &step) {
            return note(*p, QStringLiteral("afc %1 %2").arg(p->udid, step));
        });
        afc.serve();
    } else if (name == QLatin1String("com.apple.mobile.notification_proxy")) {
        serveNotificationProxy(connection, phone);
    } else if (name == QLatin1String("com.apple.mobile.diagnostics_relay")) {
        serveDiagnosticsRelay(connection, phone, service);
    } else {
        serveFileRelay(connection, phone, service);
    }
}

void FakeUsbmuxd::serveNotificationProxy(PhoneConnection &connection, Phone &phone)
{
    // Notifications observed are never sent: nothing happens on the fake
    // phone that a client would wait for.
    for (;;) {
        plist_t request = MuxFrames::readFramed(connection);
        if (!request)
            return;
        const QString command = PlistFields::string(request, "Command");
        const QString name = PlistFields::string(request, "Name");
        plist_free(request);
        // Only PostNotification is journaled; any other command except Shutdown is read and
        // dropped.
        if (command == QLatin1String("PostNotification")
            && !note(phone, QStringLiteral("notification_proxy %1 %2").arg(phone.udid, name)))
            return;
        // Shutdown is answered with ProxyDeath and ends the connection.
        if (command == QLatin1String("Shutdown")) {
            plist_t death = plist_new_dict();
            plist_dict_set_item(death, "Command", plist_new_string("ProxyDeath"));
            MuxFrames::writeFramed(connection, death);
            plist_free(death);
            return;
        }
    }
}

void FakeUsbmuxd::serveDiagnosticsRelay(PhoneConnection &connection, Phone &phone, const QJsonObject &service)
{
    // refuse_restart makes Restart fail while Shutdown and Sleep still succeed.
    const bool refusesRestart = service.value(QLatin1String("refuse_restart")).toBool();
    for (;;) {
        plist_t request = MuxFrames::readFramed(connection);
        if (!request)
            return;
        const QString what = PlistFields::string(request, "Request");
        plist_free(request);
        // Each request is journaled before it is answered, so leave_at or hang_at on it leaves it
        // unanswered.
        if (!note(phone, QStringLiteral("diagnostics_relay %1 %2").arg(phone.udid, what)))
            return;
        // A restart (unless the scenario refuses it), a shutdown or sleep is
        // acknowledged; carrying it out (the phone leaving and coming back)
        // is the test's.
        const bool known = (what == QLatin1String("Restart") && !refusesRestart) || what == QLatin1String("Shutdown")
            || what == QLatin1String("Sleep") || what == QLatin1String("Goodbye");
        // Unknown requests, and Restart when refused, get Status Failure. The loop goes on until
        // Goodbye, a failed write or a note that stops it.
        plist_t answer = plist_new_dict();
        plist_dict_set_item(answer, "Status", plist_new_string(known ? "Success" : "Failure"));
        const bool sent = MuxFrames::writeFramed(connection, answer);
        plist_free(answer);
        if (!sent || what == QLatin1String("Goodbye"))
            return;
    }
}

void FakeUsbmuxd::serveFileRelay(PhoneConnection &connection, Phone &phone, const QJsonObject &service)
{
    // One request, one answer, the archive, the end of the stream.
    plist_t request = MuxFrames::readFramed(connection);
    QStringList sources;
    bool known = true;
    // A request that is not a dictionary, or that has no Sources array, counts as unknown.
    plist_t list =
        request && plist_get_node_type(request) == PLIST_DICT ? plist_dict_get_item(request, "Sources") : nullptr;
    const QJsonObject offered = service.value(QLatin1String("sources")).toObject();
    if (list && plist_get_node_type(list) == PLIST_ARRAY) {
        for (uint32_t i = 0; i < plist_array_get_size(list); ++i) {
            plist_t item = plist_array_get_item(list, i);
            char *text = nullptr;
            // A non-string item gives an empty source name, which matches nothing unless the
            // scenario offers a source named "".
            if (plist_get_node_type(item) == PLIST_STRING)
                plist_get_string_val(item, &text);
            sources << QString::fromUtf8(text);
            std::free(text);
            // known stays true only if every requested source is offered. For example, ["A","B"]
            // with only A offered is answered InvalidSource.
            known = known && offered.contains(sources.last());
        }
    } else {
        known = false;
    }
    plist_free(request);
    // The journal line joins the requested sources with commas.
    if (!note(phone, QStringLiteral("file_relay %1 %2").arg(phone.udid, sources.join(QLatin1Char(',')))))
        return;

    plist_t answer = nullptr;
    // A scenario "answer" replaces the default answer entirely. An archive still follows only if
    // it says Status Acknowledged, in any letter case, and every source is known.
    if (service.contains(QLatin1String("answer"))) {
        answer = plistOfJson(service.value(QLatin1String("answer")));
    } else {
        answer = plist_new_dict();
        plist_dict_set_item(answer, known ? "Status" : "Error",
                            plist_new_string(known ? "Acknowledged" : "InvalidSource"));
    }
    const bool acknowledged =
        known && PlistFields::string(answer, "Status").compare(QLatin1String("Acknowledged"), Qt::CaseInsensitive) == 0;
    const bool sent = MuxFrames::writeFramed(connection, answer);
    plist_free(answer);
    // No archive follows a refusal or an empty source list.
    if (!sent || !acknowledged || sources.isEmpty())
        return;
    // Only the first requested source's data is sent, even when several were acknowledged.
    const QString source = offered.value(sources.first()).toString();
    QByteArray bytes;
    // A folder is archived on the fly; anything else is sent as its stored bytes. A file that
    // cannot be read sends nothing after the answer.
    if (QFileInfo(source).isDir()) {
        bytes = relayArchive(source);
    } else {
        QFile archive(source);
        if (!archive.open(QIODevice::ReadOnly))
            return;
        bytes = archive.readAll();
    }
    // The stream ends when serve() shuts the socket down after this returns.
    connection.writeAll(bytes.constData(), size_t(bytes.size()));
}
