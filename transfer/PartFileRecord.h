// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// The part files an export run made, written down as each is made, so that
// the part files of a run that was killed (which no handler hears) are
// known as the program's own and removed by the next run, and never a file
// of the same name that is not.
//
// Each run keeps a record of its own in the application-data folder,
// "exports/<process id>-<n>.parts": one line for each part file it created,
// with the device and inode of the very file. The run holds an flock of its
// record while it lives, which the system ends with the process: a record
// nobody holds is an earlier run's that ended without tidying up. The
// record goes when the run ends.
class PartFileRecord
{
public:
    PartFileRecord() = default;
    ~PartFileRecord();
    PartFileRecord(const PartFileRecord &) = delete;
    PartFileRecord &operator=(const PartFileRecord &) = delete;

    // Makes the new, empty file at path (nothing may stand there) and writes
    // it down. False, with errno set, when it cannot be made; a record that
    // cannot be written only costs the removal after a kill.
    bool create(const QString &path);

    // Removes the part files that earlier runs made and left, each still
    // the very file the run made, and their records. Runs still going keep
    // theirs.
    static void removeLeftovers();

private:
    void open();
    // Writes down the file open on fd, to be named path.
    void write(int fd, const QByteArray &path);

    int m_fd = -1;
    QString m_path;
    bool m_tried = false;
};
