// SPDX-License-Identifier: GPL-3.0-or-later
#include <QAbstractItemModelTester>
#include <QBrush>
#include <QBuffer>
#include <QImage>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "EnglishTexts.h"
#include "ItemModelMain.h"
#include "MsgSetBuilder.h"
#include "_ChatSessionItemNode.h"
#include "_IOSDeviceItemNode.h"
#include "_LocalDBItemNode.h"
#include "_RootDeviceItemNode.h"
#include "_RootLocalDBItemNode.h"

namespace
{

using Node = AbsTreeItemModel::_ItemNode;

// Lets a test hang nodes of any type into the tree.
class ProbeModel : public ItemModelMain
{
public:
    // Builds a bare node with any type number and appends it through appendNode, so tests can
    // query data() for node types that no public add method creates. The node is returned so its
    // index can be looked up.
    Node *addPlain(Node *parent, int type, const QString &name)
    {
        auto *node = new Node(type, name, parent);
        appendNode(parent, node);
        return node;
    }
    // Inserts a node built outside the model through the same appendNode path, for shapes that
    // loadChatSessions never produces.
    void add(Node *parent, Node *node) { appendNode(parent, node); }
};

// Scales a resource picture to width 18 with fast transformation, the form the tests expect icons
// to take. A path that does not load gives a null image.
QImage resourceAtWidth(const QString &path)
{
    return QImage(path).scaledToWidth(18, Qt::FastTransformation);
}

// Encodes an image in the named format, such as "JPEG" or "PNG", by writing into an in-memory
// QBuffer. The result is the kind of bytes a handle's _photo holds.
QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Fills a w by h RGB32 image with one colour. The 40 by 20 red image in ConversationPictures
// scales to height 18 as 36 by 18, which no width-scaled icon matches.
QImage solid(int w, int h, QColor colour)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Collects a node's direct child names in tree order, so one list comparison checks both
// membership and order.
QStringList childNames(const Node *node)
{
    QStringList names;
    for (const Node *child : node->children)
        names.append(child->name);
    return names;
}

// Each test builds its own model, so no tree state carries over between tests.
class ItemModelMainTest : public ::testing::Test
{
protected:
    // A local database whose record set the builder fills.
    _LocalDBItemNode *addSource(ItemModelMain &model, const QString &name = QStringLiteral("db"))
    {
        // The database pointer is null, so nothing is read from a real store. Chats come only from
        // what MsgSetBuilder writes into dataSet. The name defaults to "db".
        return model.addLocalDb(QSharedPointer<AbsMessageDb>(), name);
    }

private:
    EnglishTexts m_english;
};

TEST_F(ItemModelMainTest, FreshTreeHasTheTwoRoots)
{
    ItemModelMain model;
    // The tester checks the model's structural contract now and after every later change signal.
    // Fatal mode aborts the test on a violation instead of only logging it.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.columnCount(), 1);
    const QModelIndex devices = model.index(0, 0);
    const QModelIndex local = model.index(1, 0);
    EXPECT_EQ(model.data(devices).toString(), QStringLiteral("Devices"));
    EXPECT_EQ(model.data(local).toString(), QStringLiteral("Local Databases"));
    EXPECT_EQ(model.data(local, Qt::ToolTipRole).toString(), QStringLiteral("Local Databases"));
    EXPECT_EQ(model.nodeOf(devices), model.deviceRoot());
    EXPECT_EQ(model.nodeOf(local), model.localDbRoot());
    EXPECT_EQ(model.deviceRoot()->type, 1);
    EXPECT_EQ(model.localDbRoot()->type, 2);
    EXPECT_EQ(model.rowCount(devices), 0);
    EXPECT_EQ(model.rowCount(local), 0);
    // No header text exists in either orientation, for both display and tooltip roles.
    for (int role : {int(Qt::DisplayRole), int(Qt::ToolTipRole)}) {
        EXPECT_FALSE(model.headerData(0, Qt::Horizontal, role).isValid());
        EXPECT_FALSE(model.headerData(0, Qt::Vertical, role).isValid());
    }
}

// Each type maps to at most one picture. Types 1 to 5 each get their own resource scaled to width
// 18, while types 0 and 7 get no decoration. Every type shares the 0 by 25 size hint and has no
// foreground, edit or background data.
TEST_F(ItemModelMainTest, PicturesAndSizeByNodeType)
{
    struct Case
    {
        int type;
        const char *picture; // null: none
    };
    const Case cases[] = {
        {0, nullptr},
        {1, ":/res/devices.png"},
        {2, ":/res/databases.png"},
        {3, ":/res/iphone.png"},
        {4, ":/res/android.png"},
        {5, ":/res/database.png"},
        {7, nullptr},
    };
    ProbeModel model;
    // All cases share one model, so each later node is checked with earlier siblings already under
    // the local root.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        Node *node = model.addPlain(model.localDbRoot(), c.type, QStringLiteral("n"));
        const QModelIndex index = model.indexOfNode(node);
        const QVariant picture = model.data(index, Qt::DecorationRole);
        if (!c.picture) {
            EXPECT_FALSE(picture.isValid());
        } else {
            const QImage expected = resourceAtWidth(QString::fromLatin1(c.picture));
            // Without this guard a missing resource would give two null images that compare equal
            // and hide a wrong mapping.
            ASSERT_FALSE(expected.isNull());
            EXPECT_EQ(picture.value<QImage>().width(), 18);
            EXPECT_EQ(picture.value<QImage>(), expected);
        }
        EXPECT_EQ(model.data(index, Qt::SizeHintRole).toSize(), QSize(0, 25));
        EXPECT_FALSE(model.data(index, Qt::ForegroundRole).isValid());
        EXPECT_FALSE(model.data(index, Qt::EditRole).isValid());
        EXPECT_FALSE(model.data(index, Qt::BackgroundRole).isValid());
    }
    // An invalid index yields no display data.
    EXPECT_FALSE(model.data(QModelIndex()).isValid());
}

// The cases straddle one boundary. Rowids of -1947483646 and above, including 0 and positive ids,
// get no foreground. -1947483647 and anything lower, including a value outside the 32-bit range,
// get a pure red brush.
TEST_F(ItemModelMainTest, RecycledConversationsArePaintedRed)
{
    struct Case
    {
        qint64 rowid;
        bool red;
    };
    const Case cases[] = {
        {5, false},
        {0, false},
        {-1, false},
        {-1947483646, false},
        {-1947483647, true},
        {-2047483647, true},
        {Q_INT64_C(-5000000000), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rowid);
        // A fresh model per case keeps exactly one session under the source, so the session's row
        // is always 0.
        ItemModelMain model;
        _LocalDBItemNode *source = addSource(model);
        MsgSetBuilder b(source->dataSet);
        // The third argument reappears as the session's last value, as
        // SessionsAreGroupedByIdentifierNewestFirst shows.
        b.chat(c.rowid, QStringLiteral("+100"), 10);
        model.loadChatSessions(source);
        ASSERT_EQ(source->children.size(), 1);
        const QVariant paint = model.data(model.indexOfNode(source->children.first()), Qt::ForegroundRole);
        if (c.red)
            EXPECT_EQ(paint.value<QBrush>().color(), QColor(255, 0, 0));
        else
            EXPECT_FALSE(paint.isValid());
    }
}

// With zero or one handle, a session shows that handle's photo when it decodes and the contact
// icon otherwise. With two or more handles it shows the group icon, even if one handle has a
// photo.
TEST_F(ItemModelMainTest, ConversationPictures)
{
    const QImage contact = resourceAtWidth(QStringLiteral(":/res/contact.png"));
    const QImage group = resourceAtWidth(QStringLiteral(":/res/group.png"));
    const QImage wide = solid(40, 20, Qt::red);
    // JPEG is lossy, so the expectation comes from decoding the same encoded bytes, not from the
    // source image. Photos are scaled by height, unlike the width-scaled icons.
    const QImage jpegPhoto = QImage::fromData(encoded(wide, "JPEG"), "JPEG").scaledToHeight(18, Qt::FastTransformation);
    // PNG is lossless, so scaling the source image directly gives the same pixels as decoding its
    // PNG bytes.
    const QImage pngPhoto = wide.scaledToHeight(18, Qt::FastTransformation);

    struct Case
    {
        const char *name;
        QList<QByteArray> photos; // one handle per entry
        QImage expected;
    };
    const Case cases[] = {
        {"NoHandle", {}, contact},
        {"HandleWithoutPhoto", {QByteArray()}, contact},
        {"JpegPhoto", {encoded(wide, "JPEG")}, jpegPhoto},
        {"PngPhoto", {encoded(wide, "PNG")}, pngPhoto},
        {"PhotoThatDoesNotDecode", {QByteArray("not a picture")}, contact},
        {"TwoHandlesOneWithPhoto", {encoded(wide, "PNG"), QByteArray()}, group},
        {"ThreeHandles", {QByteArray(), QByteArray(), QByteArray()}, group},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ItemModelMain model;
        _LocalDBItemNode *source = addSource(model);
        MsgSetBuilder b(source->dataSet);
        _MsgChat *chat = b.chat(1, QStringLiteral("id"), 10);
        // Handle rowids start at 1 and identifiers run "+100", "+101" and so on. Each photo entry
        // is written straight into the handle's _photo.
        for (int i = 0; i < c.photos.size(); ++i)
            b.handle(chat, i + 1, QStringLiteral("+10%1").arg(i))->_photo = c.photos.at(i);
        model.loadChatSessions(source);
        ASSERT_EQ(source->children.size(), 1);
        const QModelIndex index = model.indexOfNode(source->children.first());
        const QImage shown = model.data(index, Qt::DecorationRole).value<QImage>();
        // Comparing sizes first makes a wrong choice of picture show up as a dimension mismatch
        // before the pixel comparison.
        EXPECT_EQ(shown.size(), c.expected.size());
        EXPECT_EQ(shown, c.expected);
        // Asked again (every paint), the same picture comes back.
        EXPECT_EQ(model.data(index, Qt::DecorationRole).value<QImage>(), shown);
    }
}

// A session built from an empty _MsgChatGroup has no chats to draw a name, picture or colour from.
// data() must then return empty results rather than touch a missing chat.
TEST_F(ItemModelMainTest, SessionWithoutChatsHasNoPicture)
{
    ProbeModel model;
    _LocalDBItemNode *source = addSource(model);
    // The session is given the source as parent and is appended by hand below.
    auto *session = new _ChatSessionItemNode(source, _MsgChatGroup{});
    model.add(source, session); // loadChatSessions never builds one; the model still copes
    EXPECT_EQ(session->name, QString());
    const QModelIndex index = model.indexOfNode(session);
    EXPECT_FALSE(model.data(index, Qt::DecorationRole).isValid());
    EXPECT_FALSE(model.data(index, Qt::ForegroundRole).isValid());
}

// The two "+1555" chats merge into one session whose chats keep build order and whose last is 20,
// from annB. Sessions sort by last descending: Ann 20, Bob 15, cat 5. A handle with no display
// name leaves the identifier as the session's name.
TEST_F(ItemModelMainTest, SessionsAreGroupedByIdentifierNewestFirst)
{
    ItemModelMain model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    _LocalDBItemNode *source = addSource(model);
    MsgSetBuilder b(source->dataSet);
    _MsgChat *annA = b.chat(1, QStringLiteral("+1555"), 10);
    b.handle(annA, 1, QStringLiteral("+1555"), QStringLiteral("Ann"));
    _MsgChat *bob = b.chat(2, QStringLiteral("+1666"), 15);
    b.handle(bob, 2, QStringLiteral("+1666"), QStringLiteral("Bob"));
    _MsgChat *annB = b.chat(3, QStringLiteral("+1555"), 20);
    b.handle(annB, 3, QStringLiteral("+1555"), QStringLiteral("Ann Other"));
    _MsgChat *cat = b.chat(4, QStringLiteral("cat@example.org"), 5);
    b.handle(cat, 4, QStringLiteral("cat@example.org"));

    model.loadChatSessions(source);

    ASSERT_EQ(source->children.size(), 3);
    // The group is named after its first chat, without numbers.
    EXPECT_EQ(childNames(source), (QStringList{"Ann", "Bob", "cat@example.org"}));
    const auto *ann = static_cast<_ChatSessionItemNode *>(source->children.at(0));
    // Type 6 is the chat session node type asserted throughout these tests.
    EXPECT_EQ(ann->type, 6);
    EXPECT_EQ(ann->parent, source);
    EXPECT_EQ(ann->last, 20);
    EXPECT_EQ(ann->chats, (QList<_MsgChat *>{annA, annB}));
    EXPECT_EQ(static_cast<_ChatSessionItemNode *>(source->children.at(1))->last, 15);
    EXPECT_EQ(model.rowCount(model.indexOfNode(source)), 3);
    EXPECT_EQ(model.data(model.indexOfNode(ann)).toString(), QStringLiteral("Ann"));
}

// A second load must replace the sessions, not add to them. The first load removes nothing and
// inserts once. The second removes rows 0 to 1 in one signal and then inserts rows 0 to 1, leaving
// two children, not four.
TEST_F(ItemModelMainTest, LoadingSessionsAgainGivesOneSetOfNodes)
{
    ItemModelMain model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    _LocalDBItemNode *source = addSource(model);
    MsgSetBuilder b(source->dataSet);
    b.chat(1, QStringLiteral("a"), 1);
    b.chat(2, QStringLiteral("b"), 2);

    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    model.loadChatSessions(source);
    EXPECT_EQ(removed.size(), 0);
    // One insertion signal covers both new sessions, so rows are announced as a single block.
    ASSERT_EQ(inserted.size(), 1);
    model.loadChatSessions(source);

    EXPECT_EQ(source->children.size(), 2);
    EXPECT_EQ(model.rowCount(model.indexOfNode(source)), 2);
    ASSERT_EQ(removed.size(), 1);
    ASSERT_EQ(inserted.size(), 2);
    // Each spied signal carries the parent, the first row and the last row, in that order.
    for (const QList<QVariant> &signal : {removed.at(0), inserted.at(1)}) {
        EXPECT_EQ(signal.at(0).value<QModelIndex>(), model.indexOfNode(source));
        EXPECT_EQ(signal.at(1).toInt(), 0);
        EXPECT_EQ(signal.at(2).toInt(), 1);
    }
}

// A source with no chats adds no rows and emits nothing, and a null source is accepted without
// effect.
TEST_F(ItemModelMainTest, EmptySourceGetsNoSessionsAndNoSignal)
{
    ItemModelMain model;
    _LocalDBItemNode *source = addSource(model);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    model.loadChatSessions(source);
    // Passing nullptr must return quietly rather than dereference the source.
    model.loadChatSessions(nullptr);
    EXPECT_TRUE(source->children.isEmpty());
    EXPECT_EQ(inserted.size(), 0);
}

// Each addLocalDb appends a type 5 node with a non-null dataSet under the local root and emits one
// rowsInserted. Two sources therefore give two signals, the second at row 1.
TEST_F(ItemModelMainTest, LocalDatabasesAreAppendedAndAnnounced)
{
    ItemModelMain model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    _LocalDBItemNode *first = addSource(model, QStringLiteral("alpha"));
    _LocalDBItemNode *second = addSource(model, QStringLiteral("beta"));
    EXPECT_EQ(first->type, 5);
    EXPECT_EQ(first->parent, model.localDbRoot());
    EXPECT_FALSE(first->dataSet.isNull());
    EXPECT_EQ(childNames(model.localDbRoot()), (QStringList{"alpha", "beta"}));
    ASSERT_EQ(inserted.size(), 2);
    // Signal arguments are parent index, then first row.
    EXPECT_EQ(inserted.at(1).at(0).value<QModelIndex>(), model.indexOfNode(model.localDbRoot()));
    EXPECT_EQ(inserted.at(1).at(1).toInt(), 1);
    EXPECT_EQ(model.indexOfNode(second).row(), 1);
    EXPECT_EQ(model.countChildrenOfType(model.localDbRoot(), 5), 2);
}

// addDevice appends type 3 nodes under the device root, each showing the iphone icon.
// countChildrenOfType counts only direct children of the given parent, so the local root reports
// no devices.
TEST_F(ItemModelMainTest, DevicesAreAppendedAndCounted)
{
    ItemModelMain model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    _IOSDeviceItemNode *phone = model.addDevice(QSharedPointer<AbsMessageDb>(), nullptr, QStringLiteral("Ann's phone"));
    _IOSDeviceItemNode *stored = model.addDevice(QSharedPointer<AbsMessageDb>(), nullptr, QStringLiteral("stored"));
    addSource(model);
    EXPECT_EQ(phone->type, 3);
    EXPECT_EQ(phone->parent, model.deviceRoot());
    EXPECT_FALSE(phone->dataSet.isNull());
    EXPECT_EQ(childNames(model.deviceRoot()), (QStringList{"Ann's phone", "stored"}));
    EXPECT_EQ(model.countChildrenOfType(model.deviceRoot(), 3), 2);
    EXPECT_EQ(model.countChildrenOfType(model.localDbRoot(), 3), 0);
    // Three insertions come from two devices followed by the local source.
    ASSERT_EQ(inserted.size(), 3);
    EXPECT_EQ(inserted.at(1).at(0).value<QModelIndex>(), model.indexOfNode(model.deviceRoot()));
    EXPECT_EQ(inserted.at(1).at(1).toInt(), 1);
    const QModelIndex index = model.indexOfNode(stored);
    EXPECT_EQ(model.data(index).toString(), QStringLiteral("stored"));
    EXPECT_EQ(model.data(index, Qt::DecorationRole).value<QImage>(),
              resourceAtWidth(QStringLiteral(":/res/iphone.png")));

    // A device's conversations are built the same way as a database's.
    MsgSetBuilder b(phone->dataSet);
    b.chat(1, QStringLiteral("x"), 1);
    model.loadChatSessions(phone);
    EXPECT_EQ(model.rowCount(model.indexOfNode(phone)), 1);
    // Removing the first device shifts the remaining one up to row 0.
    model.removeNode(phone);
    EXPECT_EQ(model.countChildrenOfType(model.deviceRoot(), 3), 1);
    EXPECT_EQ(model.indexOfNode(stored).row(), 0);
}

// The chats have last values 99, 98, 97 and 96, so they load in that order. Removing row 1 must
// shift the rows after it up by one while every index keeps resolving to its own node.
TEST_F(ItemModelMainTest, RemovingAMiddleConversationKeepsTheOthersInPlace)
{
    ItemModelMain model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    _LocalDBItemNode *source = addSource(model);
    MsgSetBuilder b(source->dataSet);
    for (int i = 1; i <= 4; ++i)
        b.chat(i, QStringLiteral("c%1").arg(i), 100 - i);
    model.loadChatSessions(source);
    ASSERT_EQ(source->children.size(), 4);
    Node *third = source->children.at(2);
    Node *fourth = source->children.at(3);
    // A persistent index follows row changes only if removeNode announces them correctly, so its
    // move from row 3 to row 2 tests the announcement.
    const QPersistentModelIndex fourthIndex(model.indexOfNode(fourth));

    model.removeNode(source->children.at(1));

    EXPECT_EQ(fourthIndex.row(), 2);
    EXPECT_EQ(model.nodeOf(fourthIndex), fourth);
    EXPECT_EQ(model.indexOfNode(third).row(), 1);
    EXPECT_EQ(model.nodeOf(model.index(2, 0, model.indexOfNode(source))), fourth);
    EXPECT_EQ(model.parent(model.indexOfNode(fourth)), model.indexOfNode(source));
}

// The whole check is meaningful only when run under the address sanitizer mentioned in the comment
// below.
TEST_F(ItemModelMainTest, ShownConversationOutlivesItsFreedChats)
{
    // Deleting a conversation frees its chat records and then takes its node
    // out of the tree; whatever the views ask in between must not reach the
    // freed records (the address sanitizer watches).
    ItemModelMain model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    _LocalDBItemNode *source = addSource(model);
    MsgSetBuilder b(source->dataSet);
    // This rowid lies below the boundary from RecycledConversationsArePaintedRed, so the session
    // paints red. Its single handle supplies the displayed name "+1555", not the chat identifier
    // "gone".
    _MsgChat *chat = b.chat(-1947483650, QStringLiteral("gone"), 5);
    b.handle(chat, 1, QStringLiteral("+1555"));
    model.loadChatSessions(source);
    Node *session = source->children.first();
    const QModelIndex index = model.indexOfNode(session);
    // The picture is taken while the chat still exists, so later answers can be compared against
    // it.
    const QImage shown = model.data(index, Qt::DecorationRole).value<QImage>();

    // The chat leaves the record set's map and is deleted, so the session's pointer to it is left
    // dangling. The assertions below still expect the same name, picture and red paint.
    source->dataSet.data()->chats.remove(chat->rowid);
    delete chat;

    QSignalSpy aboutToRemove(&model, &QAbstractItemModel::rowsAboutToBeRemoved);
    // The slot queries three roles while the removal is being announced, when views typically
    // repaint, so even those queries must avoid the freed chat.
    QObject::connect(&model, &QAbstractItemModel::rowsAboutToBeRemoved, [&] {
        for (int role : {int(Qt::DisplayRole), int(Qt::DecorationRole), int(Qt::ForegroundRole)})
            model.data(index, role);
    });
    EXPECT_EQ(model.data(index).toString(), QStringLiteral("+1555"));
    EXPECT_EQ(model.data(index, Qt::DecorationRole).value<QImage>(), shown);
    EXPECT_EQ(model.data(index, Qt::ForegroundRole).value<QBrush>().color(), QColor(255, 0, 0));
    model.removeNode(session);
    EXPECT_EQ(aboutToRemove.size(), 1);
    EXPECT_TRUE(source->children.isEmpty());
}

// One chat with one message gives the source both a session and a message record before it is
// removed.
TEST_F(ItemModelMainTest, RemovingASourceFreesItsSessionsAndRecords)
{
    // Run under the address sanitizer: the sessions point into the records
    // of their source, which must outlive them.
    ItemModelMain model;
    _LocalDBItemNode *source = addSource(model);
    MsgSetBuilder b(source->dataSet);
    _MsgChat *chat = b.chat(1, QStringLiteral("a"), 1);
    b.message(chat, 1, 1, QStringLiteral("hi"));
    model.loadChatSessions(source);
    model.removeNode(source);
    // Removing the source leaves the local root with no rows.
    EXPECT_EQ(model.rowCount(model.indexOfNode(model.localDbRoot())), 0);
}

} // namespace
