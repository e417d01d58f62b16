// SPDX-License-Identifier: GPL-3.0-or-later
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <memory>

#include "AboutUsForm.h"
#include "AppFolders.h"
#include "AppHomeFixture.h"
#include "CaseName.h"
#include "CountrySelForm.h"
#include "DataSourceSelForm.h"
#include "EnglishTexts.h"
#include "FileBytes.h"
#include "IOS6MessageDb.h"
#include "IOS6SmsDbFixture.h"
#include "IOSDevice.h"
#include "ItemModelMain.h"
#include "ItemModelSms.h"
#include "LarkspanConfig.h"
#include "LocalDbSelForm.h"
#include "MessageBoxAnswerer.h"
#include "MessageOrder.h"
#include "MessageText.h"
#include "ModalDriver.h"
#include "MyTreeView.h"
#include "OpenMainWindow.h"
#include "RecordingShellOpener.h"
#include "RichText.h"
#include "SampleConversations.h"
#include "SampleLocalDb.h"
#include "ServiceUrlScope.h"
#include "SmsBrowser.h"
#include "ThreadedSuite.h"
#include "_ChatSessionItemNode.h"
#include "_IOSDeviceItemNode.h"
#include "_LocalDBItemNode.h"
#include "_RootDeviceItemNode.h"
#include "_RootLocalDBItemNode.h"

namespace
{

using AbsNode = AbsTreeItemModel::_ItemNode;

// Maps each message to its guid, keeping list order, so the tests can compare what is shown by
// identity and by order at once; an empty list gives an empty list.
QStringList guidsOf(const QList<_MsgMessage *> &messages)
{
    QStringList guids;
    for (const _MsgMessage *m : messages)
        guids.append(m->guid);
    return guids;
}

// Adds one received message to the first conversation of a stored device's
// file, from outside the program.
void addDeviceMessage(const QDir &device, const QString &guid, int date)
{
    // The file is opened read-write directly, apart from the window's own reader, so the next read
    // by the program is the only way it can learn of the new row.
    Sqlite3DB db;
    db.openThrow(IOS6SmsDbFixture::smsDbPath(device), Sqlite3DB::ReadWrite);
    QString error;
    // The join must come right after the message insert, because last_insert_rowid() is the id of
    // the message just added; the new row is tied to chat 1 with handle 1 and is_from_me 0, so it
    // counts as received. The guid and date are placed into the statement text, so a guid must not
    // hold a quote.
    const QString sql = QStringLiteral("insert into message (guid, text, date, handle_id, is_from_me) values ('%1', "
                                       "'late news', %2, 1, 0);"
                                       "insert into chat_message_join (chat_id, message_id) values (1, "
                                       "last_insert_rowid());")
                            .arg(guid)
                            .arg(date);
    // exec returns 0 on success and fills error otherwise. As an ASSERT inside a helper, a failure
    // ends only this helper, and the calling test goes on to its own checks.
    ASSERT_EQ(db.exec(sql, error), 0) << error.toStdString();
}

// The window over a home that the test fills first, with the English texts,
// a recording desktop and answered boxes.
class CommandsTest : public ::testing::Test
{
protected:
    // Closes the window while the fixture's scopes (texts, service address, box answers, desktop)
    // are still in place, before gtest destroys the members.
    void TearDown() override { window.reset(); }

    // The window reads the home as it finds it when built, so a test writes its files first and
    // builds after. model and sms point into the window and are valid only until it is reset or
    // replaced.
    void build()
    {
        window = std::make_unique<OpenMainWindow>();
        model = window->mainModel();
        sms = window->smsModel();
    }
    // The sample local database "Archive", selected once so that its
    // conversations are listed.
    void buildWithArchive()
    {
        SampleLocalDb::write(QStringLiteral("Archive"));
        build();
        window->makeCurrent(archive());
        ASSERT_EQ(archive()->children.size(), 2);
    }

    // QList::value gives nullptr when the local database root has no children, as after a removed
    // folder takes its entry off.
    AbsNode *archive() const { return model->localDbRoot()->children.value(0); }
    // A linear search over every node the model collects; the first conversation with exactly this
    // name wins, and nullptr means none.
    AbsNode *session(const QString &name) const
    {
        for (AbsNode *source : model->collectNodes()) {
            if (source->type == _ChatSessionItemNode::Type && source->name == name)
                return source;
        }
        return nullptr;
    }
    // Rows of the message model in their shown order.
    QStringList shownGuids() const { return guidsOf(sms->messages()); }
    // -1 when the message list has no current row, since an invalid index has row -1.
    int currentRow() const { return window->messageList()->currentIndex().row(); }
    // Texts of every box shown since the fixture was made, in the order shown.
    QStringList boxTexts() const { return boxes.plainTexts(); }

    // The English texts, so the box wordings checked below match.
    EnglishTexts english;
    // By default no service address is usable; tests that open pages set their own with a narrower
    // ServiceUrlScope.
    ServiceUrlScope url{QStringLiteral("none:")};
    // Answers each box with the button armed by click() and records it; shown() and plainTexts()
    // keep growing over the whole test.
    MessageBoxAnswerer boxes;
    // Records every address asked to be opened, instead of opening it; setResult(false) makes each
    // opening fail.
    RecordingShellOpener desktop;
    // Owns the window; model and sms below are borrowed from it.
    std::unique_ptr<OpenMainWindow> window;
    ItemModelMain *model = nullptr;
    ItemModelSms *sms = nullptr;
};

// --- selection -------------------------------------------------------------------

LARKSPAN_THREADED_SUITE(CommandsTest);

// The first selection reads the file, lists its conversations and fills the list, the conversation
// view and the count label together.
TEST_F(CommandsTest, ALocalDatabaseIsReadWhenFirstSelectedAndShowsAllItsMessages)
{
    SampleLocalDb::write(QStringLiteral("Archive"));
    build();
    // Before selection the database node has no children: nothing is read at start.
    EXPECT_TRUE(archive()->children.isEmpty());
    window->makeCurrent(archive());

    QStringList names;
    for (const AbsNode *n : archive()->children)
        names.append(n->name);
    EXPECT_EQ(names.size(), 2) << names.join(QLatin1Char(',')).toStdString();
    // All six messages of both conversations, oldest first.
    EXPECT_EQ(shownGuids(), (QStringList{"MSG-1", "MSG-2", "MSG-3", "MSG-4", "MSG-5", "MSG-6"}));
    // The conversation view is fed the very same message objects as the list.
    EXPECT_EQ(window->conversationView()->messages(), sms->messages());
    EXPECT_EQ(window->countLabel()->text(), QStringLiteral("SMS: 6"));
    // The node opens once the event loop has run.
    const QModelIndex index = model->indexOfNode(archive());
    // Expanding the node is queued, so it only shows after the events run.
    QCoreApplication::processEvents();
    EXPECT_TRUE(window->sourceTree()->isExpanded(index));
    EXPECT_TRUE(boxes.shown().isEmpty());
}

// Once read, a database is kept in memory, unlike a device below.
TEST_F(CommandsTest, ALocalDatabaseSelectedAgainShowsWhatWasReadWithoutReadingAgain)
{
    buildWithArchive();
    // Moving away first, so the next makeCurrent is a fresh selection of Archive.
    window->makeCurrent(model->localDbRoot());
    // Behind the program's back: a second read would no longer find these.
    Sqlite3DB db;
    db.openThrow(SampleLocalDb::smsDbPath(QStringLiteral("Archive")), Sqlite3DB::ReadWrite);
    QString error;
    // Empties the file; a second read would find no messages at all.
    ASSERT_EQ(db.exec(QStringLiteral("delete from chat_message_join; delete from message;"), error), 0);
    db.close();

    // Still six: the records read the first time are shown again.
    window->makeCurrent(archive());
    EXPECT_EQ(shownGuids().size(), 6);
}

// Markup in a folder name and in a message text must not be rendered in tooltips; the plain text
// shown must equal what was stored.
TEST_F(CommandsTest, TooltipsShowTheNamesAndTextsAsTyped)
{
    // A database whose folder name is a picture, and a message of a picture
    // and a link.
    const QString name = QStringLiteral("<img src=x.png>");
    const QString text = QStringLiteral("<img src=\"/x.png\"><a href=\"http://x.invalid/\">y</a>");
    SampleLocalDb::write(name);
    {
        Sqlite3DB db;
        db.openThrow(SampleLocalDb::smsDbPath(name), Sqlite3DB::ReadWrite);
        // A bound parameter stores the text byte for byte.
        db.executeThrow(Sqlite3Sql("update message set text=? where guid='MSG-1'").addTextParam(text));
    }
    build();
    window->show();
    // Tooltips need a window on screen, so the test waits until it is exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->makeCurrent(archive());
    const int row = shownGuids().indexOf(QStringLiteral("MSG-1"));
    ASSERT_GE(row, 0);

    EXPECT_EQ(shownPlainText(toolTipOver(*window->sourceTree(), model->indexOfNode(archive()))), name);
    // Column 3 is the text column (the header cases below use 0 date, 1 direction, 2 contact, 3
    // text).
    EXPECT_EQ(shownPlainText(toolTipOver(*window->messageList(), sms->index(row, 3))), text);
}

// Unlike a local database, a device node reads its file again on every selection.
TEST_F(CommandsTest, ADeviceIsReadAgainEachTimeItIsSelected)
{
    // Two conversations of two messages each, four messages in all, as the counts below show.
    const QDir phone = AppHomeFixture::addStoredDevice(QStringLiteral("Desk Phone"), 2);
    build();
    AbsNode *device = model->deviceRoot()->children.value(0);
    ASSERT_NE(device, nullptr);
    window->makeCurrent(device);
    EXPECT_EQ(shownGuids().size(), 4);
    EXPECT_EQ(window->countLabel()->text(), QStringLiteral("SMS: 4"));

    window->makeCurrent(model->deviceRoot());
    // Added while the device is not current, so only a new read can pick it up.
    addDeviceMessage(phone, QStringLiteral("LATE-1"), 500000000);
    window->makeCurrent(device);
    // 4 + 1 = 5: the late message is found.
    EXPECT_EQ(shownGuids().size(), 5);
    EXPECT_TRUE(shownGuids().contains(QStringLiteral("LATE-1")));
}

// Of Archive's six messages, only those of the Weekend conversation are listed.
TEST_F(CommandsTest, AConversationShowsTheMessagesOfItsChats)
{
    buildWithArchive();
    AbsNode *group = session(QStringLiteral("Weekend"));
    ASSERT_NE(group, nullptr);
    window->makeCurrent(group);
    EXPECT_EQ(shownGuids(), (QStringList{"MSG-4", "MSG-5", "MSG-6"}));
    EXPECT_EQ(window->countLabel()->text(), QStringLiteral("SMS: 3"));
}

// The conversation is selected straight away, without its device having been selected first; one
// conversation holds two messages.
TEST_F(CommandsTest, AConversationOfADeviceNotYetSelectedShowsItsMessages)
{
    AppHomeFixture::addStoredDevice(QStringLiteral("Desk Phone"), 2);
    build();
    AbsNode *device = model->deviceRoot()->children.value(0);
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(device->children.size(), 2);
    window->makeCurrent(device->children[0]);
    EXPECT_EQ(shownGuids().size(), 2);
}

// Archive is child 0 and Empty child 1 of the local database root.
TEST_F(CommandsTest, RootsAndEmptyDatabasesEmptyTheList)
{
    AppHomeFixture::addLocalDatabase(QStringLiteral("Empty"));
    buildWithArchive();
    ASSERT_EQ(shownGuids().size(), 6);

    // Each round first fills the list from Archive, so an empty list afterwards proves the switch
    // emptied it.
    for (AbsNode *node : {static_cast<AbsNode *>(model->deviceRoot()), model->localDbRoot()->children.value(1)}) {
        ASSERT_NE(node, nullptr);
        window->makeCurrent(archive());
        ASSERT_EQ(shownGuids().size(), 6);
        window->makeCurrent(node);
        EXPECT_TRUE(shownGuids().isEmpty()) << node->name.toStdString();
        EXPECT_TRUE(window->conversationView()->messages().isEmpty());
        EXPECT_EQ(window->countLabel()->text(), QStringLiteral("SMS: 0"));
    }
    EXPECT_TRUE(boxes.shown().isEmpty());
}

// The damaged file gives one critical box, and the list keeps Archive's six messages rather than
// being cleared.
TEST_F(CommandsTest, ADatabaseThatCannotBeReadShowsTheErrorAndKeepsTheList)
{
    const QDir broken = AppHomeFixture::addLocalDatabase(QStringLiteral("Broken"));
    AppHomeFixture::writeDamagedSmsDb(broken);
    buildWithArchive();
    // The answer is armed before the call, because the box is modal and would otherwise block.
    boxes.click(QMessageBox::Ok);
    window->makeCurrent(model->localDbRoot()->children.value(1));
    ASSERT_EQ(boxes.shown().size(), 1);
    EXPECT_EQ(boxes.shown()[0].icon, QMessageBox::Critical);
    EXPECT_EQ(shownGuids().size(), 6);
}

// A database whose folder was removed outside the program, before or after
// it was first read: its entry goes with a warning naming it, and nothing is
// made in its place (it came back as an empty database, without a word).
TEST_F(CommandsTest, ALocalDatabaseRemovedOutsideTheProgramIsShownAsGone)
{
    // Two rounds: the folder removed before any read, and removed after a read. Each round writes
    // Archive again and builds a new window.
    for (const bool readBefore : {false, true}) {
        SCOPED_TRACE(readBefore ? "read before" : "never read");
        SampleLocalDb::write(QStringLiteral("Archive"));
        build();
        if (readBefore) {
            window->makeCurrent(archive());
            ASSERT_EQ(shownGuids().size(), 6);
            // Moves away so the next makeCurrent is a fresh selection.
            window->makeCurrent(model->localDbRoot());
        }
        const QString folder = localDatabasesDir().filePath(QStringLiteral("Archive"));
        ASSERT_TRUE(QDir(folder).removeRecursively());

        // Boxes accumulate across rounds, so the count is taken relative to this round.
        const qsizetype before = boxes.shown().size();
        boxes.click(QMessageBox::Ok);
        window->makeCurrent(archive());

        ASSERT_EQ(boxes.shown().size(), before + 1);
        EXPECT_EQ(boxes.shown().last().icon, QMessageBox::Warning);
        EXPECT_EQ(boxTexts().last(),
                  QStringLiteral("The local database \"Archive\" is gone: its folder %1 was "
                                 "removed outside this program. Its entry is taken off the list.")
                      .arg(QDir::toNativeSeparators(folder)))
            << boxTexts().last().toStdString();
        // The entry is taken off, and the folder is not made again.
        EXPECT_TRUE(model->localDbRoot()->children.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(folder));
        EXPECT_TRUE(shownGuids().isEmpty());
        // Closes this round's window before the next round builds its own.
        window.reset();
    }
}

// Forty conversations of two messages give 80 rows, more than one page of the conversation view.
TEST_F(CommandsTest, SelectingARowShowsItsPageInTheConversationView)
{
    // More messages than one page holds.
    AppHomeFixture::addStoredDevice(QStringLiteral("Desk Phone"), 40);
    build();
    window->makeCurrent(model->deviceRoot()->children.value(0));
    ASSERT_EQ(shownGuids().size(), 80);
    // The first page is shown after a selection.
    EXPECT_EQ(window->conversationView()->currentPage(), 1);
    // Row 75 falls on the second page, so selecting it turns the view to page 2.
    window->selectRows({75});
    EXPECT_EQ(window->conversationView()->currentPage(), 2);
    // The selection is exactly the row picked, by guid.
    EXPECT_EQ(guidsOf(window->selectedMessages()), QStringList{shownGuids().at(75)});
}

// selectNode queues the change: the node stays as it was until control returns to the event loop.
TEST_F(CommandsTest, SelectNodeMakesTheNodeCurrentOnceTheCallerHasReturned)
{
    buildWithArchive();
    window->makeCurrent(model->deviceRoot());
    AbsNode *group = session(QStringLiteral("Weekend"));
    window->selectNode(group);
    EXPECT_EQ(window->currentNode(), model->deviceRoot());
    QCoreApplication::processEvents();
    EXPECT_EQ(window->currentNode(), group);
    EXPECT_EQ(shownGuids(), (QStringList{"MSG-4", "MSG-5", "MSG-6"}));
}

// The queued selection finds its node gone and leaves the current node untouched.
TEST_F(CommandsTest, SelectNodeOfANodeRemovedMeanwhileSelectsNothing)
{
    buildWithArchive();
    window->makeCurrent(model->deviceRoot());
    AbsNode *group = session(QStringLiteral("Weekend"));
    window->selectNode(group);
    model->removeNode(group);
    QCoreApplication::processEvents();
    EXPECT_EQ(window->currentNode(), model->deviceRoot());
}

// Removing the node whose records are on show must clear the list even when another node is
// current.
TEST_F(CommandsTest, RemovingTheSourceOnShowEmptiesTheListFirst)
{
    buildWithArchive();
    window->makeCurrent(session(QStringLiteral("Weekend")));
    ASSERT_FALSE(shownGuids().isEmpty());
    // Another node is current; the list still shows the records of Archive.
    window->sourceTree()->selectionModel()->setCurrentIndex(model->indexOfNode(model->deviceRoot()),
                                                            QItemSelectionModel::NoUpdate);
    model->removeNode(archive());
    EXPECT_TRUE(sms->messages().isEmpty());
    EXPECT_TRUE(window->conversationView()->messages().isEmpty());
    EXPECT_EQ(window->countLabel()->text(), QStringLiteral("SMS: 0"));
}

// Only a database or device node yields messages: the root and a conversation give none, and the
// database node gives all its messages oldest first, even when the list still shows another node.
TEST_F(CommandsTest, MessagesOfCurrentNodeReadsTheWholeSourceSorted)
{
    buildWithArchive();
    window->makeCurrent(model->localDbRoot());
    EXPECT_TRUE(window->messagesOfCurrentNode().isEmpty());
    window->makeCurrent(session(QStringLiteral("Weekend")));
    EXPECT_TRUE(window->messagesOfCurrentNode().isEmpty());
    // Made current without updating the list, so the result comes from the source and not from the
    // rows on show.
    window->sourceTree()->selectionModel()->setCurrentIndex(model->indexOfNode(archive()),
                                                            QItemSelectionModel::NoUpdate);
    EXPECT_EQ(guidsOf(window->messagesOfCurrentNode()),
              (QStringList{"MSG-1", "MSG-2", "MSG-3", "MSG-4", "MSG-5", "MSG-6"}));
}

// --- sorting ---------------------------------------------------------------------

class SortTest : public CommandsTest
{
protected:
    // Six conversations give 12 messages. The window is sized and shown so that the header has
    // geometry for the clicks below.
    void SetUp() override
    {
        CommandsTest::SetUp();
        AppHomeFixture::addStoredDevice(QStringLiteral("Desk Phone"), 6);
        build();
        window->resize(1000, 680);
        window->show();
        window->makeCurrent(model->deviceRoot()->children.value(0));
        ASSERT_EQ(shownGuids().size(), 12);
        // The list as first shown, kept as the input for each expected order.
        all = sms->messages();
    }

    // Clicks the middle of a section, in header viewport coordinates, as a user would.
    void clickHeader(int section)
    {
        QHeaderView *header = window->messageList()->header();
        const QPoint at(header->sectionViewportPosition(section) + header->sectionSize(section) / 2,
                        header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    }
    // Sorts a copy of the first list with the program's own sortMessages, so it is the reference
    // the list is compared with.
    QList<_MsgMessage *> sorted(Qt::SortOrder order) const
    {
        QList<_MsgMessage *> list = all;
        sortMessages(list, order);
        return list;
    }

    QList<_MsgMessage *> all;
};

LARKSPAN_THREADED_SUITE(SortTest);

// Before any click, the list is sorted on the date column, oldest first.
TEST_F(SortTest, TheListStartsOldestFirst)
{
    EXPECT_EQ(sms->messages(), sorted(Qt::AscendingOrder));
    EXPECT_EQ(window->messageList()->header()->sortIndicatorSection(), 0);
    EXPECT_EQ(window->messageList()->header()->sortIndicatorOrder(), Qt::AscendingOrder);
}

// One header case: the columns clicked, and the order on the date column expected at the end.
struct ClickCase
{
    const char *name;
    QList<int> sections; // clicked in this order
    Qt::SortOrder expected;
};

// Lets gtest print a case by its name.
void PrintTo(const ClickCase &c, std::ostream *os)
{
    *os << c.name;
}

class HeaderClickTest : public SortTest, public ::testing::WithParamInterface<ClickCase>
{};

LARKSPAN_THREADED_SUITE(HeaderClickTest);

// Whatever column is clicked, the sort indicator stays on the date column, and after each click
// the list and the conversation view match the order it shows.
TEST_P(HeaderClickTest, OnlyTheDateColumnSortsAndTheListStaysInOrder)
{
    for (int section : GetParam().sections) {
        clickHeader(section);
        const QHeaderView *header = window->messageList()->header();
        EXPECT_EQ(header->sortIndicatorSection(), 0);
        // Every click leaves the whole list in one of the two orders.
        EXPECT_EQ(sms->messages(), sorted(header->sortIndicatorOrder()));
        EXPECT_EQ(window->conversationView()->messages(), sms->messages());
    }
    EXPECT_EQ(window->messageList()->header()->sortIndicatorOrder(), GetParam().expected);
}

// A date click toggles the order, and a click on any other column sets the date column to newest
// first. ManyClicks traces 2 desc, 3 desc, 0 asc, 1 desc, 0 asc, 0 desc, 2 desc, 2 desc, 3 desc, 0
// asc, so it ends ascending.
INSTANTIATE_TEST_SUITE_P(Cases, HeaderClickTest,
                         ::testing::Values(ClickCase{"DateOnce", {0}, Qt::DescendingOrder},
                                           ClickCase{"DateTwice", {0, 0}, Qt::AscendingOrder},
                                           ClickCase{"ContactGoesBackToDateNewestFirst", {2}, Qt::DescendingOrder},
                                           ClickCase{"DirectionGoesBackToDateNewestFirst", {1}, Qt::DescendingOrder},
                                           ClickCase{"TextGoesBackToDateNewestFirst", {3}, Qt::DescendingOrder},
                                           ClickCase{"ContactAfterDateAscending", {0, 0, 2}, Qt::DescendingOrder},
                                           ClickCase{"DateAfterContact", {2, 0}, Qt::AscendingOrder},
                                           ClickCase{"ManyClicks", {2, 3, 0, 1, 0, 0, 2, 2, 3, 0}, Qt::AscendingOrder}),
                         CaseName());

TEST_F(SortTest, MessagesCloseTogetherKeepAStrictOrderBothWays)
{
    // Keys close together against dates that say otherwise: the order of
    // the list is not transitive there, and must still sort without harm.
    const QList<_MsgMessage *> shown = sms->messages();
    // Dates zigzag by a few hundred: i=0 gives 400000000, i=1 gives 400000190, i=2 gives
    // 400000380, and i=3 gives 399999970, so neighbouring rows run against their dates.
    for (int i = 0; i < shown.size(); ++i)
        shown[i]->date = 400000000 + (i % 3) * 200 - i * 10;
    clickHeader(0);
    // Both sides use the same dates, so the list must match the reference exactly.
    EXPECT_EQ(sms->messages(), sorted(Qt::DescendingOrder));
    clickHeader(0);
    EXPECT_EQ(sms->messages(), sorted(Qt::AscendingOrder));
    // Twelve rows still: the sort neither lost nor doubled a message.
    EXPECT_EQ(sms->messages().size(), 12);
}

// --- message search --------------------------------------------------------------

struct SearchCase
{
    // Name gtest prints for the case.
    const char *name;
    // Typed into the message keyword box as given, blanks included.
    QString keyword;
    int currentRow;  // -1: none
    int expectedRow; // where the current row is afterwards; -1: none
    QString box;     // the text shown; empty: no box
};

// Lets gtest print a case by its name.
void PrintTo(const SearchCase &c, std::ostream *os)
{
    *os << c.name;
}

// The sample conversations on show, oldest first: 0 "Hello", 1 "Picture" and
// a picture, 2 "Nice", 3 "Who comes?", 4 "Me" and two pictures, 5 an event.
// The readers do not load attachments, so the set is shown as built.
class SampleListTest : public CommandsTest
{
protected:
    // Shows the sample set straight from memory, with no source node behind it.
    void buildWithSample()
    {
        build();
        window->showChatMessages(sample.messages());
        ASSERT_EQ(shownGuids(), (QStringList{"MSG-1", "MSG-2", "MSG-3", "MSG-4", "MSG-5", "MSG-6"}));
        // A picture adds the tag "[IMAGE]" to the text, which is why the keyword "image" matches
        // rows 1 and 4.
        ASSERT_EQ(messageText(sms->messages().value(1)), QStringLiteral("Picture  [IMAGE]"));
    }

    SampleConversations sample;
};

class MessageSearchTest : public SampleListTest, public ::testing::WithParamInterface<SearchCase>
{};

// Sets the current row if the case has one, types the keyword, arms the box answer only when a box
// is expected, then searches.
TEST_P(MessageSearchTest, FindsTheNextMatchGoingRound)
{
    const SearchCase &c = GetParam();
    buildWithSample();
    if (c.currentRow >= 0)
        window->messageList()->setCurrentIndex(sms->rowIndex(c.currentRow));
    window->messageKeyword()->setText(c.keyword);
    if (!c.box.isEmpty())
        boxes.click(QMessageBox::Ok);
    window->searchMessages();

    EXPECT_EQ(currentRow(), c.expectedRow);
    // No box is shown unless the case names its text.
    EXPECT_EQ(boxTexts(), c.box.isEmpty() ? QStringList() : QStringList{c.box});
    // The selection is checked only when the search moved to another row.
    if (c.expectedRow >= 0 && c.expectedRow != c.currentRow) {
        // The row found is selected and shown.
        EXPECT_EQ(guidsOf(window->selectedMessages()), QStringList{shownGuids().at(c.expectedRow)});
    }
}

// The search starts after the current row, wraps round, and tries the current row last: "image"
// goes from row 1 to row 4, and from row 4 round to row 1. "hello" at row 0 stays on row 0. A
// blank or empty keyword changes nothing, and the keyword appears in the box as typed.
INSTANTIATE_TEST_SUITE_P(
    Cases, MessageSearchTest,
    ::testing::Values(SearchCase{"FromTheTop", QStringLiteral("nice"), -1, 2, QString()},
                      SearchCase{"IgnoresLetterCase", QStringLiteral("WHO"), -1, 3, QString()},
                      SearchCase{"PicturesByTheirTag", QStringLiteral("image"), -1, 1, QString()},
                      SearchCase{"NextPicture", QStringLiteral("image"), 1, 4, QString()},
                      SearchCase{"PictureAfterTheLastGoesRound", QStringLiteral("image"), 4, 1, QString()},
                      SearchCase{"TheCurrentRowIsTriedLast", QStringLiteral("hello"), 0, 0, QString()},
                      SearchCase{"OnlyMatchIsTheCurrentRow", QStringLiteral("comes"), 3, 3, QString()},
                      SearchCase{"TrimmedKeyword", QStringLiteral("  nice \t"), -1, 2, QString()},
                      SearchCase{"BlankKeywordDoesNothing", QStringLiteral("   "), 3, 3, QString()},
                      SearchCase{"EmptyKeywordDoesNothing", QString(), -1, -1, QString()},
                      SearchCase{"NoMatch", QStringLiteral("zebra"), 2, 2,
                                 QStringLiteral("Find no SMS with keyword zebra.")},
                      SearchCase{"MarkupInTheKeywordIsShownAsTyped", QStringLiteral("<b>x</b>"), -1, -1,
                                 QStringLiteral("Find no SMS with keyword <b>x</b>.")}),
    CaseName());

// An empty list has its own message, whatever the keyword.
TEST_F(CommandsTest, MessageSearchInAnEmptyListSaysSo)
{
    build();
    window->messageKeyword()->setText(QStringLiteral("hello"));
    boxes.click(QMessageBox::Ok);
    window->searchMessages();
    EXPECT_EQ(boxTexts(), QStringList{QStringLiteral("Can't find any SMS.")});
}

// Return in the keyword box finds row 1; the button then carries on from row 1 to row 4.
TEST_F(SampleListTest, MessageSearchRunsFromItsButtonAndFromEnter)
{
    buildWithSample();
    window->messageKeyword()->setText(QStringLiteral("image"));
    QTest::keyClick(window->messageKeyword(), Qt::Key_Return);
    EXPECT_EQ(currentRow(), 1);
    QTest::mousePress(window->findChild<QToolButton *>(QStringLiteral("btnSearchSMS")), Qt::LeftButton);
    EXPECT_EQ(currentRow(), 4);
}

// --- contact search --------------------------------------------------------------

class ContactSearchTest : public CommandsTest
{
protected:
    // A device with four conversations "+15550000001" to "+15550000004".
    void SetUp() override
    {
        // A device whose four conversations are named after their contacts.
        CommandsTest::SetUp();
        AppHomeFixture::addStoredDevice(QStringLiteral("Desk Phone"), 4);
        build();
        device = model->deviceRoot()->children.value(0);
        ASSERT_NE(device, nullptr);
        ASSERT_EQ(device->children.size(), 4);
        for (const AbsNode *n : device->children)
            names.append(n->name);
    }
    // Index of the current node among the device's conversations; -1 when the current node is not
    // one of them.
    int currentSessionRow() const { return int(device->children.indexOf(window->currentNode())); }
    // The first conversation whose name ends with the suffix, or -1; the tests look names up
    // rather than assume the order of the children.
    int rowNamed(const QString &suffix) const
    {
        for (int i = 0; i < names.size(); ++i) {
            if (names[i].endsWith(suffix))
                return i;
        }
        return -1;
    }

    AbsNode *device = nullptr;
    QStringList names;
};

LARKSPAN_THREADED_SUITE(ContactSearchTest);

// With the device current, the search starts at the first conversation and shows its messages.
TEST_F(ContactSearchTest, FromTheSourceTheFirstMatchingConversationWins)
{
    window->makeCurrent(device);
    window->contactKeyword()->setText(QStringLiteral("0000"));
    window->searchCotnact();
    EXPECT_EQ(currentSessionRow(), 0);
    EXPECT_FALSE(shownGuids().isEmpty());
}

// The keyword is trimmed. From row 1 the next match is row 2, and from row 3, the last row, the
// search wraps round to row 0, all without a box.
TEST_F(ContactSearchTest, FromAConversationTheSearchStartsAfterItAndGoesRound)
{
    window->makeCurrent(device->children[1]);
    window->contactKeyword()->setText(QStringLiteral("  555 "));
    window->searchCotnact();
    EXPECT_EQ(currentSessionRow(), 2);
    window->makeCurrent(device->children[3]);
    window->searchCotnact();
    EXPECT_EQ(currentSessionRow(), 0);
    EXPECT_TRUE(boxes.shown().isEmpty());
}

// The current conversation is tried last and is still found when it is the only match.
TEST_F(ContactSearchTest, TheOnlyMatchBeingTheCurrentConversationIsFoundAgain)
{
    const int row = rowNamed(QStringLiteral("0003"));
    ASSERT_GE(row, 0) << names.join(QLatin1Char(',')).toStdString();
    window->makeCurrent(device->children[row]);
    window->contactKeyword()->setText(QStringLiteral("0003"));
    window->searchCotnact();
    EXPECT_EQ(currentSessionRow(), row);
    EXPECT_TRUE(boxes.shown().isEmpty());
}

// One box for the miss, and none for the blank keyword or the search from the root; the count of 1
// at the end proves both.
TEST_F(ContactSearchTest, NoMatchSaysSoAndBlankOrRootsDoNothing)
{
    window->makeCurrent(device);
    window->contactKeyword()->setText(QStringLiteral("nobody"));
    boxes.click(QMessageBox::Ok);
    window->searchCotnact();
    EXPECT_EQ(boxTexts(), QStringList{QStringLiteral("Find no contact with keyword nobody.")});
    EXPECT_EQ(window->currentNode(), device);

    window->contactKeyword()->setText(QStringLiteral("   "));
    window->searchCotnact();
    window->makeCurrent(model->deviceRoot());
    window->contactKeyword()->setText(QStringLiteral("0001"));
    window->searchCotnact();
    EXPECT_EQ(window->currentNode(), model->deviceRoot());
    EXPECT_EQ(boxes.shown().size(), 1);
}

// A source without conversations says "not found" rather than doing nothing.
TEST_F(CommandsTest, ContactSearchOfASourceWithoutConversationsSaysNotFound)
{
    AppHomeFixture::addLocalDatabase(QStringLiteral("Empty"));
    build();
    window->makeCurrent(model->localDbRoot()->children.value(0));
    window->contactKeyword()->setText(QStringLiteral("ann"));
    boxes.click(QMessageBox::Ok);
    window->searchCotnact();
    EXPECT_EQ(boxTexts(), QStringList{QStringLiteral("Find no contact with keyword ann.")});
}

// --- folders and pages -----------------------------------------------------------

TEST_F(CommandsTest, PagesAndFoldersOpenOnTheDesktop)
{
    // One conversation is enough; only the device's folder matters here.
    const QDir phone = AppHomeFixture::addStoredDevice(QStringLiteral("Desk Phone"), 1);
    SampleLocalDb::write(QStringLiteral("Archive"));
    build();
    // Overrides the fixture's unusable service address for the rest of the test.
    ServiceUrlScope service(QStringLiteral("http://service.test/base"));

    // Help and feedback pages are built on the service address; the folder command opens the local
    // databases folder.
    window->miHelp();
    window->miFeedback();
    window->miOpenDbFolder();
    // Adds nothing to the recorded addresses here: the list below holds four.
    window->miHome();
    // Only on a device node.
    window->makeCurrent(archive());
    window->miViewCache();
    window->makeCurrent(model->deviceRoot()->children.value(0));
    window->miViewCache();

    EXPECT_EQ(desktop.urls(),
              (QList<QUrl>{QUrl(QStringLiteral("http://service.test/base/larkspan/help.html")),
                           QUrl(QStringLiteral("http://service.test/base/support.html")),
                           QUrl::fromLocalFile(localDatabasesDir().absolutePath()),
                           QUrl::fromLocalFile(phone.absolutePath())}));
}

// Every opening fails, and each command must then show one critical box naming the address it
// tried.
TEST_F(CommandsTest, APageOrFolderNothingOpensIsToldWithItsAddress)
{
    // A desktop without a browser or a file manager.
    const QDir phone = AppHomeFixture::addStoredDevice(QStringLiteral("Desk Phone"), 1);
    build();
    ServiceUrlScope service(QStringLiteral("http://service.test/base"));
    desktop.setResult(false);
    // A path with markup in it must appear in the box as typed.
    const QString picture = QDir::temp().filePath(QStringLiteral("a <b> picture.jpg"));

    // Each case pairs a command with the address its box must name.
    const struct
    {
        const char *name;
        std::function<void()> command;
        QString address;
    } cases[] = {
        {"Help", [&] { window->miHelp(); }, QStringLiteral("http://service.test/base/larkspan/help.html")},
        {"Feedback and Support", [&] { window->miFeedback(); },
         QStringLiteral("http://service.test/base/support.html")},
#if LARKSPAN_UPDATE_CHECK
        {"Check for Update", [&] { ASSERT_TRUE(QMetaObject::invokeMethod(window.get(), "miCheckUpdate")); },
         QStringLiteral("http://service.test/base/sms_check_update.php?pid=7A31C09E55D24fb8B1E6D0934C2AF7B1&ver=40")},
#endif
        {"Open Database Folder", [&] { window->miOpenDbFolder(); }, localDatabasesDir().absolutePath()},
        {"View Cache",
         [&] {
             window->makeCurrent(model->deviceRoot()->children.value(0));
             window->miViewCache();
         },
         phone.absolutePath()},
        {"an attachment in the conversation",
         [&] { emit window->conversationView()->anchorClicked(QUrl::fromLocalFile(picture)); }, picture},
    };
    // The box count is taken per case, since boxes pile up across cases.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype before = boxes.shown().size();
        boxes.click(QMessageBox::Ok);
        c.command();
        ASSERT_EQ(boxes.shown().size(), before + 1);
        EXPECT_EQ(boxes.shown().last().icon, QMessageBox::Critical);
        // In the error box's own wording.
        const QString told = QStringLiteral("Could not open %1.").arg(c.address);
        // The sentence must stand on a line of its own within the box text.
        EXPECT_TRUE(boxTexts().last().contains(QLatin1Char('\n') + told + QLatin1Char('\n')))
            << boxTexts().last().toStdString();
    }
    // Nothing to open is nothing to tell.
    window->miHome();
    // One box per case, and none from miHome.
    EXPECT_EQ(boxes.shown().size(), std::size(cases));
}

// A connected device's cache folder sits under ios_cache, named by its unique id.
TEST_F(CommandsTest, ViewCacheOfAConnectedDeviceOpensItsCacheFolder)
{
    build();
    auto device = QSharedPointer<IOSDevice>::create();
    device->deviceName = QStringLiteral("Pocket");
    device->uniqueDeviceId = QStringLiteral("0123456789abcdef");
    const QDir cache(appDataDir().filePath(QStringLiteral("ios_cache/0123456789abcdef")));
    // The device's copy is there, as after loading it; a device node never
    // makes one.
    {
        // The fixture writes the file and closes it at the end of this block, before the reader
        // below opens it.
        IOS6SmsDbFixture file(IOS6SmsDbFixture::smsDbPath(cache), IOS6SmsDbFixture::Device);
    }
    QSharedPointer<AbsMessageDb> db(new IOS6MessageDb(cache, QString(), false));
    // addDevice returns the new node, which is made current at once.
    window->makeCurrent(model->addDevice(db, device, device->deviceName));
    window->miViewCache();
    EXPECT_EQ(desktop.urls(), QList<QUrl>{QUrl::fromLocalFile(cache.absolutePath())});
}

// The menu entry of a menu bar menu, by text.
QAction *menuEntry(QMainWindow &window, int menu, const QString &text)
{
    // Looks an entry up by the index of its menu in the bar and by its text; nullptr when no entry
    // has that text.
    const QList<QAction *> menus = window.findChild<QMenuBar *>(QStringLiteral("menuBar"))->actions();
    for (QAction *a : menus.value(menu)->menu()->actions()) {
        if (a->text() == text)
            return a;
    }
    return nullptr;
}

// Every menu row must reach its command, seen as one more address recorded on the desktop.
TEST_F(CommandsTest, TheMenusReachTheirCommands)
{
    build();
    ServiceUrlScope service(QStringLiteral("http://service.test"));
    const struct
    {
        int menu;
        const char *text;
        QString url;
    } rows[] = {
        {0, "Open Database Folder", QUrl::fromLocalFile(localDatabasesDir().absolutePath()).toString()},
#if LARKSPAN_UPDATE_CHECK
        {1, "Check for Update", QString()},
#endif
        {2, "Help", QStringLiteral("http://service.test/larkspan/help.html")},
        {2, "Feedback and Support", QStringLiteral("http://service.test/support.html")},
    };
    for (const auto &row : rows) {
        QAction *entry = menuEntry(*window, row.menu, QLatin1String(row.text));
        ASSERT_NE(entry, nullptr) << row.text;
        const qsizetype before = desktop.urls().size();
        // For the update check only the count is checked, since its address is not given.
        entry->trigger();
        ASSERT_EQ(desktop.urls().size(), before + 1) << row.text;
        if (!row.url.isEmpty()) {
            EXPECT_EQ(desktop.urls().last().toString(), row.url) << row.text;
        }
    }

    // Registered before the trigger, because the About dialog is modal and the trigger does not
    // return until it closes; clicking OK closes it.
    whenModalShown("AboutUsForm", [](QWidget *dialog) {
        EXPECT_NE(qobject_cast<AboutUsForm *>(dialog), nullptr) << dialog->metaObject()->className();
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("btnOK")), Qt::LeftButton);
    });
    menuEntry(*window, 2, QStringLiteral("About"))->trigger();
}

TEST_F(CommandsTest, TheLocalDatabaseRootMenuOpensTheFolder)
{
    build();
    window->makeCurrent(model->localDbRoot());
    // The hook gets the menu instead of it being shown, and triggers its first entry.
    window->onMenu = [](QMenu &menu) { menu.actions().value(0)->trigger(); };
    window->onMainTreeContextMenu();
    EXPECT_EQ(desktop.urls(), QList<QUrl>{QUrl::fromLocalFile(localDatabasesDir().absolutePath())});
}

// --- clearing the cache ----------------------------------------------------------

QString makeFile(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    writeWholeFile(path, "cached");
    return path;
}

// Both cache folders go with everything in them, hidden files included; local databases and stored
// devices stay.
TEST_F(CommandsTest, ClearingTheCacheRemovesBothCacheFolders)
{
    const QString app = appDataDir().absolutePath();
    makeFile(app + QStringLiteral("/ios_cache/0123/file-relay/var/mobile/Library/SMS/sms.db"));
    makeFile(app + QStringLiteral("/ios_cache/.hidden"));
    makeFile(app + QStringLiteral("/itunes_cache/abc/sms.db"));
    SampleLocalDb::write(QStringLiteral("Archive"));
    const QDir phone = AppHomeFixture::addStoredDevice(QStringLiteral("Desk Phone"), 1);
    build();
    boxes.click(QMessageBox::Ok);
    window->miClearCache();

    // One information box with the success text.
    EXPECT_EQ(boxTexts(), QStringList{QStringLiteral("Successfully cleared cache files.")});
    EXPECT_EQ(boxes.shown().value(0).icon, QMessageBox::Information);
    EXPECT_FALSE(QFileInfo::exists(app + QStringLiteral("/ios_cache")));
    EXPECT_FALSE(QFileInfo::exists(app + QStringLiteral("/itunes_cache")));
    // Nothing else goes.
    EXPECT_EQ(SampleLocalDb::messageGuids(QStringLiteral("Archive")).size(), 6);
    EXPECT_TRUE(QFileInfo::exists(IOS6SmsDbFixture::smsDbPath(phone)));
}

// With no cache folders at all, clearing still reports success.
TEST_F(CommandsTest, ClearingAnAbsentCacheIsASuccess)
{
    build();
    boxes.click(QMessageBox::Ok);
    window->miClearCache();
    EXPECT_EQ(boxTexts(), QStringList{QStringLiteral("Successfully cleared cache files.")});
}

// A plain file where itunes_cache should be cannot be removed as a folder, so the warning names it
// and leaves ios_cache out.
TEST_F(CommandsTest, ACacheFolderThatCannotBeRemovedIsReportedAsAFailure)
{
    const QString app = appDataDir().absolutePath();
    makeFile(app + QStringLiteral("/ios_cache/0123/sms.db"));
    // A plain file where the folder belongs cannot be removed as a folder.
    makeFile(app + QStringLiteral("/itunes_cache"));
    build();
    boxes.click(QMessageBox::Ok);
    window->miClearCache();

    ASSERT_EQ(boxes.shown().size(), 1);
    EXPECT_EQ(boxes.shown()[0].icon, QMessageBox::Warning);
    EXPECT_TRUE(boxTexts()[0].startsWith(QStringLiteral("Failed to clear some cache files.")));
    EXPECT_TRUE(boxTexts()[0].contains(app + QStringLiteral("/itunes_cache")));
    EXPECT_FALSE(boxTexts()[0].contains(QStringLiteral("ios_cache")));
    // What could go has gone.
    EXPECT_FALSE(QFileInfo::exists(app + QStringLiteral("/ios_cache")));
}

// A listed connected device keeps its cache folder while the rest of ios_cache goes, and the box
// says so.
TEST_F(CommandsTest, TheCacheOfAConnectedDeviceStaysWhileItIsListed)
{
    const QString app = appDataDir().absolutePath();
    makeFile(app + QStringLiteral("/ios_cache/other/sms.db"));
    build();
    auto device = QSharedPointer<IOSDevice>::create();
    device->deviceName = QStringLiteral("Pocket");
    device->uniqueDeviceId = QStringLiteral("0123456789abcdef");
    const QDir cache(app + QStringLiteral("/ios_cache/0123456789abcdef"));
    {
        // One contact, one chat and one message, written in a single transaction.
        IOS6SmsDbFixture file(IOS6SmsDbFixture::smsDbPath(cache), IOS6SmsDbFixture::Device);
        file.begin();
        const qint64 handle = file.addHandle(QStringLiteral("+15550000001"));
        const qint64 chat = file.addChat(QStringLiteral("SMS;-;+15550000001"), QStringLiteral("+15550000001"));
        file.joinChatHandle(chat, handle);
        file.addMessage(chat, handle, QStringLiteral("POCKET-1"), QStringLiteral("hi"), 400000000, 0);
        file.commit();
    }
    QSharedPointer<AbsMessageDb> db(new IOS6MessageDb(cache, QString(), false));
    _IOSDeviceItemNode *node = model->addDevice(db, device, device->deviceName);
    // Its chats are read into the node's data set, then made into conversation nodes.
    db->chats(node->dataSet);
    model->loadChatSessions(node);
    window->makeCurrent(node);
    // The device's one message is on show before clearing.
    ASSERT_EQ(shownGuids(), QStringList{QStringLiteral("POCKET-1")});

    boxes.click(QMessageBox::Ok);
    window->miClearCache();
    EXPECT_EQ(boxTexts(),
              QStringList{QStringLiteral("Cleared cache files. The cache files of connected devices are kept.")});
    EXPECT_TRUE(QFileInfo::exists(IOS6SmsDbFixture::smsDbPath(cache)));
    EXPECT_FALSE(QFileInfo::exists(app + QStringLiteral("/ios_cache/other")));
    // The device still reads.
    window->makeCurrent(model->deviceRoot());
    window->makeCurrent(node);
    EXPECT_EQ(shownGuids(), QStringList{QStringLiteral("POCKET-1")});
    EXPECT_EQ(boxes.shown().size(), 1);
}

// --- the dialogs commands ask through --------------------------------------------

class OpenDialogWindow : public OpenMainWindow
{
public:
    using MainWindow::askCountryCode;
    using MainWindow::askLocalDbName;
    using MainWindow::askTargetDevice;
};

// Reaches the protected dialog helpers through OpenDialogWindow.
class DialogsTest : public CommandsTest
{
protected:
    // Same as build(), but with the window type that makes the dialog helpers public.
    void buildDialogWindow()
    {
        window = std::make_unique<OpenDialogWindow>();
        model = window->mainModel();
        sms = window->smsModel();
    }
    // Valid only after buildDialogWindow(), since build() makes a plain window.
    OpenDialogWindow *dialogs() const { return static_cast<OpenDialogWindow *>(window.get()); }
};

// The dialog lists the existing databases with Archive before Work, proposes the name passed in,
// and returns the name chosen.
TEST_F(DialogsTest, TheLocalDatabaseDialogOffersTheListedDatabasesAndTheProposal)
{
    for (const char *name : {"Work", "Archive"})
        AppHomeFixture::addLocalDatabase(QLatin1String(name));
    buildDialogWindow();
    QStringList offered;
    QString proposed;
    whenModalShown("LocalDbSelForm", [&](QWidget *dialog) {
        ASSERT_NE(qobject_cast<LocalDbSelForm *>(dialog), nullptr);
        // The dialog belongs to the window.
        EXPECT_EQ(dialog->parentWidget(), window.get());
        auto *names = dialog->findChild<QComboBox *>(QStringLiteral("cbLocalDbNames"));
        for (int i = 0; i < names->count(); ++i)
            offered.append(names->itemText(i));
        proposed = names->currentText();
        names->setCurrentText(QStringLiteral("Work"));
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("btnOK")), Qt::LeftButton);
    });
    // The answer is the name chosen, not the one proposed.
    EXPECT_EQ(dialogs()->askLocalDbName(QStringLiteral("Desk Phone_Backup")), QStringLiteral("Work"));
    EXPECT_TRUE(offered.contains(QStringLiteral("Archive")));
    EXPECT_TRUE(offered.contains(QStringLiteral("Work")));
    EXPECT_LT(offered.indexOf(QStringLiteral("Archive")), offered.indexOf(QStringLiteral("Work")));
    EXPECT_EQ(proposed, QStringLiteral("Desk Phone_Backup"));
}

// Typing filters the list down to one country, and its code is written into the argument.
TEST_F(DialogsTest, TheCountryDialogGivesTheChosenCode)
{
    buildDialogWindow();
    whenModalShown("CountrySelForm", [&](QWidget *dialog) {
        ASSERT_NE(qobject_cast<CountrySelForm *>(dialog), nullptr);
        EXPECT_EQ(dialog->parentWidget(), window.get());
        QTest::keyClicks(dialog->findChild<QLineEdit *>(QStringLiteral("txtKW")), QStringLiteral("germany"));
        auto *list = dialog->findChild<QListWidget *>(QStringLiteral("ltCountries"));
        ASSERT_EQ(list->count(), 1);
        list->setCurrentRow(0);
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("btnOK")), Qt::LeftButton);
    });
    // Any box that follows the choice is answered Yes.
    boxes.click(QMessageBox::Yes);
    // Starts from a value the dialog cannot give, so the check proves it was overwritten.
    QString mmc = QStringLiteral("old");
    EXPECT_TRUE(dialogs()->askCountryCode(mmc));
    EXPECT_EQ(mmc, QStringLiteral("262"));
}

// The dialog lists connected devices with a handle other than the one given, and gives back the
// node chosen, or nullptr when closed.
TEST_F(DialogsTest, TheTargetDeviceDialogOffersEveryOtherConnectedDevice)
{
    // A stored device, listed first, is no phone to write to.
    AppHomeFixture::addStoredDevice(QStringLiteral("Shelf"), 1);
    buildDialogWindow();
    // Connected phones, as an arrival leaves them: each with its handle.
    int handles[3] = {};
    int i = 0;
    for (const char *name : {"Alpha", "Bravo", "Charlie"}) {
        const QDir folder = AppHomeFixture::addStoredDeviceFolder(QStringLiteral("cache-") + QLatin1String(name));
        auto device = QSharedPointer<IOSDevice>::create();
        device->deviceName = QLatin1String(name);
        device->uniqueDeviceId = QLatin1String(name);
        device->handle = DeviceHandle(&handles[i++]);
        model->addDevice(QSharedPointer<AbsMessageDb>(new IOS6MessageDb(folder, QString(), true)), device,
                         device->deviceName);
    }
    // Child 0 is the stored device Shelf; the three connected ones follow in the order they were
    // added.
    const QList<AbsNode *> devices = model->deviceRoot()->children.mid(1);
    ASSERT_EQ(devices.size(), 3);
    QStringList offered;
    whenModalShown("DataSourceSelForm", [&](QWidget *dialog) {
        ASSERT_NE(qobject_cast<DataSourceSelForm *>(dialog), nullptr);
        EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("lbSelDevice"))->text(),
                  QStringLiteral("Please select an iPhone:"));
        auto *box = dialog->findChild<QComboBox *>(QStringLiteral("cbDevice"));
        for (int i = 0; i < box->count(); ++i)
            offered.append(box->itemText(i));
        box->setCurrentIndex(box->findText(QStringLiteral("Charlie")));
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("btnOK")), Qt::LeftButton);
    });
    // Asked on behalf of Bravo, the dialog offers Alpha and Charlie, and choosing Charlie returns
    // its node.
    EXPECT_EQ(dialogs()->askTargetDevice(static_cast<_IOSDeviceItemNode *>(devices[1])), devices[2]);
    EXPECT_EQ(offered, (QStringList{"Alpha", "Charlie"}));

    whenModalShown("DataSourceSelForm", [&](QWidget *dialog) {
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("btnClose")), Qt::LeftButton);
    });
    // Closing the dialog returns nullptr.
    EXPECT_EQ(dialogs()->askTargetDevice(nullptr), nullptr);
}

} // namespace
