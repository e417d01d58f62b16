// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDir>
#include <QString>

// The product identifier names the application-data folder and its redirect
// file; the web service knows the program by it too.
inline constexpr char kProductId[] = "7A31C09E55D24fb8B1E6D0934C2AF7B1";

// The user's data home: $XDG_DATA_HOME when that names an absolute path and
// <home>/.local/share otherwise (a relative value is ignored, as the XDG rules
// ask). Nothing is created.
QString dataHomeDir();

// The maker folder: "Quenmarvile" in the user's data home. Nothing is created.
QString roamingBaseDir();

// Path of the redirect file inside the maker folder.
QString redirectFilePath();

// The folder named by the redirect file, exactly as written there (nothing is
// trimmed), when that file can be read and the path exists; otherwise empty.
QString readRedirectDir();

// Replaces the redirect file's content with the path in UTF-8. Does nothing
// when the file cannot be opened for writing; the maker folder is not created.
void writeRedirectDir(const QString &path);

// Where the application-data folder is by the rules above, computed afresh
// and not created: <redirect target or maker folder>/<product id>, absolute.
QString resolveAppDataDir();

// The application-data folder. Its path is resolved on the first call and
// kept for the life of the process; the folder and its missing parents are
// created on every call, for the user alone (0700), when missing (a failure
// shows later, where files are written).
QDir appDataDir();

// <application-data folder>/local_databases, created when missing, for the
// user alone (0700).
QDir localDatabasesDir();

// Why the application-data folder cannot be used, for the user's eyes; empty
// when it is a folder. Asks appDataDir to create it first, so nothing more
// is created than that call would; in particular nothing is made in place of
// a plain file that the redirect file names.
QString appDataDirFault();

// Why nothing can be written into the application-data folder (read-only,
// full, another user's), for the user's eyes; empty when it can, or when it
// is no folder (appDataDirFault tells of that).
QString appDataDirWriteFault();

// Why the folder cannot be made, in the system's words ("Not a directory",
// "Permission denied", ...), found by trying to make the first of its
// missing folders; empty when a folder stands at the path.
QString folderCreateFault(const QString &path);

// Why no file can be written into the folder, in the system's words ("Read-
// only file system", "No space left on device", ...), found by writing a
// small file there and taking it away again; empty when that works.
QString folderWriteFault(const QString &path);

// Makes the folder with its missing parents unless one stands there; a
// private one, as everything holding a person's messages, for the user
// alone (0700), also when it was there already. Throws std::runtime_error
// "can not create folder <path>. <the system's reason>" when there is none
// afterwards.
void makeFolderOrThrow(const QString &path, bool privateFolder);
