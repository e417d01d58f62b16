// SPDX-License-Identifier: GPL-3.0-or-later
#include "ItemModelLoadBk.h"

#include <QBrush>
#include <QColor>
#include <QLocale>
#include <QSize>

namespace
{

// The node type given to every row this model adds.
constexpr int kBackupNode = 0;
// Pixel height each row asks for through Qt::SizeHintRole; only the height is given.
constexpr int kRowHeight = 25;
// Width the device icon is scaled to; its height follows from its aspect ratio.
constexpr int kIconWidth = 18;

} // namespace

// A null backup still makes a row, with empty text; data() then returns nothing for any of its
// cells.
ItemModelLoadBk::_BKItemNode::_BKItemNode(const QSharedPointer<BackupManifest> &backup)
    : _ItemNode(kBackupNode, backup ? backup->displayName : QString(), nullptr)
    , backup(backup)
{}

ItemModelLoadBk::ItemModelLoadBk(QObject *parent)
    : AbsTreeItemModel(parent)
    // Scaled once rather than for every painted row.
    , m_icon(QPixmap(QStringLiteral(":/res/iphone.png")).scaledToWidth(kIconWidth, Qt::FastTransformation))
{}

int ItemModelLoadBk::columnCount(const QModelIndex &) const
{
    return 3;
}

QVariant ItemModelLoadBk::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Only horizontal display text is given; any other orientation or role, or a section past the
    // three columns, yields an empty QVariant.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case 0:
        return QStringLiteral("Name");
    case 1:
        return QStringLiteral("Backup Date");
    case 2:
        return QStringLiteral("Path");
    default:
        return QVariant();
    }
}

QVariant ItemModelLoadBk::data(const QModelIndex &index, int role) const
{
    // An invalid index, a node of another type or a row with no backup gives an empty QVariant for
    // every role.
    const auto *node = dynamic_cast<const _BKItemNode *>(nodeOf(index));
    if (!node || !node->backup)
        return QVariant();
    const BackupManifest &backup = *node->backup;
    switch (role) {
    case Qt::DisplayRole:
    // The tooltip repeats the cell's own text, column by column.
    case Qt::ToolTipRole:
        switch (index.column()) {
        case 0:
            return backup.displayName;
        case 1:
            // The stored date is shown in local time, in the system locale's short form.
            return QLocale::system().toString(backup.info.date.toLocalTime(), QLocale::ShortFormat);
        case 2:
            return backup.folder.absolutePath();
        default:
            return QVariant();
        }
    case Qt::DecorationRole:
        return index.column() == 0 ? QVariant(m_icon) : QVariant();
    case Qt::BackgroundRole:
        // Rows alternate: row 0 is light grey (250), row 1 white, row 2 grey again.
        return index.row() % 2 == 1 ? QBrush(QColor(255, 255, 255)) : QBrush(QColor(250, 250, 250));
    case Qt::SizeHintRole:
        return QSize(0, kRowHeight);
    default:
        return QVariant();
    }
}

ItemModelLoadBk::_BKItemNode *ItemModelLoadBk::addBackup(const QSharedPointer<BackupManifest> &backup)
{
    const QDateTime date = backup ? backup->info.date : QDateTime();
    const QList<_ItemNode *> &rows = topLevelNodes();
    // Scans for the first listed row whose date is earlier; rows with a null backup never stop it.
    // With dates 30, 20 and 10 listed, a backup dated 20 stops at row 2, under the other 20. With
    // no earlier row it goes last.
    int row = 0;
    for (; row < rows.size(); ++row) {
        // Relies on every top-level node being a _BKItemNode.
        const auto *listed = static_cast<const _BKItemNode *>(rows.at(row));
        if (listed->backup && listed->backup->info.date < date)
            break;
    }
    auto *node = new _BKItemNode(backup);
    insertNode(nullptr, row, node);
    return node;
}

QSharedPointer<BackupManifest> ItemModelLoadBk::backupAt(const QModelIndex &index) const
{
    const auto *node = dynamic_cast<const _BKItemNode *>(nodeOf(index));
    return node ? node->backup : QSharedPointer<BackupManifest>();
}
