// SPDX-License-Identifier: GPL-3.0-or-later
#include "RealIOS5Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace
{

// Both functions below go over these two names.
const char *const kFiles[] = {"sms.db", "sms.db-wal"};

} // namespace

QString RealIOS5Files::keptFolder()
{
    // An unset or empty variable falls back to the folder under the source tree that
    // LARKSPAN_SOURCE_DIR names at build time.
    const QString named = qEnvironmentVariable("LARKSPAN_REAL_IOS5_DIR");
    return named.isEmpty() ? QStringLiteral(LARKSPAN_SOURCE_DIR "/tests/support/real-ios5") : named;
}

QString RealIOS5Files::whyAbsent()
{
    const QDir kept(keptFolder());
    // Reports only the first file missing; the answer is empty when both are regular files.
    for (const char *name : kFiles) {
        if (!QFileInfo(kept.filePath(QLatin1String(name))).isFile()) {
            return QStringLiteral("%1 is absent: the real iOS 5.1 phone's files are of unknown terms, and a source "
                                  "repacked without them leaves out what needs them")
                .arg(QDir::toNativeSeparators(kept.filePath(QLatin1String(name))));
        }
    }
    return QString();
}

QString RealIOS5Files::copyInto(const QString &sourceFolder)
{
    const QDir kept(keptFolder());
    const QString smsDb = QDir(sourceFolder).filePath(QStringLiteral("file-relay/var/mobile/Library/SMS/sms.db"));
    QDir().mkpath(QFileInfo(smsDb).absolutePath());
    for (const char *name : kFiles) {
        // The log is placed next to sms.db, under the name the engine looks for.
        const QString to = QFileInfo(smsDb).dir().filePath(QLatin1String(name));
        // The old copy is removed because QFile::copy does not overwrite. The new one is then set
        // to owner read and write only, whatever mode the kept file has.
        QFile::remove(to);
        if (!QFile::copy(kept.filePath(QLatin1String(name)), to)
            || !QFile::setPermissions(to, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            throw std::runtime_error("cannot copy the real iOS 5 files to " + to.toStdString());
    }
    return smsDb;
}
