// SPDX-License-Identifier: GPL-3.0-or-later
#include "AfcClient.h"

#include "AfcProtocol.h"
#include "HouseArrest.h"
#include "Lockdown.h"
#include "SafePath.h"
#include "ServiceSocket.h"

#include <exception>

AfcClient::AfcClient(DeviceHandle device)
    : m_device(device)
{}

AfcClient::~AfcClient()
{
    // Closing here ends the link, so any AfcFile still open from this client stops sending on the
    // socket number.
    close();
}

void AfcClient::afc_start(const QString &bundleId)
{
    // close also drops the old link, so files opened before a restart never send on the new
    // socket.
    close();
    // Only the lifetime of this object matters to the files; its value is not what they check.
    m_link = std::make_shared<int>(0);
    if (bundleId.isEmpty()) {
        mobiledevice_start_service(m_device, kAfcService, &m_socket);
        return;
    }
    mobiledevice_start_service(m_device, kHouseArrestService, &m_socket);
    house_arrest_vend_container(m_socket, bundleId);
}

void AfcClient::close()
{
    if (m_socket != 0)
        mobiledevice_closesocket(m_socket);
    // Resetting the link expires every weak share held by files, which AfcFile checks before it
    // sends anything.
    m_socket = 0;
    m_link.reset();
}

bool AfcClient::makeDir(const QString &path)
{
    // Only std::exception and the types derived from it become false; anything else thrown passes
    // through.
    try {
        afc_make_dir(m_socket, path);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

bool AfcClient::removePath(const QString &path)
{
    try {
        afc_remove_path(m_socket, path);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

bool AfcClient::renamePath(const QString &from, const QString &to)
{
    try {
        afc_rename_path(m_socket, from, to);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

bool AfcClient::openFile(const QString &path, int mode, AfcFile &out)
{
    qint64 handle = 0;
    try {
        handle = afc_file_open(m_socket, path, mode);
    } catch (const std::exception &) {
        return false;
    }
    if (handle == 0)
        return false;
    // out is closed only after a non-zero handle arrived, so a failed open leaves it untouched.
    out.close();
    out.socket = m_socket;
    out.fileHandle = handle;
    out.m_link = m_link;
    return true;
}

bool AfcClient::openForRead(const QString &path, AfcFile &out)
{
    return openFile(path, kAfcModeRead, out);
}

bool AfcClient::openForWrite(const QString &path, AfcFile &out)
{
    return openFile(path, kAfcModeWrite, out);
}

AfcFileInfo AfcClient::stat(const QString &path)
{
    const QMap<QString, QString> values = afc_get_file_info(m_socket, path);
    AfcFileInfo info(path);
    info.ifmt = values.value(QStringLiteral("st_ifmt"));
    bool ok = false;
    const qint64 size = values.value(QStringLiteral("st_size")).toLongLong(&ok);
    // A size that is missing, not a number or negative counts as 0.
    info.size = ok && size > 0 ? size : 0;
    if (values.contains(QStringLiteral("st_mtime"))) {
        // Nanoseconds since the epoch; a value that is no number gives no time.
        const qint64 nanoseconds = values.value(QStringLiteral("st_mtime")).toLongLong(&ok);
        if (ok)
            info.mtime = QDateTime::fromMSecsSinceEpoch(nanoseconds / 1000000);
    }
    return info;
}

QList<AfcFileInfo> AfcClient::list(const QString &folder)
{
    // E.g. "/DCIM" becomes "/DCIM/" while "/" stays as it is, so names join without a doubled
    // slash.
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    QList<AfcFileInfo> entries;
    for (const QString &name : afc_read_dir(m_socket, folder)) {
        // The device names its entries; a name that is no single entry of the
        // folder would make a path somewhere else.
        if (!isSafePathComponent(name, Backslash::Character))
            continue;
        // One stat request per entry; a stat that throws ends list with that exception, and the
        // entries gathered so far are lost.
        const AfcFileInfo info = stat(prefix + name);
        if (info.isFile() || info.isDir())
            entries << info;
    }
    return entries;
}
