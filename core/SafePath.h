// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStringView>

// Names taken from outside data (a backup's catalogue, a device's archive or
// folder listing, a device identifier, a database name) are joined to a
// folder of ours; these checks make sure nothing so built leaves that folder.

// Whether a backslash in a name separates components or is a plain
// character. Names that stand for folders of our own refuse it, since a
// folder copied to another system would read it as a separator; names of a
// device's own files may hold it.
enum class Backslash {
    Separator,
    Character
};

// Exactly one entry of a folder: not empty, not "." or "..", and holding no
// "/", no NUL and (unless it counts as a character) no "\".
bool isSafePathComponent(QStringView name, Backslash backslash = Backslash::Separator);

// Whether the name fits in one entry of a folder as the file system stores
// it: 255 bytes at most, in the file system's encoding. A folder of ours
// named by outside data (a device identifier) is held to it before it is
// made, so that a name too long is refused rather than silently not made.
bool fitsFolderEntry(QStringView name);
// The same for an entry of the folder at path, as its own file system
// stores names (its NAME_MAX); 255 bytes where the system does not say.
bool fitsFolderEntry(QStringView name, const QString &folder);
// The longest name in bytes that an entry of the folder at path may have.
qsizetype folderEntryLimit(const QString &folder);

// A relative path of one or more "/"-separated components, each one entry
// as above with the backslash a plain character: no leading or trailing "/",
// no empty, "." or ".." component, no NUL.
bool isSafeRelativePath(QStringView path);

// Whether a path below the phone user's home folder ("Library/SMS/...",
// without the "~/") names a file inside the folder where the phone keeps
// message attachments, "Library/SMS/Attachments": below it, not ending in
// "/", with no ".." component and no NUL. A message's file name is outside
// data; a file copied under it anywhere else could stand in for the phone's
// own files (its sms.db, its address book). Empty and "." components stay
// inside the folder, and are left to the caller.
bool isPhoneAttachmentPath(QStringView homePath);
