// SPDX-License-Identifier: GPL-3.0-or-later
#include "mobiledevice_notification_thread.h"

#include "NotificationProxy.h"
#include "ServiceSocket.h"
#include "ThreadHandOff.h"

#include <QDebug>

#include <chrono>
#include <exception>
#include <stdexcept>

namespace
{

// How often a waiting listener looks at its stop flag.
constexpr int kStopCheckMs = 100;

void logFailure(const QString &text)
{
    qDebug().noquote() << QStringLiteral("mobiledevice_notification_thread::run, %1").arg(text);
}

} // namespace

mobiledevice_notification_thread::mobiledevice_notification_thread(DeviceHandle device, QObject *parent)
    : QThread(parent)
    , m_device(device)
{}

mobiledevice_notification_thread::~mobiledevice_notification_thread()
{
    // Stopping and waiting first means the thread has finished run() before the object goes;
    // acceptHandOff(this) pairs with the announceHandOff that run() makes on every way out.
    stop();
    wait();
    acceptHandOff(this);
}

void mobiledevice_notification_thread::observe(const QStringList &names)
{
    if (isRunning())
        throw std::runtime_error("mobiledevice_notification_thread::observe, the listener is running.");
    // A socket of 0 means the relay service has not been started yet; a later observe() reuses the
    // socket and only adds names.
    if (m_socket == 0) {
        int socket = 0;
        notification_proxy_start(m_device, &socket);
        m_socket = socket;
    }
    for (const QString &name : names)
        mobiledevice_notification_observe(m_socket, name);
    // Cleared only after every name was sent, so a send that throws leaves an earlier stop in
    // place.
    stopRequested = false;
}

void mobiledevice_notification_thread::stop()
{
    {
        // The flag is set under the mutex pause() waits with: otherwise the notify could fall
        // between pause's check of the flag and its wait and be missed, and the pause would run
        // its full length.
        std::lock_guard<std::mutex> lock(m_mutex);
        stopRequested = true;
    }
    m_wake.notify_all();
}

bool mobiledevice_notification_thread::isStopRequested() const
{
    return stopRequested;
}

int mobiledevice_notification_thread::socket() const
{
    return m_socket;
}

void mobiledevice_notification_thread::setPause(int ms)
{
    if (isRunning())
        throw std::runtime_error("mobiledevice_notification_thread::setPause, the listener is running.");
    m_pauseMs = ms;
}

bool mobiledevice_notification_thread::waitReadable()
{
    // Waits in steps of kStopCheckMs (100 ms), so a stop is seen within about 100 ms while nothing
    // arrives.
    while (!stopRequested) {
        // An error counts as ready: the receive then fails and says why.
        if (socket_wait(m_socket, kStopCheckMs, true) != 0)
            return true;
    }
    return false;
}

void mobiledevice_notification_thread::pause(int ms)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate returns at once when a stop is already requested, and it is checked again
    // after any spurious wake.
    m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopRequested.load(); });
}

void mobiledevice_notification_thread::run()
{
    // The destructor's wait() sees the end under Qt's own locks.
    struct AnnounceEnd
    {
        const void *thread;
        // Runs on every return from run(), the early one without a socket included.
        ~AnnounceEnd() { announceHandOff(thread); }
    } announceEnd{this};
    // Socket 0 is no relay here: on this system it is the standard input.
    if (m_socket == 0) {
        logFailure(QStringLiteral("mobiledevice_notification_thread::run, start service first."));
        return;
    }
    while (!stopRequested) {
        try {
            if (!waitReadable())
                break;
            const QString name = mobiledevice_notification_get_throw(m_socket);
            emit recNotification(name);
        } catch (const std::exception &e) {
            // A failure does not end the loop; a socket that keeps failing gives one log line per
            // pause.
            logFailure(QString::fromUtf8(e.what()));
        }
        // The pause also follows a failure, so a broken socket cannot turn the loop into a busy
        // spin.
        pause(m_pauseMs);
    }
}
