// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in for the device library: it plays the devices of a scenario file
// (SimScenario.h, README.md). Devices arrive and leave on a thread of their
// own; lockdown calls follow the connect / pair / validate / session rules and
// answer with the codes the scenario gives; services are peers on the other
// end of a socket pair, each served by a thread of its own.
//
// Every call is written to the journal file named by LARKSPAN_DEVICE_JOURNAL,
// one line each, so that a test can see what was called and in which order.

#include "CoreFoundationExports.h"
#include "MobileDeviceCalls.h"
#include "SimScenario.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <archive.h>
#include <archive_entry.h>
#include <plist/plist.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// Exported with C linkage and default visibility so the program finds each function by its plain
// name in this library, even when other symbols are hidden by default.
#define SIM_MD_EXPORT extern "C" __attribute__((visibility("default")))

namespace
{

// Result codes of the simulation's own refusals (README.md).
constexpr int kDeviceGone = -402653168;
// The checks in sessionCall run in a fixed order, so a call on a device that is both gone and
// unconnected reports kDeviceGone, not this code.
constexpr int kNotConnected = -402653167;
constexpr int kNotPaired = -402653166;
constexpr int kNoSession = -402653165;
constexpr int kUnknownService = -402653164;
constexpr int kBadArgument = -402653163;
constexpr int kSocketFailure = -402653162;

// Each wait for the socket to become readable or writable gives up after this many milliseconds,
// so a silent peer ends the serving thread after a minute.
constexpr int kPeerWaitMs = 60000;
// A request whose 4-byte length header is 0 or above this (1 MiB) is refused before any body is
// read, so a bad header cannot make the peer allocate a huge buffer.
constexpr uint32_t kMaxRequestLength = 1024 * 1024;

// One simulated device. Its address is the handle the program receives in notifications and passes
// back to every call. The mutex guards the flags and domains, which the notification thread and
// the calling threads touch at the same time.
struct Device
{
    // Written only while the world is built, which is why some places read it without taking the
    // lock.
    SimDevice config;
    std::mutex mutex;
    // Set and cleared only by the arrival and departure events in deliverEvents.
    bool present = false;
    // Set by AMDeviceConnect and cleared by AMDeviceDisconnect, together with validated and
    // session.
    bool connected = false;
    // Starts from the scenario's paired flag and survives disconnects; only AMDevicePair sets it
    // afterwards.
    bool paired = false;
    // Set by AMDeviceValidatePairing; AMDeviceStartSession needs it.
    bool validated = false;
    // Needed by AMDeviceStartService, AMDeviceCopyValue and AMDeviceSetValue.
    bool session = false;
    // Always a dictionary once the world is built; it is owned here and never freed.
    plist_t domains = nullptr; // domain name -> dictionary of values
};

// Devices are added only while the world is built, so the vector never reallocates afterwards and
// every Device pointer handed out stays valid.
struct World
{
    SimScenario scenario;
    std::vector<std::unique_ptr<Device>> devices;
};

// Made on first use and never destroyed: threads of the simulation may still
// run while the process exits.
World &world()
{
    // A function-local static is initialised once, even when several threads call world() at the
    // same time. A scenario error is only printed, and the world is still built from whatever
    // devices the scenario held.
    static World *w = [] {
        auto *made = new World;
        made->scenario = SimScenario::fromEnvironment();
        if (!made->scenario.error.isEmpty())
            std::fprintf(stderr, "device simulation: %s\n", made->scenario.error.toUtf8().constData());
        for (const SimDevice &config : made->scenario.devices) {
            auto device = std::make_unique<Device>();
            device->config = config;
            device->paired = config.paired;
            device->domains = simValueToPlist(config.values);
            // Values that are missing or not a dictionary become an empty dictionary, so the
            // domain lookups can always rely on a dictionary here.
            if (!device->domains || plist_get_node_type(device->domains) != PLIST_DICT) {
                plist_free(device->domains);
                device->domains = plist_new_dict();
            }
            made->devices.push_back(std::move(device));
        }
        return made;
    }();
    return *w;
}

// A handle is only ever one of the world's devices; anything else is refused.
Device *deviceOf(void *handle)
{
    // A linear search over the device pointers. A handle that is not one of them, null included,
    // yields null, and callers then answer kBadArgument or an empty result.
    for (const auto &d : world().devices) {
        if (d.get() == handle)
            return d.get();
    }
    return nullptr;
}

QString idOf(const Device *d)
{
    // Journal lines for a handle that is not a device carry this placeholder instead of an id.
    return d ? d->config.id : QStringLiteral("(unknown)");
}

// Each line is the call name, the device id and any extra text, separated by single spaces, e.g.
// "AMDeviceStartService phone relay".
void journal(const char *call, const Device *d, const QString &rest = QString())
{
    QString line = QLatin1String(call) + QLatin1Char(' ') + idOf(d);
    if (!rest.isEmpty())
        line += QLatin1Char(' ') + rest;
    simJournal(line);
}

int scripted(const Device *d, const char *call)
{
    // Returns the code the scenario scripts for this call name, or 0 when none is set. Callers
    // return any nonzero code as the call's answer instead of succeeding.
    return d->config.results.value(QLatin1String(call), 0);
}

QString textOf(CFTypeRef string)
{
    // Anything that is not a CFString, null included, reads as an empty string.
    if (!string || CFGetTypeID(string) != CFStringGetTypeID())
        return QString();
    const CFIndex length = CFStringGetLength(string);
    CFIndex needed = 0;
    // The first pass, with no buffer, only measures how many UTF-8 bytes the whole string needs;
    // the second fills a buffer of that size. Characters that cannot be encoded become '?'.
    CFStringGetBytes(string, CFRange{0, length}, kCFEncodingUtf8, '?', false, nullptr, 0, &needed);
    QByteArray bytes(qsizetype(needed), '\0');
    CFIndex used = 0;
    CFStringGetBytes(string, CFRange{0, length}, kCFEncodingUtf8, '?', false, reinterpret_cast<uint8_t *>(bytes.data()),
                     needed, &used);
    return QString::fromUtf8(bytes.constData(), qsizetype(used));
}

// Converts a libplist node to a Core Foundation value by way of the binary property list format:
// libplist writes the bytes and Core Foundation parses them. The result is created here, so the
// caller owns it; it is null if either step fails.
CFTypeRef toValue(plist_t node)
{
    char *bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(node, &bytes, &length);
    if (!bytes)
        return nullptr;
    CFTypeRef data = CFDataCreate(nullptr, reinterpret_cast<const uint8_t *>(bytes), CFIndex(length));
    plist_to_bin_free(bytes);
    CFTypeRef value = CFPropertyListCreateWithData(nullptr, data, 0, nullptr, nullptr);
    CFRelease(data);
    return value;
}

// The reverse of toValue: Core Foundation writes the value as a binary property list and libplist
// reads it back. Returns null when the value cannot be written as a property list; the caller owns
// the node.
plist_t fromValue(CFTypeRef value)
{
    CFTypeRef data = CFPropertyListCreateData(nullptr, value, kCFPropertyListFormatBinary, 0, nullptr);
    if (!data)
        return nullptr;
    QByteArray bytes(qsizetype(CFDataGetLength(data)), '\0');
    CFDataGetBytes(data, CFRange{0, CFIndex(bytes.size())}, reinterpret_cast<uint8_t *>(bytes.data()));
    CFRelease(data);
    plist_t node = nullptr;
    plist_from_bin(bytes.constData(), uint32_t(bytes.size()), &node);
    return node;
}

// --- the service peers ---------------------------------------------------

bool waitFor(int fd, short events)
{
    // Each wait lasts up to kPeerWaitMs, and an interrupted poll starts a full new wait. Returns
    // false on timeout or error. A hang-up counts as ready, and the following send or recv then
    // reports the failure.
    pollfd p{fd, events, 0};
    for (;;) {
        const int r = poll(&p, 1, kPeerWaitMs);
        if (r < 0 && errno == EINTR)
            continue;
        return r > 0;
    }
}

bool sendAll(int fd, const char *data, size_t length)
{
    while (length > 0) {
        if (!waitFor(fd, POLLOUT))
            return false;
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE
        // that would end the process.
        const ssize_t n = send(fd, data, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        length -= size_t(n);
    }
    return true;
}

bool receiveAll(int fd, char *data, size_t length)
{
    while (length > 0) {
        if (!waitFor(fd, POLLIN))
            return false;
        const ssize_t n = recv(fd, data, length, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // recv returning 0 means the peer closed before the full length arrived, which counts as
        // failure just like an error.
        if (n <= 0)
            return false;
        data += n;
        length -= size_t(n);
    }
    return true;
}

// Reads one framed request: a 4-byte big-endian length, then that many bytes of property list. For
// example, header bytes 00 00 01 2C announce a 300-byte body. Returns null on a short read, a
// length out of range, or bytes that do not parse.
plist_t receiveMessage(int fd)
{
    unsigned char header[4];
    if (!receiveAll(fd, reinterpret_cast<char *>(header), 4))
        return nullptr;
    const uint32_t length =
        (uint32_t(header[0]) << 24) | (uint32_t(header[1]) << 16) | (uint32_t(header[2]) << 8) | header[3];
    if (length == 0 || length > kMaxRequestLength)
        return nullptr;
    QByteArray body(qsizetype(length), '\0');
    if (!receiveAll(fd, body.data(), length))
        return nullptr;
    plist_t node = nullptr;
    // plist_from_memory accepts both XML and binary property lists, so the program may send
    // either.
    plist_from_memory(body.constData(), length, &node);
    return node;
}

// Replies always go out as XML, with the same 4-byte big-endian length header that receiveMessage
// expects.
bool sendMessage(int fd, plist_t node)
{
    char *xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(node, &xml, &length);
    if (!xml)
        return false;
    const unsigned char header[4] = {uchar(length >> 24), uchar(length >> 16), uchar(length >> 8), uchar(length)};
    const bool sent = sendAll(fd, reinterpret_cast<const char *>(header), 4) && sendAll(fd, xml, length);
    plist_to_xml_free(xml);
    return sent;
}

// Write callback for libarchive: client points to the socket. Returning -1 on a failed send makes
// libarchive report the write as failed.
la_ssize_t archiveWrite(struct archive *, void *client, const void *buffer, size_t length)
{
    const int fd = *static_cast<int *>(client);
    return sendAll(fd, static_cast<const char *>(buffer), length) ? la_ssize_t(length) : -1;
}

// Every folder and regular file below each source folder, as "./relative
// path", folders before what they hold; links and special files are left out.
bool writeArchive(int fd, const QStringList &folders)
{
    struct archive *a = archive_write_new();
    // The newc cpio format is written straight to the socket, with no compression.
    archive_write_set_format_cpio_newc(a);
    // client must stay alive until archive_write_close, because libarchive keeps its address and
    // passes it to every archiveWrite call.
    int client = fd;
    bool ok = archive_write_open(a, &client, nullptr, archiveWrite, nullptr) == ARCHIVE_OK;
    for (const QString &folder : folders) {
        QStringList paths;
        QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            paths << it.next();
        paths.sort(); // a folder sorts before everything inside it
        for (const QString &path : paths) {
            if (!ok)
                break;
            const QFileInfo info(path);
            if (info.isSymLink() || (!info.isDir() && !info.isFile()))
                continue;
            // For example, folder /data/src and path /data/src/logs/a.txt give the entry name
            // ./logs/a.txt.
            const QByteArray name = (QStringLiteral("./") + QDir(folder).relativeFilePath(path)).toUtf8();
            struct archive_entry *entry = archive_entry_new();
            archive_entry_set_pathname(entry, name.constData());
            archive_entry_set_filetype(entry, info.isDir() ? AE_IFDIR : AE_IFREG);
            // Permissions are fixed at 0755 for folders and 0644 for files, whatever the files on
            // disk carry.
            archive_entry_set_perm(entry, info.isDir() ? 0755 : 0644);
            archive_entry_set_size(entry, info.isDir() ? 0 : info.size());
            archive_entry_set_mtime(entry, info.lastModified().toSecsSinceEpoch(), 0);
            archive_entry_set_atime(entry, info.lastRead().toSecsSinceEpoch(), 0);
            ok = archive_write_header(a, entry) == ARCHIVE_OK;
            archive_entry_free(entry);
            if (ok && info.isFile()) {
                QFile file(path);
                ok = file.open(QIODevice::ReadOnly);
                while (ok && !file.atEnd()) {
                    const QByteArray chunk = file.read(65536);
                    // A read that returns nothing before the end of the file, or a short write
                    // into the archive, stops the whole archive.
                    ok = !chunk.isEmpty()
                        && archive_write_data(a, chunk.constData(), size_t(chunk.size())) == chunk.size();
                }
            }
        }
    }
    // The archive is closed even after a failure, so libarchive flushes and releases its state.
    // The result is true only when every step and the close succeeded.
    ok = archive_write_close(a) == ARCHIVE_OK && ok;
    archive_write_free(a);
    return ok;
}

// Returns the answer's Status string, or an empty string when there is none or it is not a string.
QString statusOf(plist_t answer)
{
    plist_t status = plist_dict_get_item(answer, "Status");
    if (!status || plist_get_node_type(status) != PLIST_STRING)
        return QString();
    char *text = nullptr;
    plist_get_string_val(status, &text);
    const QString s = QString::fromUtf8(text);
    std::free(text);
    return s;
}

// Runs on its own thread for one conversation: one request, one answer, and then the archive, but
// only when the request was acceptable and the answer acknowledges it. It owns fd and closes it at
// the end.
void serveFileRelay(int fd, SimService service, QString deviceId)
{
    plist_t request = receiveMessage(fd);
    QStringList sources;
    // known holds only while every entry of Sources is a string naming one of the service's
    // configured sources, and the loop stops at the first miss. An empty Sources array stays known
    // and later yields an empty archive.
    bool known = request && plist_get_node_type(request) == PLIST_DICT;
    plist_t list = known ? plist_dict_get_item(request, "Sources") : nullptr;
    known = known && list && plist_get_node_type(list) == PLIST_ARRAY;
    for (uint32_t i = 0; known && i < plist_array_get_size(list); ++i) {
        plist_t item = plist_array_get_item(list, i);
        char *text = nullptr;
        if (plist_get_node_type(item) == PLIST_STRING)
            plist_get_string_val(item, &text);
        const QString source = text ? QString::fromUtf8(text) : QString();
        std::free(text);
        known = service.sources.contains(source);
        sources << source;
    }
    plist_free(request);
    // Journaled right after the request is read, so a test sees the requested sources even when
    // they are refused.
    simJournal(QStringLiteral("file_relay %1 %2").arg(deviceId, sources.join(QLatin1Char(','))));

    plist_t answer = nullptr;
    // A scripted answer replaces the built one outright. The archive still follows only when the
    // sources were known and the answer's Status is Acknowledged in any letter case.
    if (!service.answer.isEmpty()) {
        answer = simValueToPlist(service.answer);
    } else {
        answer = plist_new_dict();
        if (known)
            plist_dict_set_item(answer, "Status", plist_new_string("Acknowledged"));
        else
            plist_dict_set_item(answer, "Error", plist_new_string("InvalidSource"));
    }
    const bool acknowledged =
        known && statusOf(answer).compare(QLatin1String("Acknowledged"), Qt::CaseInsensitive) == 0;
    if (sendMessage(fd, answer) && acknowledged) {
        // A scripted archive file is sent byte for byte as it stands. Otherwise an archive is
        // built from the requested sources' folders, in the order they were asked for.
        if (!service.archiveFile.isEmpty()) {
            QFile file(service.archiveFile);
            if (file.open(QIODevice::ReadOnly)) {
                const QByteArray bytes = file.readAll();
                sendAll(fd, bytes.constData(), size_t(bytes.size()));
            }
        } else {
            QStringList folders;
            for (const QString &source : sources)
                folders << service.sources.value(source);
            writeArchive(fd, folders);
        }
    }
    plist_free(answer);
    // The end of the stream ends the archive.
    close(fd);
}

// A service of kind "peer" is played by whoever listens at its socket path
// (a test), so that any service conversation can be run end to end.
int connectPeer(const QString &path, int *socketOut)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    // The path must fit in sun_path and leave room for the terminating zero, which the
    // zero-initialised address supplies; longer or empty paths are refused.
    if (name.isEmpty() || name.size() >= qsizetype(sizeof address.sun_path))
        return kSocketFailure;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return kSocketFailure;
    if (connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        close(fd);
        return kSocketFailure;
    }
    *socketOut = fd;
    return 0;
}

// --- notifications -------------------------------------------------------

void deliverEvents(DeviceNotificationCallback callback, void *context)
{
    // Runs on the thread started by AMDeviceNotificationSubscribe and replays every scenario event
    // once, in order. Each delay counts from the previous event: after_ms 100 and then 50 delivers
    // the second event about 150 ms after subscribing.
    World &w = world();
    for (const SimEvent &event : w.scenario.events) {
        std::this_thread::sleep_for(std::chrono::milliseconds(event.afterMs));
        // SimScenario::load keeps only events whose device index was found, so at() always finds a
        // device here.
        Device *d = w.devices.at(size_t(event.device)).get();
        {
            // present is updated under the lock before the callback runs, so calls made from the
            // callback see the new state. The callback itself runs without the lock, since it may
            // call these functions, which take the lock.
            std::lock_guard<std::mutex> lock(d->mutex);
            // Messages other than arrival and departure are passed on without changing the device.
            if (event.message == kDeviceArrived)
                d->present = true;
            else if (event.message == kDeviceLeft)
                d->present = false;
        }
        journal("notify", d, QString::number(event.message));
        const DeviceNotificationInfo info{d, event.message};
        callback(&info, context);
    }
}

// Shared checks for the lockdown calls. It journals first, then refuses in this order: unknown
// handle, device gone, not connected, not validated (reported as kNotPaired), then a scripted
// code. Only then does onSuccess change the state, under the device's lock. For example, a
// scenario result of -5 for AMDevicePair makes a connected device answer -5 and stay unpaired.
int sessionCall(void *handle, const char *call, bool needConnected, bool needValidated,
                const std::function<void(Device &)> &onSuccess)
{
    Device *d = deviceOf(handle);
    // Journaled before any check, so refused calls appear in the journal too.
    journal(call, d);
    if (!d)
        return kBadArgument;
    std::lock_guard<std::mutex> lock(d->mutex);
    if (!d->present)
        return kDeviceGone;
    if (needConnected && !d->connected)
        return kNotConnected;
    if (needValidated && !d->validated)
        return kNotPaired;
    if (const int code = scripted(d, call))
        return code;
    onSuccess(*d);
    return 0;
}

} // namespace

// The exported functions must have exactly the types the program calls them with.
SIM_MD_EXPORT int AMDeviceNotificationSubscribe(DeviceNotificationCallback callback, unsigned int, unsigned int,
                                                void *context, void **notification);
SIM_MD_EXPORT int AMDeviceConnect(void *device);
SIM_MD_EXPORT int AMDeviceIsPaired(void *device);
SIM_MD_EXPORT int AMDevicePair(void *device);
SIM_MD_EXPORT int AMDeviceValidatePairing(void *device);
SIM_MD_EXPORT int AMDeviceStartSession(void *device);
SIM_MD_EXPORT int AMDeviceStopSession(void *device);
SIM_MD_EXPORT int AMDeviceDisconnect(void *device);
SIM_MD_EXPORT int AMDeviceStartService(void *device, CFTypeRef serviceName, int *socket, void *unused);
SIM_MD_EXPORT CFTypeRef AMDeviceCopyValue(void *device, CFTypeRef domain, CFTypeRef key);
SIM_MD_EXPORT int AMDeviceSetValue(void *device, CFTypeRef domain, CFTypeRef key, CFTypeRef value);
SIM_MD_EXPORT CFTypeRef AMDeviceCopyDeviceIdentifier(void *device);

// A mismatch with the function-pointer types from MobileDeviceCalls.h stops the build.
static_assert(std::is_same_v<decltype(&AMDeviceNotificationSubscribe), AMDeviceNotificationSubscribeFn>);
static_assert(std::is_same_v<decltype(&AMDeviceConnect), AMDeviceFn>);
static_assert(std::is_same_v<decltype(&AMDeviceStartService), AMDeviceStartServiceFn>);
static_assert(std::is_same_v<decltype(&AMDeviceCopyValue), AMDeviceCopyValueFn>);
static_assert(std::is_same_v<decltype(&AMDeviceSetValue), AMDeviceSetValueFn>);
static_assert(std::is_same_v<decltype(&AMDeviceCopyDeviceIdentifier), AMDeviceCopyDeviceIdentifierFn>);

int AMDeviceNotificationSubscribe(DeviceNotificationCallback callback, unsigned int, unsigned int, void *context,
                                  void **notification)
{
    // The two unsigned arguments are ignored.
    simJournal(QStringLiteral("AMDeviceNotificationSubscribe"));
    if (!callback || !notification)
        return kBadArgument;
    // Builds the world on the calling thread, so a scenario error is printed before any event
    // thread starts.
    world();
    // Every subscription receives the address of the same static int as its notification handle.
    static int subscriptions = 0;
    *notification = &subscriptions;
    // Each subscription starts its own detached thread that replays all events from the start, so
    // subscribing twice delivers every event twice.
    std::thread(deliverEvents, callback, context).detach();
    return 0;
}

int AMDeviceConnect(void *device)
{
    return sessionCall(device, "AMDeviceConnect", false, false, [](Device &d) { d.connected = true; });
}

int AMDeviceIsPaired(void *device)
{
    // Answers 1 or 0, not a result code. An unknown handle reads as unpaired, and presence and
    // connection are not checked.
    Device *d = deviceOf(device);
    journal("AMDeviceIsPaired", d);
    if (!d)
        return 0;
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->paired ? 1 : 0;
}

int AMDevicePair(void *device)
{
    // Pairing needs a connection but no validation.
    return sessionCall(device, "AMDevicePair", true, false, [](Device &d) { d.paired = true; });
}

int AMDeviceValidatePairing(void *device)
{
    // A present, connected but unpaired device fails here with kNotPaired, journaled once. Every
    // other case goes through sessionCall, which journals and applies the usual checks, so each
    // call writes exactly one journal line.
    Device *d = deviceOf(device);
    if (d) {
        std::lock_guard<std::mutex> lock(d->mutex);
        if (d->present && d->connected && !d->paired) {
            journal("AMDeviceValidatePairing", d);
            return kNotPaired;
        }
    }
    return sessionCall(device, "AMDeviceValidatePairing", true, false, [](Device &d) { d.validated = true; });
}

int AMDeviceStartSession(void *device)
{
    // A session needs both a connection and a validated pairing.
    return sessionCall(device, "AMDeviceStartSession", true, true, [](Device &d) { d.session = true; });
}

int AMDeviceStopSession(void *device)
{
    Device *d = deviceOf(device);
    journal("AMDeviceStopSession", d);
    if (!d)
        return kBadArgument;
    std::lock_guard<std::mutex> lock(d->mutex);
    // Presence is not checked. Stopping when no session is open answers kNoSession and changes
    // nothing.
    const bool had = d->session;
    d->session = false;
    return had ? 0 : kNoSession;
}

int AMDeviceDisconnect(void *device)
{
    Device *d = deviceOf(device);
    journal("AMDeviceDisconnect", d);
    if (!d)
        return kBadArgument;
    std::lock_guard<std::mutex> lock(d->mutex);
    const bool had = d->connected;
    // Pairing survives a disconnect but validation does not, so a later session needs
    // AMDeviceValidatePairing again after reconnecting.
    d->connected = d->validated = d->session = false;
    return had ? 0 : kNotConnected;
}

int AMDeviceStartService(void *device, CFTypeRef serviceName, int *socketOut, void *)
{
    Device *d = deviceOf(device);
    // The name is read before the handle is checked, so the journal records it even for refused
    // calls.
    const QString name = textOf(serviceName);
    journal("AMDeviceStartService", d, name);
    if (!d || !socketOut)
        return kBadArgument;
    SimService service;
    {
        // The checks and the copy of the service happen under the lock. Connecting to a peer and
        // starting the serving thread happen after the lock is released.
        std::lock_guard<std::mutex> lock(d->mutex);
        if (!d->present)
            return kDeviceGone;
        if (!d->session)
            return kNoSession;
        if (const int code = scripted(d, "AMDeviceStartService"))
            return code;
        if (!d->config.services.contains(name))
            return kUnknownService;
        service = d->config.services.value(name);
        // Only the kinds file_relay and peer are played; a configured service of any other kind is
        // refused like an unknown one.
        if (service.kind != QLatin1String("file_relay") && service.kind != QLatin1String("peer"))
            return kUnknownService;
    }
    if (service.kind == QLatin1String("peer"))
        return connectPeer(service.peerPath, socketOut);
    int ends[2];
    // One end goes to the caller and the other to the serving thread, which closes it when the
    // conversation ends. The thread gets its own copies of the service and the id.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return kSocketFailure;
    *socketOut = ends[0];
    std::thread(serveFileRelay, ends[1], service, d->config.id).detach();
    return 0;
}

CFTypeRef AMDeviceCopyValue(void *device, CFTypeRef domain, CFTypeRef key)
{
    Device *d = deviceOf(device);
    const QString domainName = textOf(domain);
    const QString keyName = textOf(key);
    journal("AMDeviceCopyValue", d,
            (domain ? domainName : QStringLiteral("-")) + QLatin1Char(' ') + (key ? keyName : QStringLiteral("-")));
    if (!d)
        return nullptr;
    // Returns null when the device is gone, no session is open, or the domain is missing or not a
    // dictionary. The caller owns any value returned.
    std::lock_guard<std::mutex> lock(d->mutex);
    if (!d->present || !d->session)
        return nullptr;
    plist_t values = plist_dict_get_item(d->domains, domainName.toUtf8().constData());
    if (!values || plist_get_node_type(values) != PLIST_DICT)
        return nullptr;
    // With no key, the whole domain dictionary is returned; for example, a domain holding two keys
    // comes back as a two-entry dictionary.
    plist_t node = key ? plist_dict_get_item(values, keyName.toUtf8().constData()) : values;
    return node ? toValue(node) : nullptr;
}

int AMDeviceSetValue(void *device, CFTypeRef domain, CFTypeRef key, CFTypeRef value)
{
    Device *d = deviceOf(device);
    const QString domainName = textOf(domain);
    const QString keyName = textOf(key);
    journal("AMDeviceSetValue", d, (domain ? domainName : QStringLiteral("-")) + QLatin1Char(' ') + keyName);
    // Unlike AMDeviceCopyValue, a key and a value are both required here.
    if (!d || !key || !value)
        return kBadArgument;
    std::lock_guard<std::mutex> lock(d->mutex);
    if (!d->present)
        return kDeviceGone;
    if (!d->session)
        return kNoSession;
    if (const int code = scripted(d, "AMDeviceSetValue"))
        return code;
    // The converted node is handed to the dictionary, which takes it over and replaces any earlier
    // value under the same key.
    plist_t node = fromValue(value);
    if (!node)
        return kBadArgument;
    const QByteArray domainKey = domainName.toUtf8();
    plist_t values = plist_dict_get_item(d->domains, domainKey.constData());
    // A domain that does not exist yet, or is not a dictionary, is replaced by a new empty
    // dictionary before the value is stored.
    if (!values || plist_get_node_type(values) != PLIST_DICT) {
        values = plist_new_dict();
        plist_dict_set_item(d->domains, domainKey.constData(), values);
    }
    plist_dict_set_item(values, keyName.toUtf8().constData(), node);
    return 0;
}

CFTypeRef AMDeviceCopyDeviceIdentifier(void *device)
{
    Device *d = deviceOf(device);
    journal("AMDeviceCopyDeviceIdentifier", d);
    if (!d)
        return nullptr;
    // The id comes from the scenario and is returned whether or not the device is present; the
    // caller owns the new CFString.
    const QByteArray id = d->config.id.toUtf8();
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const uint8_t *>(id.constData()), id.size(),
                                   kCFEncodingUtf8, false);
}
