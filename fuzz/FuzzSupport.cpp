// SPDX-License-Identifier: GPL-3.0-or-later
#include "FuzzSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace
{

// The private home folder of the process, set once by fuzzInit; it stays empty until then, and
// removeHome does nothing while it is empty.
QString g_home;

void removeHome()
{
    // Runs through atexit, so only on a normal exit; std::abort skips atexit handlers, so the
    // folder of an input that failed a check stays on disk.
    if (!g_home.isEmpty())
        QDir(g_home).removeRecursively();
}

} // namespace

void fuzzInit(int *argc, char ***argv)
{
    const char *base = std::getenv("TMPDIR");
    // Uses TMPDIR when it is set and not empty, otherwise /tmp; mkdtemp replaces the six X's in
    // place, so templ holds the created folder's path afterwards.
    QByteArray templ = QByteArray(base && *base ? base : "/tmp") + "/larkspan-fuzz-XXXXXX";
    if (!mkdtemp(templ.data())) {
        std::perror("mkdtemp");
        std::abort();
    }
    g_home = QString::fromLocal8Bit(templ);
    std::atexit(removeHome);
    QDir(g_home).mkpath(QStringLiteral("tmp"));
    QDir(g_home).mkpath(QStringLiteral("data"));
    // Every place the program may keep files now lies inside the new folder; config and cache are
    // only named here, not created.
    setenv("HOME", templ.constData(), 1);
    setenv("TMPDIR", (templ + "/tmp").constData(), 1);
    setenv("XDG_DATA_HOME", (templ + "/data").constData(), 1);
    setenv("XDG_CONFIG_HOME", (templ + "/config").constData(), 1);
    setenv("XDG_CACHE_HOME", (templ + "/cache").constData(), 1);
    setenv("TZ", "UTC", 1);
    setenv("LANG", "C.UTF-8", 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Lives for the whole process, as in the program.
    static int qtArgc = 1;
    // QCoreApplication keeps references to argc and argv, so both are static; argv[0] comes from
    // the fuzzer's arguments when there are any.
    static char *qtArgv[] = {argc && *argc > 0 ? (*argv)[0] : const_cast<char *>("fuzz"), nullptr};
    new QCoreApplication(qtArgc, qtArgv);
}

QString fuzzHome()
{
    return g_home;
}

QString fuzzScratch()
{
    const QString path = g_home + QStringLiteral("/scratch");
    // Removed and remade on every call, so each input starts from an empty folder and any path
    // taken from an earlier call is emptied too.
    QDir(path).removeRecursively();
    if (!QDir().mkpath(path))
        fuzzFail("the scratch folder cannot be made", path);
    return path;
}

QByteArray fuzzBytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

void fuzzWriteFile(const QString &path, const QByteArray &bytes)
{
    // Creates the parent folders first, so a nested path such as the cached database's can be
    // written into a fresh scratch folder.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A short write counts as a failure, the same as an open that fails.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        fuzzFail("a scratch file cannot be written", path);
}

void fuzzFail(const char *what, const QString &detail)
{
    std::fprintf(stderr, "fuzz check failed: %s %s\n", what, detail.toLocal8Bit().constData());
    std::fflush(stderr);
    std::abort();
}
