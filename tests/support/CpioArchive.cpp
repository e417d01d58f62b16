// SPDX-License-Identifier: GPL-3.0-or-later
#include "CpioArchive.h"

#include <archive.h>
#include <archive_entry.h>

#include <stdexcept>
#include <string>

namespace CpioArchive
{

// Builds a regular file entry. Its inode stays 0, so write() numbers it by its position in the
// list.
Entry file(const QByteArray &name, const QByteArray &content, qint64 mtime)
{
    Entry e;
    e.name = name;
    e.content = content;
    e.mtime = mtime;
    return e;
}

// A folder carries no content. write() gives it permission 0755 and size 0.
Entry folder(const QByteArray &name)
{
    Entry e;
    e.name = name;
    e.kind = Entry::Folder;
    return e;
}

// Used for Symlink, Fifo, CharDevice and Socket entries. write() uses linkTarget only when the
// kind is Symlink.
Entry special(const QByteArray &name, Entry::Kind kind, const QByteArray &linkTarget)
{
    Entry e;
    e.name = name;
    e.kind = kind;
    e.linkTarget = linkTarget;
    return e;
}

// Each entry records the number of names as its link count, and only the last name gets the bytes.
// For example, names {a, b, c} give three entries with links 3, and only c carries the content.
QList<Entry> hardLinked(const QList<QByteArray> &names, const QByteArray &content, qint64 inode)
{
    QList<Entry> entries;
    for (const QByteArray &name : names) {
        Entry e = file(name, name == names.last() ? content : QByteArray());
        e.inode = inode;
        e.links = unsigned(names.size());
        entries.append(e);
    }
    return entries;
}

namespace
{

// libarchive's write callback appends each block to the QByteArray given as client data and
// reports every byte as written, so the whole archive builds up in memory.
la_ssize_t appendTo(struct archive *, void *client, const void *buffer, size_t length)
{
    static_cast<QByteArray *>(client)->append(static_cast<const char *>(buffer), qsizetype(length));
    return la_ssize_t(length);
}

// Opening and closing need no work, since the output buffer belongs to write().
int opened(struct archive *, void *)
{
    return ARCHIVE_OK;
}

int closed(struct archive *, void *)
{
    return ARCHIVE_OK;
}

// Maps the kind to libarchive's file type bits. The final return is reached only by a value
// outside the enum.
mode_t typeOf(Entry::Kind kind)
{
    switch (kind) {
    case Entry::File:
        return AE_IFREG;
    case Entry::Folder:
        return AE_IFDIR;
    case Entry::Symlink:
        return AE_IFLNK;
    case Entry::Fifo:
        return AE_IFIFO;
    case Entry::CharDevice:
        return AE_IFCHR;
    case Entry::Socket:
        return AE_IFSOCK;
    }
    return AE_IFREG;
}

// ARCHIVE_OK and ARCHIVE_WARN pass. Only lower results throw, carrying libarchive's message, or
// "?" when it gives none.
void check(struct archive *a, int result)
{
    if (result < ARCHIVE_WARN)
        throw std::runtime_error(std::string("cpio: ") + (archive_error_string(a) ? archive_error_string(a) : "?"));
}

} // namespace

QByteArray write(const QList<Entry> &entries, bool gzip)
{
    QByteArray out;
    struct archive *a = archive_write_new();
    archive_write_set_format_cpio_newc(a);
    if (gzip)
        archive_write_add_filter_gzip(a);
    else
        archive_write_add_filter_none(a);
    // A last block of one byte leaves the output unpadded to libarchive's block size, so the bytes
    // returned are only the format's own.
    archive_write_set_bytes_in_last_block(a, 1);
    try {
        check(a, archive_write_open(a, &out, opened, appendTo, closed));
        // This counter advances for every entry, even one that has an inode of its own, so the
        // n-th entry (from 1) gets n. This is why hardLinked asks for inodes above the entry
        // count.
        ino_t inode = 1;
        for (const Entry &e : entries) {
            struct archive_entry *entry = archive_entry_new();
            archive_entry_set_pathname(entry, e.name.constData());
            archive_entry_set_filetype(entry, typeOf(e.kind));
            archive_entry_set_perm(entry, e.kind == Entry::Folder ? 0755 : 0644);
            archive_entry_set_mtime(entry, time_t(e.mtime), 0);
            archive_entry_set_ino(entry, e.inode ? e.inode : inode);
            ++inode;
            archive_entry_set_nlink(entry, e.links);
            if (e.kind == Entry::Symlink)
                archive_entry_set_symlink(entry, e.linkTarget.constData());
            if (e.kind == Entry::CharDevice)
                archive_entry_set_rdev(entry, 0x0103);
            archive_entry_set_size(entry, e.kind == Entry::File ? la_int64_t(e.content.size()) : 0);
            const int header = archive_write_header(a, entry);
            // The entry is freed before the header result is checked, so a throw from check does
            // not leak it.
            archive_entry_free(entry);
            check(a, header);
            // Only non-empty files write data. A short write is turned into ARCHIVE_FATAL so that
            // check throws.
            if (e.kind == Entry::File && !e.content.isEmpty()
                && archive_write_data(a, e.content.constData(), size_t(e.content.size())) != e.content.size())
                check(a, ARCHIVE_FATAL);
        }
        check(a, archive_write_close(a));
    } catch (...) {
        archive_write_free(a);
        throw;
    }
    archive_write_free(a);
    return out;
}

// A name found before offset 110 cannot have a whole header in front of it, so it counts as
// absent. For example, "a" found at 110 ends at 112 and stays 112, while "ab" found at 110 ends at
// 113 and rounds up to 116.
qsizetype dataOffset(const QByteArray &archive, const QByteArray &name)
{
    // newc: a 110-byte header, the name with its NUL, padded to 4 bytes.
    const qsizetype at = archive.indexOf(name + '\0');
    if (at < 110)
        return -1;
    qsizetype end = at + name.size() + 1;
    return (end + 3) & ~qsizetype(3);
}

} // namespace CpioArchive
