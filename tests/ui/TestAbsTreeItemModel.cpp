// SPDX-License-Identifier: GPL-3.0-or-later
#include <functional>

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "AbsTreeItemModel.h"

namespace
{

using Node = AbsTreeItemModel::_ItemNode;

// Counts live nodes, so that a test sees which nodes were freed.
int g_liveNodes = 0;

// A node that changes g_liveNodes as it is built and destroyed, so the tests can count which nodes
// were freed.
struct CountedNode : Node
{
    CountedNode(int type, const QString &name, Node *parent)
        : Node(type, name, parent)
    {
        ++g_liveNodes;
    }
    ~CountedNode() override { --g_liveNodes; }
};

// Two columns, so that the second column's cells can be asked for children.
class TwoColumnModel : public AbsTreeItemModel
{
public:
    // The second column exists only so that cells outside column 0 can be asked for children.
    int columnCount(const QModelIndex & = QModelIndex()) const override { return 2; }
    // Only DisplayRole is answered, with the node's name; every other role and an index without a
    // node give an empty QVariant.
    QVariant data(const QModelIndex &index, int role) const override
    {
        const Node *node = nodeOf(index);
        if (!node || role != Qt::DisplayRole)
            return QVariant();
        return node->name;
    }

    // The node is created with its parent set, then handed to appendNode, which announces the row
    // to views.
    Node *add(Node *parent, const QString &name, int type = 0)
    {
        auto *node = new CountedNode(type, name, parent);
        appendNode(parent, node);
        return node;
    }
    // insertNode places the node at the given row; the insertion test covers rows past the end and
    // negative rows.
    Node *addAt(Node *parent, int row, const QString &name)
    {
        auto *node = new CountedNode(0, name, parent);
        insertNode(parent, row, node);
        return node;
    }
    // All nodes go into one appendNodes call, so the whole block is announced once.
    void addBlock(Node *parent, const QStringList &names)
    {
        QList<Node *> nodes;
        for (const QString &n : names)
            nodes.append(new CountedNode(0, n, parent));
        appendNodes(parent, nodes);
    }
};

QStringList names(const QList<Node *> &nodes)
{
    QStringList list;
    for (const Node *n : nodes)
        list.append(n->name);
    return list;
}

class AbsTreeItemModelTest : public ::testing::Test
{
protected:
    // The counter is global, so it is reset before each test.
    void SetUp() override { g_liveNodes = 0; }
    // Every node made in a test must be freed by its end: by the model, by removal or by a parent
    // node.
    void TearDown() override { EXPECT_EQ(g_liveNodes, 0); }
};

// Top level A, B, C; each with children named after it.
struct Forest
{
    // The model is declared before the tester, so the tester is built after it and destroyed
    // before it.
    TwoColumnModel model;
    // Fatal mode aborts at the first broken model rule, checked as the model changes.
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
    Node *a;
    Node *b;
    Node *c;

    // 3 top-level nodes with 3 children each: 12 nodes in all.
    Forest()
    {
        a = model.add(nullptr, QStringLiteral("A"));
        b = model.add(nullptr, QStringLiteral("B"));
        c = model.add(nullptr, QStringLiteral("C"));
        for (Node *top : {a, b, c}) {
            for (int i = 0; i < 3; ++i)
                model.add(top, top->name + QString::number(i));
        }
    }
};

TEST_F(AbsTreeItemModelTest, IndexesFollowTheTree)
{
    Forest f;
    ASSERT_EQ(f.model.rowCount(), 3);
    const QModelIndex b = f.model.index(1, 0);
    EXPECT_EQ(f.model.nodeOf(b), f.b);
    EXPECT_EQ(f.model.rowCount(b), 3);
    const QModelIndex b2 = f.model.index(2, 0, b);
    EXPECT_EQ(f.model.nodeOf(b2)->name, QStringLiteral("B2"));
    EXPECT_EQ(f.model.parent(b2), b);
    EXPECT_FALSE(f.model.parent(b).isValid());
    // The second child of C, the top-level node at row 2, is row 1 under that parent.
    EXPECT_EQ(f.model.indexOfNode(f.c->children.at(1)), f.model.index(1, 0, f.model.index(2, 0)));
    // Row 3 is past the last top-level row, column 2 past the last column, and row -1 before the
    // first.
    EXPECT_FALSE(f.model.index(3, 0).isValid());
    EXPECT_FALSE(f.model.index(0, 2).isValid());
    EXPECT_FALSE(f.model.index(-1, 0).isValid());
}

TEST_F(AbsTreeItemModelTest, ParentIsKnownWithoutAskingForItFirst)
{
    // A view may reach a deep index (a persistent index, a selection) before
    // it ever asked for the upper levels.
    Forest f;
    // The first index asked for is a deep one, so parent() must find C without any earlier index()
    // call for row 2.
    const QModelIndex c1 = f.model.indexOfNode(f.c->children.at(1));
    const QModelIndex parent = f.model.parent(c1);
    ASSERT_TRUE(parent.isValid());
    EXPECT_EQ(parent.row(), 2);
    EXPECT_EQ(f.model.nodeOf(parent), f.c);
}

TEST_F(AbsTreeItemModelTest, OnlyTheFirstColumnHasChildren)
{
    Forest f;
    const QModelIndex bFirst = f.model.index(1, 0);
    const QModelIndex bSecond = f.model.index(1, 1);
    ASSERT_TRUE(bSecond.isValid());
    EXPECT_EQ(f.model.rowCount(bFirst), 3);
    // Column 1 of B is valid but has no rows, because only column 0 has children.
    EXPECT_EQ(f.model.rowCount(bSecond), 0);
    EXPECT_FALSE(f.model.index(0, 0, bSecond).isValid());
}

TEST_F(AbsTreeItemModelTest, RemovingAMiddleNodeKeepsLaterRowsRight)
{
    Forest f;
    // Hand the later indexes out before the removal, as a view would have.
    const QModelIndex cBefore = f.model.index(2, 0);
    const QModelIndex c0Before = f.model.index(0, 0, cBefore);
    ASSERT_EQ(cBefore.row(), 2);
    ASSERT_TRUE(c0Before.isValid());
    QPersistentModelIndex c0Persistent(c0Before);

    QSignalSpy removed(&f.model, &QAbstractItemModel::rowsRemoved);
    // Removing B frees B and its three children: 12 - 4 = 8 nodes remain.
    f.model.removeNode(f.b);
    EXPECT_EQ(g_liveNodes, 8);

    // Ask through what was handed out before, without visiting the upper
    // levels again: nothing remembered from then may be used.
    ASSERT_TRUE(c0Persistent.isValid());
    // C was row 2 and must now be row 1, worked out from the tree as it is now.
    EXPECT_EQ(f.model.parent(c0Persistent).row(), 1);
    EXPECT_EQ(f.model.indexOfNode(f.c).row(), 1);

    ASSERT_EQ(f.model.rowCount(), 2);
    EXPECT_EQ(names(f.model.topLevelNodes()), (QStringList{QStringLiteral("A"), QStringLiteral("C")}));
    EXPECT_EQ(f.model.indexOfNode(f.c).row(), 1);
    EXPECT_EQ(f.model.nodeOf(f.model.index(1, 0)), f.c);
    const QModelIndex c0 = f.model.index(0, 0, f.model.index(1, 0));
    EXPECT_EQ(f.model.parent(c0).row(), 1);
    EXPECT_EQ(f.model.nodeOf(f.model.parent(c0)), f.c);
    // The persistent index has followed its node to the new position.
    EXPECT_EQ(c0Persistent, c0);

    // The children went first, then the node itself.
    ASSERT_EQ(removed.size(), 2);
    // First the children's removal: parent B at row 1, rows 0 to 2.
    EXPECT_EQ(removed.at(0).at(0).value<QModelIndex>().row(), 1);
    EXPECT_EQ(removed.at(0).at(1).toInt(), 0);
    EXPECT_EQ(removed.at(0).at(2).toInt(), 2);
    // Then B itself: an invalid parent means the top level, row 1 to row 1.
    EXPECT_FALSE(removed.at(1).at(0).value<QModelIndex>().isValid());
    EXPECT_EQ(removed.at(1).at(1).toInt(), 1);
    EXPECT_EQ(removed.at(1).at(2).toInt(), 1);
}

TEST_F(AbsTreeItemModelTest, RemoveChildren)
{
    struct Case
    {
        const char *name;
        // A function rather than a node, because each case builds its own Forest and has to pick
        // the target from it.
        std::function<Node *(Forest &)> target;
        int expectedSignals;
        int liveAfter;
    };
    // A's three children leave 9 nodes; a leaf has no children, so nothing is removed or
    // announced; null means the top level, so all 12 go.
    const Case cases[] = {
        {"OfANode", [](Forest &f) { return f.a; }, 1, 9},
        {"OfALeafEmitsNothing", [](Forest &f) { return f.a->children.first(); }, 0, 12},
        {"OfTheTopLevel", [](Forest &) { return nullptr; }, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        {
            Forest f;
            Node *target = c.target(f);
            QSignalSpy about(&f.model, &QAbstractItemModel::rowsAboutToBeRemoved);
            QSignalSpy removed(&f.model, &QAbstractItemModel::rowsRemoved);
            f.model.removeChildren(target);
            EXPECT_EQ(about.size(), c.expectedSignals);
            EXPECT_EQ(removed.size(), c.expectedSignals);
            EXPECT_EQ(g_liveNodes, c.liveAfter);
            if (target)
                EXPECT_TRUE(target->children.isEmpty());
            else
                EXPECT_EQ(f.model.rowCount(), 0);
        }
        // Once the forest is destroyed, the model has freed everything that removeChildren left.
        EXPECT_EQ(g_liveNodes, 0);
    }
}

TEST_F(AbsTreeItemModelTest, RemoveNodeOfAnotherModelChangesNothing)
{
    Forest f;
    TwoColumnModel other;
    Node *stranger = other.add(nullptr, QStringLiteral("X"));
    QSignalSpy removed(&f.model, &QAbstractItemModel::rowsRemoved);
    // A node of another model and null are both ignored, with no signal and nothing freed.
    f.model.removeNode(stranger);
    f.model.removeNode(nullptr);
    EXPECT_EQ(removed.size(), 0);
    // The other model still holds its node and frees it when it is destroyed.
    EXPECT_EQ(other.rowCount(), 1);
    EXPECT_FALSE(f.model.indexOfNode(stranger).isValid());
    EXPECT_FALSE(f.model.indexOfNode(nullptr).isValid());
}

TEST_F(AbsTreeItemModelTest, InsertionsAreAnnounced)
{
    struct Case
    {
        const char *name = nullptr;
        int row = 0;
        int expectedRow = 0;
        QStringList order;
    };
    // Rows past the end and negative rows both append, so N lands at row 3 after A's three
    // children.
    const Case cases[] = {
        {"Front", 0, 0, {"N", "A0", "A1", "A2"}},
        {"Middle", 2, 2, {"A0", "A1", "N", "A2"}},
        {"End", 3, 3, {"A0", "A1", "A2", "N"}},
        {"PastTheEndAppends", 99, 3, {"A0", "A1", "A2", "N"}},
        {"NegativeAppends", -1, 3, {"A0", "A1", "A2", "N"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Forest f;
        QSignalSpy inserted(&f.model, &QAbstractItemModel::rowsInserted);
        QSignalSpy layout(&f.model, &QAbstractItemModel::layoutChanged);
        Node *n = f.model.addAt(f.a, c.row, QStringLiteral("N"));
        EXPECT_EQ(n->parent, f.a);
        EXPECT_EQ(names(f.a->children), c.order);
        ASSERT_EQ(inserted.size(), 1);
        // The parent of the new rows is A's index, and first and last are the same single row.
        EXPECT_EQ(inserted.at(0).at(0).value<QModelIndex>(), f.model.indexOfNode(f.a));
        EXPECT_EQ(inserted.at(0).at(1).toInt(), c.expectedRow);
        EXPECT_EQ(inserted.at(0).at(2).toInt(), c.expectedRow);
        // An insertion is announced as inserted rows, never as a layout change.
        EXPECT_EQ(layout.size(), 0);
    }
}

TEST_F(AbsTreeItemModelTest, BlockInsertIsOneAnnouncement)
{
    Forest f;
    QSignalSpy inserted(&f.model, &QAbstractItemModel::rowsInserted);
    // The second call has an empty list and must not be announced.
    f.model.addBlock(f.b, {QStringLiteral("x"), QStringLiteral("y")});
    f.model.addBlock(f.b, {});
    ASSERT_EQ(inserted.size(), 1);
    // B had 3 children, so the two new ones take rows 3 and 4.
    EXPECT_EQ(inserted.at(0).at(1).toInt(), 3);
    EXPECT_EQ(inserted.at(0).at(2).toInt(), 4);
    EXPECT_EQ(f.b->children.at(4)->parent, f.b);
}

TEST_F(AbsTreeItemModelTest, CollectNodesIsPreOrder)
{
    TwoColumnModel model;
    Node *a = model.add(nullptr, QStringLiteral("a"));
    Node *a1 = model.add(a, QStringLiteral("a1"));
    model.add(a1, QStringLiteral("a1x"));
    model.add(a, QStringLiteral("a2"));
    model.add(nullptr, QStringLiteral("b"));
    // Pre-order: each node, then all its descendants, then its next sibling.
    EXPECT_EQ(names(model.collectNodes()), (QStringList{"a", "a1", "a1x", "a2", "b"}));
    EXPECT_TRUE(TwoColumnModel().collectNodes().isEmpty());
}

TEST_F(AbsTreeItemModelTest, CountChildrenOfType)
{
    TwoColumnModel model;
    Node *root = model.add(nullptr, QStringLiteral("root"), 1);
    model.add(nullptr, QStringLiteral("other root"), 2);
    // root gets children of types 3, 5, 3, 6 and 3.
    for (int type : {3, 5, 3, 6, 3})
        model.add(root, QStringLiteral("n"), type);
    EXPECT_EQ(model.countChildrenOfType(root, 3), 3);
    EXPECT_EQ(model.countChildrenOfType(root, 5), 1);
    EXPECT_EQ(model.countChildrenOfType(root, 4), 0);
    // Only direct children are counted; a leaf has none.
    EXPECT_EQ(model.countChildrenOfType(root->children.first(), 3), 0);
    // Null stands for the top level, where one node has type 2.
    EXPECT_EQ(model.countChildrenOfType(nullptr, 2), 1);
}

TEST_F(AbsTreeItemModelTest, NodeChangedCoversTheRow)
{
    Forest f;
    QSignalSpy changed(&f.model, &QAbstractItemModel::dataChanged);
    Node *b1 = f.b->children.at(1);
    f.model.nodeChanged(b1);
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed.at(0).at(0).value<QModelIndex>(), f.model.indexOfNode(b1));
    // The change spans the whole row, from column 0 to the last column, 1.
    EXPECT_EQ(changed.at(0).at(1).value<QModelIndex>(), f.model.indexOfNode(b1).siblingAtColumn(1));
}

TEST_F(AbsTreeItemModelTest, LayoutChangeIsAnnouncedInPairs)
{
    Forest f;
    QSignalSpy before(&f.model, &QAbstractItemModel::layoutAboutToBeChanged);
    QSignalSpy after(&f.model, &QAbstractItemModel::layoutChanged);
    f.model.notifyLayoutChanged();
    EXPECT_EQ(before.size(), 1);
    EXPECT_EQ(after.size(), 1);
}

TEST_F(AbsTreeItemModelTest, NodesFreeTheirChildren)
{
    // These nodes belong to no model, so only deleting top frees them.
    auto *top = new CountedNode(0, QStringLiteral("t"), nullptr);
    auto *child = new CountedNode(0, QStringLiteral("c"), top);
    top->children.append(child);
    child->children.append(new CountedNode(0, QStringLiteral("g"), child));
    EXPECT_EQ(g_liveNodes, 3);
    // Deleting top must free the child and the grandchild too, which TearDown checks.
    delete top;
}

TEST_F(AbsTreeItemModelTest, ModelFreesEveryNode)
{
    {
        Forest f;
        // 3 top-level nodes and 9 children are alive until f goes out of scope.
        EXPECT_EQ(g_liveNodes, 12);
    }
}

} // namespace
