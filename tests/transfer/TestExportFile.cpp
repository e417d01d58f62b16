// SPDX-License-Identifier: GPL-3.0-or-later
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextStream>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "ExportFile.h"
#include "ExportMessagesCsv.h"
#include "ExportSMSPdf.h"
#include "FileBytes.h"

namespace
{

const QDateTime kMade = QDateTime::fromSecsSinceEpoch(1000000000);

// The part file the export worker makes before an exporter opens it: empty,
// with a time of its own.
QString madePart(const QTemporaryDir &dir)
{
    const QString path = dir.filePath(QStringLiteral("out.part"));
    writeWholeFile(path, QByteArray());
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadWrite));
    EXPECT_TRUE(f.setFileTime(kMade, QFileDevice::FileModificationTime));
    return path;
}

} // namespace

// The exporters open the empty part file made for them without truncating
// it once more (a truncating open is what has ext4 write the file out at
// its close, which removing it then waits for): until they write, it keeps
// its time. A file that holds anything is emptied, as before.
TEST(ExportFileTest, AnEmptyFileIsOpenedWithoutATruncationAndAFullOneIsEmptied)
{
    struct Case
    {
        const char *name;
        std::function<std::shared_ptr<void>(const QString &)> open;
    };
    const Case cases[] = {
        {"the text exporters",
         [](const QString &path) {
             auto csv = std::make_shared<ExportMessagesCsv>(path);
             csv->begin();
             return std::shared_ptr<void>(csv);
         }},
        {"the PDF exporter",
         [](const QString &path) {
             auto pdf = std::make_shared<ExportSMSPdf>(path, [] { return false; });
             pdf->begin();
             return std::shared_ptr<void>(pdf);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = madePart(dir);
        const auto opened = c.open(path);
        EXPECT_EQ(QFileInfo(path).lastModified(), kMade);
    }

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("full"));
    writeWholeFile(path, QByteArray(4096, 'x'));
    QFile file(path);
    QString error;
    ASSERT_TRUE(openOutputFile(file, QIODevice::NotOpen, &error)) << error.toStdString();
    file.close();
    EXPECT_EQ(QFileInfo(path).size(), 0);
    QFile nowhere(dir.filePath(QStringLiteral("no/such/folder/file")));
    EXPECT_FALSE(openOutputFile(nowhere, QIODevice::NotOpen, &error));
    EXPECT_EQ(error, QStringLiteral("No such file or directory"));
}
