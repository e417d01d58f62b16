// SPDX-License-Identifier: GPL-3.0-or-later
#include <QAbstractItemModelTester>
#include <QBrush>
#include <QImage>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "EnglishTexts.h"
#include "ItemModelSms.h"
#include "MessageText.h"
#include "MsgSetBuilder.h"

namespace
{

QImage resourceAtWidth(const QString &path)
{
    return QImage(path).scaledToWidth(18, Qt::FastTransformation);
}

class ItemModelSmsTest : public ::testing::Test
{
protected:
    // Reads one cell as a string for the given role; an invalid QVariant converts to an empty
    // string, so the empty flag and contact expectations below also match a cell that returns no
    // value at all.
    QString text(const ItemModelSms &model, int row, int column, int role = Qt::DisplayRole)
    {
        return model.data(model.index(row, column), role).toString();
    }

    MsgSetBuilder b;

private:
    // Kept as a member so it lives for the whole of each test, although no test uses it directly.
    EnglishTexts m_english;
};

TEST_F(ItemModelSmsTest, EmptyListStillHasItsHeader)
{
    ItemModelSms model;
    // In Fatal mode the tester checks the model's consistency now and again on every later model
    // signal, and aborts the test on the first violation.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.columnCount(), 4);
    const QStringList headers{"Date", "Flag", "Contact", "Content"};
    for (int section = 0; section < 4; ++section)
        EXPECT_EQ(model.headerData(section, Qt::Horizontal).toString(), headers.at(section));
    // Headers exist only for horizontal sections 0 to 3 in the display role; section 4, the
    // vertical orientation and the tooltip role all give an invalid QVariant.
    EXPECT_FALSE(model.headerData(4, Qt::Horizontal).isValid());
    EXPECT_FALSE(model.headerData(0, Qt::Vertical).isValid());
    EXPECT_FALSE(model.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
}

TEST_F(ItemModelSmsTest, ColumnTexts)
{
    // Chat 1 has the single member Ann, and chat 2 is a group with Bob and Cy, so the contact
    // column can be checked for both chat shapes.
    _MsgChat *ann = b.chat(1, QStringLiteral("+1555"));
    _MsgHandle *annHandle = b.handle(ann, 1, QStringLiteral("+1555"), QStringLiteral("Ann"));
    _MsgChat *group = b.chat(2, QStringLiteral("chat1"));
    _MsgHandle *bob = b.handle(group, 2, QStringLiteral("+1666"), QStringLiteral("Bob"));
    b.handle(group, 3, QStringLiteral("+1777"), QStringLiteral("Cy"));

    struct Case
    {
        const char *name;
        _MsgMessage *message;
        QString flag;
        QString contact;
    };
    // A received message carries its sender handle, while the sent one has no handle and is marked
    // only by is_from_me.
    _MsgMessage *received = b.message(ann, 1, 0, QStringLiteral("hello"), annHandle);
    _MsgMessage *sent = b.message(ann, 2, 3600, QStringLiteral("hi back"));
    sent->is_from_me = 1;
    _MsgMessage *inGroup = b.message(group, 3, 7200, QStringLiteral("all"), bob);
    // A nonzero item_type marks an event: these rows expect no flag and only the members' names as
    // the contact, with no numbers.
    _MsgMessage *left = b.message(group, 4, 7300, QString(), bob);
    left->item_type = 3;
    _MsgMessage *sentEvent = b.message(group, 5, 7400);
    sentEvent->item_type = 2;
    sentEvent->is_from_me = 1;
    // The group title is set, yet the expected contact is still "Bob, Cy", so the title does not
    // replace the member names.
    sentEvent->group_title = QStringLiteral("Trip");
    // An event with no chat expects an empty contact.
    _MsgMessage *orphanEvent = b.message(nullptr, 6, 7500);
    orphanEvent->item_type = 1;
    // In a group the contact lists every member with their number and then the sender in
    // parentheses, for example "Bob (+1666), Cy (+1777) (Bob)".
    const Case cases[] = {
        {"Received", received, "From", "Ann (+1555)"},
        {"Sent", sent, "To", "Ann (+1555)"},
        {"GroupSender", inGroup, "From", "Bob (+1666), Cy (+1777) (Bob)"},
        {"EventShowsTheChatName", left, "", "Bob, Cy"},
        {"SentEventHasNoFlagEither", sentEvent, "", "Bob, Cy"},
        {"EventWithoutChat", orphanEvent, "", ""},
    };
    QList<_MsgMessage *> list;
    for (const Case &c : cases)
        list.append(c.message);
    ItemModelSms model;
    model.setMessages(list);
    for (int row = 0; row < int(std::size(cases)); ++row) {
        const Case &c = cases[row];
        SCOPED_TRACE(c.name);
        // The display and tooltip roles must give the same text in columns 1 to 3.
        for (int role : {int(Qt::DisplayRole), int(Qt::ToolTipRole)}) {
            EXPECT_EQ(text(model, row, 1, role), c.flag);
            EXPECT_EQ(text(model, row, 2, role), c.contact);
            // Content is compared with messageText() rather than a literal, so this check follows
            // that helper's output for every kind of message.
            EXPECT_EQ(text(model, row, 3, role), messageText(c.message));
        }
    }
    // The local date and time in the locale's short form (en_US, UTC here).
    EXPECT_EQ(text(model, 0, 0), QStringLiteral("1/1/01 12:00 AM"));
    // The sent message is stamped 3600 seconds after the received one, so it reads exactly one
    // hour later.
    EXPECT_EQ(text(model, 1, 0), QStringLiteral("1/1/01 1:00 AM"));
    // Pins the content of a plain text message to a literal, independent of messageText().
    EXPECT_EQ(text(model, 1, 3), QStringLiteral("hi back"));
}

TEST_F(ItemModelSmsTest, IconsByServiceAndDirection)
{
    // Each expected icon is loaded and scaled the same way through resourceAtWidth, because the
    // comparison below uses QImage equality, which is exact to the pixel.
    const QImage imsgSend = resourceAtWidth(QStringLiteral(":/res/imsg-send.png"));
    const QImage imsgRec = resourceAtWidth(QStringLiteral(":/res/imsg-rec.png"));
    const QImage smsSent = resourceAtWidth(QStringLiteral(":/res/icon_sms-sent.png"));
    const QImage smsRec = resourceAtWidth(QStringLiteral(":/res/icon_sms-receive.png"));
    // Without this guard, a missing resource would give null images that compare equal, and the
    // icon checks could pass without testing anything.
    for (const QImage &i : {imsgSend, imsgRec, smsSent, smsRec})
        ASSERT_FALSE(i.isNull());

    struct Case
    {
        QString service;
        bool sent;
        QImage icon;
    };
    // Only the exact word iMessage, in any letter case, gives the iMessage icons; "SMS", an empty
    // service and "iMessages" all get the SMS icons, and is_from_me chooses the sent or received
    // one.
    const Case cases[] = {
        {"iMessage", true, imsgSend}, {"iMessage", false, imsgRec}, {"imessage", false, imsgRec},
        {"IMESSAGE", true, imsgSend}, {"SMS", true, smsSent},       {"SMS", false, smsRec},
        {"", false, smsRec},          {"iMessages", true, smsSent},
    };
    QList<_MsgMessage *> list;
    for (const Case &c : cases) {
        // Each message has no chat and a time of 0; its id is the next row number, and only the
        // service and direction vary.
        _MsgMessage *m = b.message(nullptr, list.size() + 1, 0);
        m->service = c.service;
        m->is_from_me = c.sent ? 1 : 0;
        list.append(m);
    }
    ItemModelSms model;
    model.setMessages(list);
    for (int row = 0; row < list.size(); ++row) {
        SCOPED_TRACE(row);
        // The icon appears only in column 0; the decoration role is invalid in the other three
        // columns.
        EXPECT_EQ(model.data(model.index(row, 0), Qt::DecorationRole).value<QImage>(), cases[row].icon);
        for (int column = 1; column < 4; ++column)
            EXPECT_FALSE(model.data(model.index(row, column), Qt::DecorationRole).isValid());
    }
}

TEST_F(ItemModelSmsTest, ColoursAndRowHeightInEveryColumn)
{
    struct Case
    {
        const char *name = nullptr;
        bool sent = false;
        bool deleted = false;
        QColor background;
        bool red = false;
    };
    // The background depends only on direction, light green for sent and white for received, while
    // deletion only turns the text red.
    const Case cases[] = {
        {"Sent", true, false, QColor(245, 255, 226), false},
        {"Received", false, false, QColor(255, 255, 255), false},
        {"SentDeleted", true, true, QColor(245, 255, 226), true},
        {"ReceivedDeleted", false, true, QColor(255, 255, 255), true},
    };
    QList<_MsgMessage *> list;
    for (const Case &c : cases) {
        _MsgMessage *m = b.message(nullptr, list.size() + 1, 0);
        m->is_from_me = c.sent ? 1 : 0;
        m->_deleted = c.deleted;
        list.append(m);
    }
    ItemModelSms model;
    model.setMessages(list);
    for (int row = 0; row < list.size(); ++row) {
        const Case &c = cases[row];
        SCOPED_TRACE(c.name);
        for (int column = 0; column < 4; ++column) {
            const QModelIndex index = model.index(row, column);
            const QBrush background = model.data(index, Qt::BackgroundRole).value<QBrush>();
            EXPECT_EQ(background.style(), Qt::SolidPattern);
            EXPECT_EQ(background.color(), c.background);
            // The text colour comes with the background, whatever the
            // palette's own text: black, or red for a deleted message.
            const QVariant foreground = model.data(index, Qt::ForegroundRole);
            EXPECT_EQ(foreground.value<QBrush>().color(), c.red ? QColor(255, 0, 0) : QColor(0, 0, 0));
            // Every cell reports a fixed height of 23 with a width of 0.
            EXPECT_EQ(model.data(index, Qt::SizeHintRole).toSize(), QSize(0, 23));
            // No edit role is served, so no cell offers a value to edit.
            EXPECT_FALSE(model.data(index, Qt::EditRole).isValid());
        }
    }
}

TEST_F(ItemModelSmsTest, IndexesOfTheFlatList)
{
    QList<_MsgMessage *> list;
    // Three chatless messages with ids and times 1 to 3.
    for (int i = 1; i <= 3; ++i)
        list.append(b.message(nullptr, i, i));
    ItemModelSms model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setMessages(list);

    struct Case
    {
        int row;
        bool valid;
    };
    // Rows -1 and 3 lie just outside the three rows and must give invalid indexes; rows 0 and 2
    // are the valid edges.
    for (const Case &c : {Case{-1, false}, Case{0, true}, Case{2, true}, Case{3, false}}) {
        SCOPED_TRACE(c.row);
        const QModelIndex index = model.rowIndex(c.row);
        EXPECT_EQ(index.isValid(), c.valid);
        if (c.valid) {
            EXPECT_EQ(index.column(), 0);
            // messageOf returns the same pointer that was passed to setMessages for that row.
            EXPECT_EQ(model.messageOf(index), list.at(c.row));
        }
    }
    // Only the first column carries the message.
    EXPECT_EQ(model.messageOf(model.index(1, 0)), list.at(1));
    for (int column = 1; column < 4; ++column)
        EXPECT_EQ(model.messageOf(model.index(1, column)), nullptr);
    // An invalid index gives nullptr.
    EXPECT_EQ(model.messageOf(QModelIndex()), nullptr);

    // No cell has children, in any column.
    for (int column = 0; column < 4; ++column) {
        SCOPED_TRACE(column);
        // The model is a flat table: each cell is a leaf with no children and an invalid parent.
        const QModelIndex cell = model.index(1, column);
        EXPECT_EQ(model.rowCount(cell), 0);
        EXPECT_FALSE(model.hasChildren(cell));
        EXPECT_FALSE(model.index(0, 0, cell).isValid());
        EXPECT_FALSE(model.parent(cell).isValid());
    }
    // Column 4 is past the last of the four columns.
    EXPECT_FALSE(model.index(0, 4).isValid());
}

TEST_F(ItemModelSmsTest, ReplacingAndClearingResetTheModel)
{
    QList<_MsgMessage *> list{b.message(nullptr, 1, 0), b.message(nullptr, 2, 0)};
    ItemModelSms model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // Counts full resets, so the test shows that every list change is reported as a reset.
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    model.setMessages(list);
    EXPECT_EQ(model.rowCount(), 2);
    // messages() gives back the list as it was set, with the same pointers in the same order.
    EXPECT_EQ(model.messages(), list);
    model.setMessages({list.at(1)});
    EXPECT_EQ(model.rowCount(), 1);
    model.clear();
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_TRUE(model.messages().isEmpty());
    // Three resets: one for each of the two setMessages calls and one for clear().
    EXPECT_EQ(reset.size(), 3);
}

} // namespace
