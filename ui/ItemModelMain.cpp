// SPDX-License-Identifier: GPL-3.0-or-later
#include "ItemModelMain.h"

#include <QBrush>
#include <QColor>
#include <QImage>
#include <QSize>

#include "MessageOrder.h"
#include "ViewIcon.h"
#include "_ChatSessionItemNode.h"
#include "_IOSDeviceItemNode.h"
#include "_LocalDBItemNode.h"
#include "_RootDeviceItemNode.h"
#include "_RootLocalDBItemNode.h"

namespace
{

// Height of every row, given as the size hint; the width of 0 leaves it to the view.
constexpr int kRowHeight = 25;
// No node of this type is made, but it keeps its picture.
constexpr int kOtherPhoneType = 4;

// Pictures for the fixed node types; any other type gives a null image, which data() turns into no
// decoration.
QImage iconOfType(int type)
{
    switch (type) {
    case _RootDeviceItemNode::Type:
        return viewIcon(QStringLiteral(":/res/devices.png"));
    case _RootLocalDBItemNode::Type:
        return viewIcon(QStringLiteral(":/res/databases.png"));
    case _IOSDeviceItemNode::Type:
        return viewIcon(QStringLiteral(":/res/iphone.png"));
    case kOtherPhoneType:
        return viewIcon(QStringLiteral(":/res/android.png"));
    case _LocalDBItemNode::Type:
        return viewIcon(QStringLiteral(":/res/database.png"));
    default:
        return QImage();
    }
}

// Tries JPEG, then PNG; empty or undecodable bytes give a null image, so the caller falls back to
// the contact picture. A decoded photo is scaled to a height of kViewIconWidth.
QImage contactPhoto(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return QImage();
    QImage photo;
    if (!photo.loadFromData(bytes, "JPEG") && !photo.loadFromData(bytes, "PNG"))
        return QImage();
    return photo.scaledToHeight(kViewIconWidth, Qt::FastTransformation);
}

// The contact's photo for a one-to-one conversation, the group picture for
// a group, else the contact picture.
QImage sessionPicture(const _ChatSessionItemNode *session)
{
    // Only the group's first conversation decides the picture; a group without conversations has
    // none.
    const _MsgChat *chat = session->chats.isEmpty() ? nullptr : session->chats.first();
    if (!chat)
        return QImage();
    // More than one handle means a group conversation.
    if (chat->handles.size() > 1)
        return viewIcon(QStringLiteral(":/res/group.png"));
    QImage photo;
    const QList<_MsgHandle *> members = chat->handleList();
    // The photo is used only when handleList yields exactly one member; otherwise, or when that
    // member has no readable photo, the contact picture is shown.
    if (members.size() == 1)
        photo = contactPhoto(members.first()->_photo);
    if (photo.isNull())
        photo = viewIcon(QStringLiteral(":/res/contact.png"));
    return photo;
}

} // namespace

ItemModelMain::ItemModelMain(QObject *parent)
    : AbsTreeItemModel(parent)
    , m_deviceRoot(new _RootDeviceItemNode(tr("IDS_ROOT_DEVICE")))
    , m_localDbRoot(new _RootLocalDBItemNode(tr("IDS_ROOT_LOCALDB")))
{
    // Devices take the first top-level row, local databases the second.
    appendNode(nullptr, m_deviceRoot);
    appendNode(nullptr, m_localDbRoot);
}

int ItemModelMain::columnCount(const QModelIndex &) const
{
    return 1;
}

QVariant ItemModelMain::headerData(int, Qt::Orientation, int) const
{
    return QVariant();
}

QVariant ItemModelMain::data(const QModelIndex &index, int role) const
{
    _ItemNode *node = nodeOf(index);
    // nodeOf gives null for an index that is not this model's node.
    if (!node || index.row() < 0 || index.column() < 0)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return node->name;
    case Qt::DecorationRole: {
        // Nodes other than conversations are drawn with a picture chosen by their type.
        if (node->type != _ChatSessionItemNode::Type) {
            const QImage icon = iconOfType(node->type);
            return icon.isNull() ? QVariant() : QVariant(icon);
        }
        auto *session = static_cast<_ChatSessionItemNode *>(node);
        // While the conversation's source is being read, a picture not yet made is left out rather
        // than made from records in flux; one made earlier is still shown.
        if (!session->decorationMade && m_reading.contains(session->parent))
            return QVariant();
        // Made once and kept on the node, even when it is null, so a conversation without a
        // picture is not looked at again. data() is const, but the node it changes is reached
        // through a pointer.
        if (!session->decorationMade) {
            session->decoration = sessionPicture(session);
            session->decorationMade = true;
        }
        return session->decoration.isNull() ? QVariant() : QVariant(session->decoration);
    }
    case Qt::ForegroundRole:
        // Conversations marked as recycled are drawn in red.
        if (node->type == _ChatSessionItemNode::Type && static_cast<_ChatSessionItemNode *>(node)->recycled)
            return QBrush(QColor(255, 0, 0));
        return QVariant();
    case Qt::SizeHintRole:
        return QSize(0, kRowHeight);
    default:
        return QVariant();
    }
}

_IOSDeviceItemNode *ItemModelMain::addDevice(QSharedPointer<AbsMessageDb> db, QSharedPointer<const IOSDevice> device,
                                             const QString &name)
{
    // The node is made with the root as its parent and then appended under it, so the views are
    // told of the new row.
    auto *node = new _IOSDeviceItemNode(m_deviceRoot, name, std::move(device), std::move(db));
    appendNode(m_deviceRoot, node);
    return node;
}

_LocalDBItemNode *ItemModelMain::addLocalDb(QSharedPointer<AbsMessageDb> db, const QString &name)
{
    auto *node = new _LocalDBItemNode(m_localDbRoot, name, std::move(db));
    appendNode(m_localDbRoot, node);
    return node;
}

void ItemModelMain::setReading(const _AbsDBItemNode *node, bool reading)
{
    if (reading) {
        // Starting a read only marks the source; data() checks the mark.
        m_reading.insert(node);
        return;
    }
    m_reading.remove(node);
    // The pictures left out meanwhile are made now, of a source still listed.
    const _ItemNode *source = node;
    // The source may have been removed from the tree during the read; only a source still directly
    // under one of the two roots is refreshed.
    if (!m_deviceRoot->children.contains(source) && !m_localDbRoot->children.contains(source))
        return;
    // Telling the views that the decoration of every conversation changed makes them ask again,
    // and the pictures left out are made now.
    if (!source->children.isEmpty())
        emit dataChanged(indexOfNode(source->children.first()), indexOfNode(source->children.last()),
                         {Qt::DecorationRole});
}

void ItemModelMain::loadChatSessions(_AbsDBItemNode *node)
{
    if (!node)
        return;
    // The old conversation nodes go first, so calling this again replaces them instead of adding
    // to them.
    removeChildren(node);
    QList<_MsgChatGroup> groups = groupChatsByIdentifier(node->dataSet);
    sortChatGroups(groups);
    QList<_ItemNode *> sessions;
    sessions.reserve(groups.size());
    // Every node is built first and appended in one call.
    for (const _MsgChatGroup &group : groups)
        sessions.append(new _ChatSessionItemNode(node, group));
    appendNodes(node, sessions);
}
