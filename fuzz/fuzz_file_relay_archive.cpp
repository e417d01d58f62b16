// SPDX-License-Identifier: GPL-3.0-or-later
// The archive a device's file_relay service sends, unpacked as a load from
// the device unpacks it: whatever the archive holds, nothing lands outside
// the output folder, only folders and regular files are made there, and they
// never hold more than the unpacking's bound (narrowed here, so that a run
// writes little). Past the bound the output folder goes.

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <sys/stat.h>

#include <stdexcept>
#include <vector>

#include "FuzzSupport.h"

// The unpacking step is reached without a device: the harness stands in
// for the thread's run, which hands it the received archive.
#define private public
#define protected public
#include "IOSLoadFileRelayThread.h"
#undef private
#undef protected

namespace
{

// Every entry under folder, links included and not followed.
void checkOnlyFoldersAndFiles(const QString &folder)
{
    QDirIterator it(folder, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st;
        FUZZ_CHECK(lstat(QFile::encodeName(path).constData(), &st) == 0, path);
        FUZZ_CHECK(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode), path);
    }
}

QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
}

qint64 bytesUnder(const QString &folder)
{
    qint64 total = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

IOSLoadFileRelayThread::UnpackLimits narrowLimits()
{
    IOSLoadFileRelayThread::UnpackLimits limits;
    limits.maxTotal = 4 << 20;
    limits.maxExpansion = 100;
    limits.expansionFloor = 1 << 20;
    limits.freeSpace = [](const QString &) { return qint64(-1); };
    return limits;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzzInit(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString scratch = fuzzScratch();
    const QString archivePath = scratch + QStringLiteral("/relay/file-relay.cpio");
    const QString output = scratch + QStringLiteral("/relay/file-relay");
    fuzzWriteFile(archivePath, fuzzBytes(data, size));
    QDir().mkpath(output);
    const QStringList homeBefore = entriesOf(fuzzHome());

    IOSLoadFileRelayThread worker(nullptr, nullptr);
    const IOSLoadFileRelayThread::UnpackLimits limits = narrowLimits();
    worker.setUnpackLimits(limits);
    std::vector<char> buffer(65536);
    try {
        worker.unpackArchive(archivePath, QDir(output), buffer.data(), int(buffer.size()));
    } catch (const std::runtime_error &) {
        // Refused or cut short; what was unpacked so far must still be sound.
    }

    FUZZ_CHECK(entriesOf(scratch) == QStringList{QStringLiteral("relay")});
    const QStringList relay = entriesOf(scratch + QStringLiteral("/relay"));
    FUZZ_CHECK(relay == (QStringList{QStringLiteral("file-relay"), QStringLiteral("file-relay.cpio")})
                   || relay == QStringList{QStringLiteral("file-relay.cpio")},
               relay.join(QLatin1Char(' ')));
    FUZZ_CHECK(bytesUnder(output) <= limits.maxTotal);
    FUZZ_CHECK(entriesOf(fuzzHome()) == homeBefore, entriesOf(fuzzHome()).join(QLatin1Char(' ')));
    checkOnlyFoldersAndFiles(output);
    return 0;
}
