// SPDX-License-Identifier: GPL-3.0-or-later
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "AppFolders.h"
#include "FileBytes.h"
#include "FileSizeLimit.h"
#include "PrivateFiles.h"
#include "ThrownText.h"

#include <unistd.h>

namespace
{

// The application's fixed folder name. Every expected path ends in it, as a folder or with
// ".redirect" appended.
const QString kId = QStringLiteral("7A31C09E55D24fb8B1E6D0934C2AF7B1");

// Sets an environment variable for the life of the object, or unsets it,
// and puts the old state back.
class EnvScope
{
public:
    // Records at construction whether the variable was set and what it held, so the destructor can
    // restore either state.
    explicit EnvScope(const char *name)
        : m_name(name)
        , m_had(qEnvironmentVariableIsSet(name))
        , m_old(qgetenv(name))
    {}
    // A variable that was set, even to an empty value, is put back. One that was not set is
    // removed.
    ~EnvScope()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    void set(const QByteArray &value) { qputenv(m_name, value); }
    void unset() { qunsetenv(m_name); }

private:
    const char *m_name;
    bool m_had;
    QByteArray m_old;
};

// Points HOME and the data home at fresh folders of the test's own.
class AppFoldersTest : public ::testing::Test
{
protected:
    // HOME and XDG_DATA_HOME are pointed at fresh folders. QDir::homePath is then read back to
    // make sure HOME is honored, and cleanPath makes the folder paths comparable with the results.
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(dataHome.isValid());
        homeVar.set(QFile::encodeName(home.path()));
        dataHomeVar.set(QFile::encodeName(dataHome.path()));
        homePath = QDir::homePath();
        ASSERT_EQ(homePath, QDir::cleanPath(home.path()));
        dataPath = QDir::cleanPath(dataHome.path());
    }

    // Creates the parent folders first, so a file can be written anywhere below the home.
    void writeFile(const QString &path, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(path).path());
        writeWholeFile(path, bytes);
    }

    // Every entry below folder, as paths relative to it, sorted.
    static QStringList tree(const QString &folder)
    {
        QStringList entries;
        QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            entries << QDir(folder).relativeFilePath(it.next());
        entries.sort();
        return entries;
    }

    QTemporaryDir home;
    QTemporaryDir dataHome;
    // Declared after home and dataHome, these are destroyed first, so the variables are restored
    // before the folders they point at are removed.
    EnvScope homeVar{"HOME"};
    EnvScope dataHomeVar{"XDG_DATA_HOME"};
    QString homePath;
    QString dataPath;
};

TEST_F(AppFoldersTest, MakerFolderLiesInTheDataHome)
{
    struct Case
    {
        const char *name;
        const char *dataHome; // nullptr: unset; "@": the test's data home
        const char *expected; // "@data" or "@home" followed by the rest
    };
    // "@" in dataHome stands for the test's data home. An unset, empty or relative data home falls
    // back to .local/share below the home.
    const Case cases[] = {
        {"data home set", "@", "@data/Quenmarvile"},
        {"data home with a trailing slash", "@/", "@data/Quenmarvile"},
        {"data home unset", nullptr, "@home/.local/share/Quenmarvile"},
        {"data home empty", "", "@home/.local/share/Quenmarvile"},
        {"relative data home is ignored", "relative/share", "@home/.local/share/Quenmarvile"},
    };
    // A folder left over from a Windows-like layout changes nothing.
    QDir().mkpath(homePath + "/AppData/Roaming");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.dataHome)
            dataHomeVar.unset();
        else
            dataHomeVar.set(QByteArray(c.dataHome).replace("@", QFile::encodeName(dataPath)));
        const QString expected = QString::fromUtf8(c.expected).replace("@data", dataPath).replace("@home", homePath);
        EXPECT_EQ(roamingBaseDir(), expected);
        EXPECT_EQ(resolveAppDataDir(), expected + "/" + kId);
        EXPECT_EQ(redirectFilePath(), expected + "/" + kId + ".redirect");
        // Asking creates nothing.
        EXPECT_FALSE(QFileInfo::exists(roamingBaseDir()));
    }
    EXPECT_EQ(tree(homePath), QStringList({"AppData", "AppData/Roaming"}));
    EXPECT_TRUE(tree(dataPath).isEmpty());
}

TEST_F(AppFoldersTest, RedirectFileMovesTheFolderOnlyToAnExistingPath)
{
    const QString maker = dataPath + "/Quenmarvile";
    const QString redirect = maker + "/" + kId + ".redirect";
    EXPECT_EQ(redirectFilePath(), redirect);

    const QString target = homePath + "/elsewhere";
    const QString unicodeTarget = homePath + QStringLiteral("/Zoë's data");
    const QString plainFile = homePath + "/a-file";
    QDir().mkpath(target);
    QDir().mkpath(unicodeTarget);
    writeFile(plainFile, "x");

    struct Case
    {
        const char *name;
        QByteArray content; // empty and absent differ: see 'present'
        bool present;
        QString expectedRedirect;
        QString expectedAppData;
    };
    const QString fallback = maker + "/" + kId;
    // The redirect file is taken verbatim, with no trimming of blanks or line ends. It counts only
    // if that exact path exists, and a plain file counts too. Anything else falls back to the
    // application folder inside the maker folder.
    const Case cases[] = {
        {"no redirect file", {}, false, {}, fallback},
        {"empty file", "", true, {}, fallback},
        {"existing folder", target.toUtf8(), true, target, target + "/" + kId},
        {"trailing line end is part of the path", target.toUtf8() + "\n", true, {}, fallback},
        {"leading blank is part of the path", " " + target.toUtf8(), true, {}, fallback},
        {"trailing slash", target.toUtf8() + "/", true, target + "/", target + "/" + kId},
        {"UTF-8 path", unicodeTarget.toUtf8(), true, unicodeTarget, unicodeTarget + "/" + kId},
        {"missing folder", (homePath + "/nowhere").toUtf8(), true, {}, fallback},
        {"an existing plain file counts as a path", plainFile.toUtf8(), true, plainFile, plainFile + "/" + kId},
        {"far too long to be a path", QByteArray(5000, 'a'), true, {}, fallback},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(redirect);
        if (c.present)
            writeFile(redirect, c.content);
        // readRedirectDir returns an empty string for every unusable redirect, and
        // resolveAppDataDir then uses the fallback.
        EXPECT_EQ(readRedirectDir(), c.expectedRedirect);
        EXPECT_EQ(resolveAppDataDir(), c.expectedAppData);
    }
}

TEST_F(AppFoldersTest, WriteRedirectDirReplacesTheContentAndCreatesNoFolder)
{
    const QString maker = dataPath + "/Quenmarvile";
    const QString redirect = maker + "/" + kId + ".redirect";

    // Without a maker folder the redirect is not written, and no folder is made to hold it.
    writeRedirectDir(homePath);
    EXPECT_FALSE(QFileInfo::exists(maker));

    QDir().mkpath(maker);
    // The old content is longer than the new path, so comparing the whole file shows it was
    // replaced rather than overwritten in place.
    writeFile(redirect, "a much longer old content than the new path");
    const QString target = homePath + QStringLiteral("/dé");
    QDir().mkpath(target);
    writeRedirectDir(target);
    QFile f(redirect);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), target.toUtf8());
    EXPECT_EQ(readRedirectDir(), target);
}

TEST_F(AppFoldersTest, AppDataDirIsResolvedOnceAndCreatedOnEveryCall)
{
    // The first call fixes the folder for the rest of the process and creates it if it is missing.
    const QDir first = appDataDir();
    EXPECT_TRUE(first.isAbsolute());
    EXPECT_TRUE(first.exists());
    EXPECT_EQ(first.dirName(), kId);

    EXPECT_EQ(first.path(), dataPath + "/Quenmarvile/" + kId);

    // A new home or data home does not move the folder while the process runs.
    QTemporaryDir other;
    homeVar.set(QFile::encodeName(other.path()));
    dataHomeVar.set(QFile::encodeName(other.path()));
    // New HOME and XDG_DATA_HOME values are ignored after the first call, and nothing is made in
    // the new folders.
    EXPECT_EQ(appDataDir().path(), first.path());
    EXPECT_TRUE(tree(other.path()).isEmpty());

    ASSERT_TRUE(QDir(first.path()).removeRecursively());
    // Each call creates the folder again when it is gone.
    EXPECT_TRUE(appDataDir().exists());

    const QDir local = localDatabasesDir();
    EXPECT_TRUE(local.exists());
    EXPECT_EQ(local.path(), first.path() + "/local_databases");
}

TEST_F(AppFoldersTest, AppDataDirIsMadeForTheUserAlone)
{
    // Whatever the umask lets through, the folder and the maker folder made
    // for it are the user's alone; the data home around them was there.
    const QString dataHomeMode = QString::number(permissionBits(dataPath), 8);
    const QDir folder = appDataDir();
    EXPECT_EQ(permissionBits(folder.path()), 0700);
    EXPECT_EQ(permissionBits(dataPath + "/Quenmarvile"), 0700);
    EXPECT_EQ(QString::number(permissionBits(dataPath), 8), dataHomeMode);

    // Made again after it went, the same way.
    ASSERT_TRUE(QDir(folder.path()).removeRecursively());
    EXPECT_EQ(permissionBits(appDataDir().path()), 0700);

    // So is the folder of the local databases.
    EXPECT_EQ(permissionBits(localDatabasesDir().path()), 0700);
}

// The folder is resolved once per process, so each of these stands alone.
TEST_F(AppFoldersTest, ARedirectToAPlainFileIsAFaultAndNothingIsMadeThere)
{
    const QString maker = dataPath + "/Quenmarvile";
    const QString plainFile = homePath + "/notes & <more>.txt";
    writeFile(plainFile, "kept as it is");
    writeFile(maker + "/" + kId + ".redirect", plainFile.toUtf8());

    // The fault names both the redirect file and its target, with the target's characters as they
    // are. The plain file is not written, and nothing new appears in either tree.
    const QString fault = appDataDirFault();
    EXPECT_TRUE(fault.contains(maker + "/" + kId + ".redirect")) << fault.toStdString();
    EXPECT_TRUE(fault.contains(plainFile + ", which is not a folder")) << fault.toStdString();

    EXPECT_EQ(readWholeFile(plainFile), QByteArray("kept as it is"));
    EXPECT_EQ(tree(homePath), QStringList({"notes & <more>.txt"}));
    EXPECT_EQ(tree(dataPath), QStringList({"Quenmarvile", "Quenmarvile/" + kId + ".redirect"}));
}

TEST_F(AppFoldersTest, AMakerFolderThatIsAPlainFileIsAFault)
{
    writeFile(dataPath + "/Quenmarvile", "x");
    // With a plain file where the maker folder should be, the fault names the application folder
    // with the system's reason, and nothing else is made.
    EXPECT_EQ(
        appDataDirFault(),
        QStringLiteral("The data folder %1 cannot be created: Not a directory.").arg(dataPath + "/Quenmarvile/" + kId));
    EXPECT_EQ(tree(dataPath), QStringList({"Quenmarvile"}));
}

TEST_F(AppFoldersTest, ARedirectToAFolderIsNoFault)
{
    const QString target = homePath + "/elsewhere";
    QDir().mkpath(target);
    writeFile(dataPath + "/Quenmarvile/" + kId + ".redirect", target.toUtf8());
    EXPECT_EQ(appDataDirFault(), QString());
    // A redirect to a folder is no fault, and the application folder is created inside the target.
    EXPECT_TRUE(QFileInfo(target + "/" + kId).isDir());
}

// A data folder that is there but takes no file (full, read-only, another
// user's) is named with the system's reason; one that takes files is no
// fault, and the check leaves nothing behind.
TEST_F(AppFoldersTest, ADataFolderThatCannotBeWrittenIsNamedWithTheReason)
{
    const QString folder = appDataDir().path();
    // A folder that takes files gives an empty fault, and the check leaves no file behind in it.
    EXPECT_EQ(appDataDirWriteFault(), QString());
    EXPECT_TRUE(tree(folder).isEmpty()) << tree(folder).join(' ').toStdString();
    {
        // As on a full disk, whoever runs the test.
        FileSizeLimit limit(0);
        ASSERT_TRUE(limit.isSet());
        // The message is the system's reason followed by a fixed sentence on what still works
        // while the folder cannot be written.
        EXPECT_EQ(appDataDirWriteFault().toStdString(),
                  QStringLiteral("The data folder %1 cannot be written: File too large. Until it can, messages "
                                 "cannot be imported, backed up, deleted or transferred, and no phone's messages can "
                                 "be loaded; those already here can still be viewed, exported to a file and "
                                 "printed.")
                      .arg(folder)
                      .toStdString());
    }
    EXPECT_TRUE(tree(folder).isEmpty()) << tree(folder).join(' ').toStdString();
    // Root is not held back by permission bits, so the read-only check runs only for other users.
    if (::geteuid() != 0) {
        ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        EXPECT_TRUE(appDataDirWriteFault().endsWith(
            QStringLiteral("cannot be written: Permission denied. Until it can, messages cannot be imported, "
                           "backed up, deleted or transferred, and no phone's messages can be loaded; those already "
                           "here can still be viewed, exported to a file and printed.")))
            << appDataDirWriteFault().toStdString();
        // Write permission is given back so the temporary folder can be removed.
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
}

// What keeps a folder from being made or written, in the system's words.
TEST_F(AppFoldersTest, FolderFaultsGiveTheSystemsReason)
{
    writeFile(homePath + "/file", "x");
    QDir().mkpath(homePath + "/made");
    struct Case
    {
        const char *path; // below the home
        const char *createFault;
        const char *writeFault;
    };
    // Each case gives a path below the home, then the fault for creating it and the fault for
    // writing in it; an empty string means no fault. A missing parent can still be created, but
    // there is nothing to write into yet.
    const Case cases[] = {
        {"made", "", ""},
        {"file", "Not a directory", "Not a directory"},
        {"file/below", "Not a directory", "Not a directory"},
        {"missing/below", "", "No such file or directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        const QString path = homePath + "/" + QLatin1String(c.path);
        EXPECT_EQ(folderCreateFault(path).toStdString(), c.createFault);
        EXPECT_EQ(folderWriteFault(path).toStdString(), c.writeFault);
    }
    // Asking makes nothing.
    EXPECT_EQ(tree(homePath), QStringList({"file", "made"}));

    // With true the folders made are 0700. With false the test checks only that the folder exists,
    // not its mode.
    EXPECT_EQ(thrownText([&] { makeFolderOrThrow(homePath + "/file/below", true); }).toStdString(),
              QStringLiteral("can not create folder %1/file/below. Not a directory").arg(homePath).toStdString());
    makeFolderOrThrow(homePath + "/missing/below", true);
    EXPECT_EQ(permissionBits(homePath + "/missing/below"), 0700);
    makeFolderOrThrow(homePath + "/open/below", false);
    EXPECT_TRUE(QFileInfo(homePath + "/open/below").isDir());

    if (::geteuid() != 0) {
        ASSERT_TRUE(QFile::setPermissions(homePath + "/made", QFile::ReadOwner | QFile::ExeOwner));
        EXPECT_EQ(folderCreateFault(homePath + "/made/new").toStdString(), "Permission denied");
        EXPECT_EQ(folderWriteFault(homePath + "/made").toStdString(), "Permission denied");
        QFile::setPermissions(homePath + "/made", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
}

} // namespace
