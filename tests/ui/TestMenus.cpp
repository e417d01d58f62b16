// SPDX-License-Identifier: GPL-3.0-or-later
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>

#include <gtest/gtest.h>

#include <memory>

#include "AppHomeFixture.h"
#include "CaseName.h"
#include "ItemModelMain.h"
#include "LarkspanConfig.h"
#include "MessageBoxAnswerer.h"
#include "OpenMainWindow.h"
#include "SampleLocalDb.h"
#include "ServiceUrlScope.h"
#include "ThreadedSuite.h"
#include "_ChatSessionItemNode.h"
#include "_IOSDeviceItemNode.h"
#include "_LocalDBItemNode.h"
#include "_RootDeviceItemNode.h"
#include "_RootLocalDBItemNode.h"

namespace
{

using Entry = OpenMainWindow::Entry;
using AbsNode = AbsTreeItemModel::_ItemNode;

// Entries written as "text", "text|icon", "text|off", "text|icon|off";
// "-" is a separator. An icon counts only when its picture loads.
QStringList entryLines(const QList<Entry> &list)
{
    // Builds one line per entry so that whole menus compare as plain string lists. A separator
    // ignores the text and flags. When both flags apply, '|icon' always comes before '|off', so
    // each entry has exactly one spelling, for example "Print SMS|icon|off".
    QStringList lines;
    for (const Entry &e : list) {
        if (e.separator) {
            lines.append(QStringLiteral("-"));
            continue;
        }
        QString s = e.text;
        if (e.hasIcon)
            s += QStringLiteral("|icon");
        if (!e.enabled)
            s += QStringLiteral("|off");
        lines.append(s);
    }
    return lines;
}

// Turns live QActions into the same lines through OpenMainWindow::entriesOf. Menu-bar menus and
// the menus the window records are then checked in one format.
QStringList menuLines(const QList<QAction *> &actions)
{
    return entryLines(OpenMainWindow::entriesOf(actions));
}

// "|off" when the rule disables the entry.
QString off(bool enabled)
{
    // Appended to an expected entry's text. With two devices, off(devices > 1) adds nothing; with
    // one device it turns "...other iPhone|icon" into "...other iPhone|icon|off".
    return enabled ? QString() : QStringLiteral("|off");
}

// Each test gets a fresh window built over a home that build() prepares. The members are destroyed
// in reverse order, so the window goes before the answerer and the URL scope.
class MenusTest : public ::testing::Test
{
protected:
    // A home with the given number of stored devices, each with two
    // conversations, and one local database with the sample conversations,
    // whose conversation nodes come when it is first selected.
    void build(int devices)
    {
        // Names run from one: build(2) adds "Phone 1" and "Phone 2", and each gets two
        // conversations.
        for (int i = 0; i < devices; ++i)
            AppHomeFixture::addStoredDevice(QStringLiteral("Phone %1").arg(i + 1), 2);
        // Written before the window is created. localDb() below expects it as the first child of
        // the local-database root.
        SampleLocalDb::write(QStringLiteral("Archive"));
        window = std::make_unique<OpenMainWindow>();
        model = window->mainModel();
        // Selecting the database once loads its conversation nodes. The assert checks that both
        // sample conversations arrived before any test relies on them.
        window->makeCurrent(localDb());
        ASSERT_EQ(localDb()->children.size(), 2);
        // Back to no current node, so every test starts with the data actions disabled and picks
        // its own node.
        window->makeCurrent(nullptr);
    }

    // value(0) gives nullptr when build(0) stored no devices. Callers that go on to children need
    // at least one device.
    AbsNode *firstDevice() const { return model->deviceRoot()->children.value(0); }
    AbsNode *localDb() const { return model->localDbRoot()->children.value(0); }

    // Declared before window, so it is constructed first and outlives the window. The window's
    // whole life runs under this service URL.
    ServiceUrlScope url{QStringLiteral("none:")};
    // Records the message boxes the window shows. By declaration order it is still alive when the
    // window is destroyed.
    MessageBoxAnswerer boxes;
    std::unique_ptr<OpenMainWindow> window;
    // Borrowed from the window. It is set by build() and valid only while window lives.
    ItemModelMain *model = nullptr;
};

LARKSPAN_THREADED_SUITE(MenusTest);

TEST_F(MenusTest, TheMenuBarHoldsFileToolsAndHelpInOrder)
{
    // With no devices and no current node, the six data actions are expected off. The three
    // remaining File entries stay enabled.
    build(0);
    // The menu bar is found by object name. Its actions are the three top-level menus.
    const QList<QAction *> menus = window->findChild<QMenuBar *>(QStringLiteral("menuBar"))->actions();
    ASSERT_EQ(menus.size(), 3);
    EXPECT_EQ(menus[0]->text(), QStringLiteral("File"));
    EXPECT_EQ(menus[1]->text(), QStringLiteral("Tools"));
    EXPECT_EQ(menus[2]->text(), QStringLiteral("Help"));

    // Two separators split the File menu into three groups: the three transfer and backup actions,
    // export/print/delete, and three entries that are always enabled.
    EXPECT_EQ(menuLines(menus[0]->menu()->actions()),
              (QStringList{"Backup SMS to Local Database|icon|off", "Transfer iPhone SMS to other iPhone|icon|off",
                           "Transfer SMS from Database to iPhone|icon|off", "-", "Export SMS to File|icon|off",
                           "Print SMS|icon|off", "Delete SMS|icon|off", "-",
                           "Import SMS from iTunes Backup to Local Database|icon", "Open Database Folder|icon",
                           "Exit|icon"}));
    // A build without the update check has no entry for it.
    const QStringList tools =
        LARKSPAN_UPDATE_CHECK ? QStringList{"Check for Update", "Clear Cache files"} : QStringList{"Clear Cache files"};
    // The Tools list depends on the same build switch the application uses, so one test covers
    // both builds.
    EXPECT_EQ(menuLines(menus[1]->menu()->actions()), tools);
    EXPECT_EQ(menuLines(menus[2]->menu()->actions()), (QStringList{"Help|icon", "Feedback and Support", "About"}));
    // No entry in any menu may carry a keyboard shortcut. The entry's text is streamed so a
    // failure names it.
    for (const QAction *menu : menus) {
        for (const QAction *a : menu->menu()->actions())
            EXPECT_TRUE(a->shortcut().isEmpty()) << a->text().toStdString();
    }
}

TEST_F(MenusTest, TheToolBarSharesTheSixDataActionsOfTheFileMenu)
{
    build(0);
    const QToolBar *bar = window->findChild<QToolBar *>(QStringLiteral("mainToolBar"));
    ASSERT_NE(bar, nullptr);
    const QList<QAction *> actions = bar->actions();
    // Seven items: the six data actions, split by one separator, in the same order as in the File
    // menu.
    ASSERT_EQ(actions.size(), 7);
    // Compared by pointer, so the toolbar holds the very same QAction objects as the window.
    // Enabling an action therefore shows in both places.
    EXPECT_EQ(actions[0], window->backupAction());
    EXPECT_EQ(actions[1], window->i2iAction());
    EXPECT_EQ(actions[2], window->db2iAction());
    EXPECT_TRUE(actions[3]->isSeparator());
    EXPECT_EQ(actions[4], window->exportAction());
    EXPECT_EQ(actions[5], window->printAction());
    EXPECT_EQ(actions[6], window->deleteAction());
    EXPECT_EQ(bar->iconSize(), QSize(60, 60));
}

TEST_F(MenusTest, ExitClosesTheWindow)
{
    build(0);
    // Shown first, so isVisible() below can only turn false through the Exit action closing the
    // window.
    window->show();
    QAction *exit = nullptr;
    // Found by text in the first (File) menu rather than by position, so separators and reordering
    // do not break the lookup.
    for (QAction *a : window->findChild<QMenuBar *>(QStringLiteral("menuBar"))->actions().value(0)->menu()->actions()) {
        if (a->text() == QLatin1String("Exit"))
            exit = a;
    }
    ASSERT_NE(exit, nullptr);
    // trigger() fires the action as a click would, and the window must be hidden right afterwards.
    exit->trigger();
    EXPECT_FALSE(window->isVisible());
}

// --- the enabling rule -------------------------------------------------------------

struct RuleCase
{
    const char *name;
    // A node Type constant. 0 is used for the no-source case here and for the two tree roots in
    // ActionEnablingTest.
    int sourceType;
    int devices;
    // Backup, I2I, Db2I, Export, Print, Delete
    QList<bool> expected;
};

// gtest calls this overload to print the parameter, so a failure shows only the case name.
void PrintTo(const RuleCase &c, std::ostream *os)
{
    *os << c.name;
}

class DataActionRuleTest : public ::testing::TestWithParam<RuleCase>
{};

TEST_P(DataActionRuleTest, FollowsTheKindOfSourceAndTheNumberOfDevices)
{
    // The rule is a static function of the source type and the device count alone, so it is
    // checked without building any window.
    const MainWindow::DataActions a = MainWindow::dataActionsFor(GetParam().sourceType, GetParam().devices);
    // The fields are packed in the order of the expected list's comment.
    EXPECT_EQ((QList<bool>{a.backup, a.i2i, a.db2i, a.exportFile, a.print, a.del}), GetParam().expected);
}

// Read from the table: backup needs a device source, and i2i needs a device source with two or
// more devices. db2i needs a database source and at least one device. Delete comes only from a
// database. Export and print come from either kind of source, never from roots or nothing. For
// example, OneDevice gives backup, export and print, but not i2i.
INSTANTIATE_TEST_SUITE_P(
    Cases, DataActionRuleTest,
    ::testing::Values(
        RuleCase{"NoSource", 0, 2, {false, false, false, false, false, false}},
        RuleCase{"DeviceRoot", _RootDeviceItemNode::Type, 2, {false, false, false, false, false, false}},
        RuleCase{"OneDevice", _IOSDeviceItemNode::Type, 1, {true, false, false, true, true, false}},
        RuleCase{"TwoDevices", _IOSDeviceItemNode::Type, 2, {true, true, false, true, true, false}},
        RuleCase{"LocalDbWithoutDevice", _LocalDBItemNode::Type, 0, {false, false, false, true, true, true}},
        RuleCase{"LocalDbWithOneDevice", _LocalDBItemNode::Type, 1, {false, false, true, true, true, true}},
        RuleCase{"LocalDbWithTwoDevices", _LocalDBItemNode::Type, 2, {false, false, true, true, true, true}}),
    CaseName());

// Which node a case makes current. The chat picks take the first child of the first device or of
// the database.
enum class Pick {
    Nothing,
    DeviceRoot,
    LocalDbRoot,
    Device,
    DeviceChat,
    LocalDb,
    LocalDbChat
};

struct EnablingCase
{
    const char *name;
    int devices;
    Pick pick;
    int sourceType; // the source the rule is asked about
};

void PrintTo(const EnablingCase &c, std::ostream *os)
{
    *os << c.name;
}

class ActionEnablingTest : public MenusTest, public ::testing::WithParamInterface<EnablingCase>
{
protected:
    // Maps a Pick to a node of the built home. It returns nullptr for Nothing, and also where
    // value(0) finds no child, which the test's assert catches.
    AbsNode *picked(Pick pick)
    {
        switch (pick) {
        case Pick::Nothing:
            return nullptr;
        case Pick::DeviceRoot:
            return model->deviceRoot();
        case Pick::LocalDbRoot:
            return model->localDbRoot();
        case Pick::Device:
            return firstDevice();
        case Pick::DeviceChat:
            return firstDevice()->children.value(0);
        case Pick::LocalDb:
            return localDb();
        case Pick::LocalDbChat:
            return localDb()->children.value(0);
        }
        // Reached only for a value outside the enum; it keeps every path returning.
        return nullptr;
    }
};

LARKSPAN_THREADED_SUITE(ActionEnablingTest);

TEST_P(ActionEnablingTest, TheSixActionsFollowTheCurrentSource)
{
    const EnablingCase &c = GetParam();
    // The devices in the case set both the stored devices and the count passed to the rule below.
    build(c.devices);
    AbsNode *node = picked(c.pick);
    // A pick other than Nothing must resolve to a node. Otherwise the case would quietly test the
    // no-source state.
    ASSERT_TRUE(c.pick == Pick::Nothing || node);
    // From some other node first, so that the change is a real one.
    if (c.pick == Pick::LocalDbRoot)
        window->makeCurrent(model->deviceRoot());
    else
        window->makeCurrent(model->localDbRoot());
    // Only this final change decides the action states that are checked.
    window->makeCurrent(node);

    // Root cases pass 0, so roots must enable nothing, as with no source. Chat cases pass their
    // parent's type, so a conversation enables what its device or database would.
    const MainWindow::DataActions rule = MainWindow::dataActionsFor(c.sourceType, c.devices);
    // Each action is compared with the rule's field of the same name, so the window and the static
    // rule cannot drift apart.
    EXPECT_EQ(window->backupAction()->isEnabled(), rule.backup);
    EXPECT_EQ(window->i2iAction()->isEnabled(), rule.i2i);
    EXPECT_EQ(window->db2iAction()->isEnabled(), rule.db2i);
    EXPECT_EQ(window->exportAction()->isEnabled(), rule.exportFile);
    EXPECT_EQ(window->printAction()->isEnabled(), rule.print);
    EXPECT_EQ(window->deleteAction()->isEnabled(), rule.del);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ActionEnablingTest,
    ::testing::Values(EnablingCase{"DeviceRoot", 1, Pick::DeviceRoot, 0},
                      EnablingCase{"LocalDbRoot", 1, Pick::LocalDbRoot, 0},
                      EnablingCase{"OneDevice", 1, Pick::Device, _IOSDeviceItemNode::Type},
                      EnablingCase{"TwoDevices", 2, Pick::Device, _IOSDeviceItemNode::Type},
                      EnablingCase{"ChatOfOneDevice", 1, Pick::DeviceChat, _IOSDeviceItemNode::Type},
                      EnablingCase{"ChatOfTwoDevices", 2, Pick::DeviceChat, _IOSDeviceItemNode::Type},
                      EnablingCase{"LocalDbWithoutDevice", 0, Pick::LocalDb, _LocalDBItemNode::Type},
                      EnablingCase{"LocalDbWithOneDevice", 1, Pick::LocalDb, _LocalDBItemNode::Type},
                      EnablingCase{"ChatOfLocalDbWithTwoDevices", 2, Pick::LocalDbChat, _LocalDBItemNode::Type}),
    CaseName());

TEST_F(MenusTest, TheDataActionsStartDisabled)
{
    // Two devices, yet no current node after build(), so all six actions must still be off.
    build(2);
    for (const QAction *a : {window->backupAction(), window->i2iAction(), window->db2iAction(), window->exportAction(),
                             window->printAction(), window->deleteAction()})
        EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
}

// --- context menus ----------------------------------------------------------------

struct MenuCase
{
    const char *name;
    int devices;
    Pick pick;
    // Chooses between the two handlers the test calls, onSMSContextMenu and onMainTreeContextMenu.
    bool messageList; // the message list's menu instead of the tree's
};

void PrintTo(const MenuCase &c, std::ostream *os)
{
    *os << c.name;
}

// The entries the menu must have, with the rule's enabled states; empty for
// no menu.
QStringList expectedMenu(const MenuCase &c)
{
    // i2i needs more than one device and db2i at least one, as in the rule table. With one device,
    // i2i becomes "|off" and db2i stays empty.
    const QString i2i = off(c.devices > 1);
    const QString db2i = off(c.devices >= 1);
    // The message list offers the "Selected" variants only for a device, a database, or their
    // conversations. For roots or nothing, no menu is expected at all.
    if (c.messageList) {
        switch (c.pick) {
        case Pick::Device:
        case Pick::DeviceChat:
            // A device's list menu has no cache or disconnect entries, and no delete.
            return {"Backup Selected SMS to Local Database|icon", "Transfer Selected SMS to other iPhone|icon" + i2i,
                    "Export Selected SMS to File|icon", "Print Selected SMS|icon"};
        case Pick::LocalDb:
        case Pick::LocalDbChat:
            // The first database entry has no icon, so its line carries no "|icon".
            return {"Export Selected SMS to iTunes Backup", "Transfer Selected SMS to iPhone|icon" + db2i,
                    "Export Selected SMS to File|icon", "Print Selected SMS|icon", "Delete Selected SMS|icon"};
        default:
            return {};
        }
    }
    switch (c.pick) {
    // The device root has no case here, so the tree must show no menu for it, the same as with no
    // current node.
    case Pick::LocalDbRoot:
        return {"Open Database Folder|icon", "Import SMS from iTunes Backup to Local Database|icon"};
    case Pick::Device:
        return {"Backup SMS to Local Database|icon",
                "Transfer iPhone SMS to other iPhone|icon" + i2i,
                "Export SMS to File|icon",
                "Print SMS|icon",
                "View Cache Files",
                "Disconnect Device|icon"};
    case Pick::LocalDb:
        return {"Import SMS from iTunes Backup to this Local Database|icon",
                "Export SMS to iTunes Backup",
                "Transfer SMS from Database to iPhone|icon" + db2i,
                "Export SMS to File|icon",
                "Print SMS|icon",
                "Delete this Database|icon"};
    // A database conversation's menu keeps delete and the transfer to a device, which is off
    // without devices.
    case Pick::LocalDbChat:
        return {"Export SMS with this contact to iTunes Backup", "Transfer SMS with this contact to iPhone|icon" + db2i,
                "Export SMS with this contact to File|icon", "Print SMS with this contact|icon",
                "Delete SMS with this contact|icon"};
    // A device conversation's menu has backup and transfer but never delete.
    case Pick::DeviceChat:
        return {"Backup SMS with this contact to Local Database|icon",
                "Transfer SMS with this contact to other iPhone|icon" + i2i,
                "Export SMS with this contact to File|icon", "Print SMS with this contact|icon"};
    default:
        return {};
    }
}

class ContextMenuCaseTest : public MenusTest, public ::testing::WithParamInterface<MenuCase>
{};

LARKSPAN_THREADED_SUITE(ContextMenuCaseTest);

TEST_P(ContextMenuCaseTest, EntriesFollowTheCurrentNode)
{
    const MenuCase &c = GetParam();
    build(c.devices);
    // Resolves the node the same way picked() does in ActionEnablingTest.
    AbsNode *node = nullptr;
    switch (c.pick) {
    case Pick::Nothing:
        break;
    case Pick::DeviceRoot:
        node = model->deviceRoot();
        break;
    case Pick::LocalDbRoot:
        node = model->localDbRoot();
        break;
    case Pick::Device:
        node = firstDevice();
        break;
    case Pick::DeviceChat:
        node = firstDevice()->children.value(0);
        break;
    case Pick::LocalDb:
        node = localDb();
        break;
    case Pick::LocalDbChat:
        node = localDb()->children.value(0);
        break;
    }
    ASSERT_TRUE(c.pick == Pick::Nothing || node);
    // Made current directly, since the menu depends only on the node that is current when the
    // handler runs.
    window->makeCurrent(node);

    // The handlers are called directly rather than through a context-menu event. The window
    // records each menu it builds in shownMenus().
    if (c.messageList)
        window->onSMSContextMenu();
    else
        window->onMainTreeContextMenu();

    const QStringList expected = expectedMenu(c);
    // An empty expectation means no menu at all, not an empty menu.
    if (expected.isEmpty()) {
        EXPECT_TRUE(window->shownMenus().isEmpty());
        return;
    }
    // One handler call yields exactly one recorded menu.
    ASSERT_EQ(window->shownMenus().size(), 1);
    // Compared entry by entry, in order and with the enabled states.
    EXPECT_EQ(entryLines(window->shownMenus()[0]), expected);
    // The menu lives only while it is shown.
    EXPECT_TRUE(window->findChildren<QMenu *>(QString(), Qt::FindDirectChildrenOnly).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Cases, ContextMenuCaseTest,
                         ::testing::Values(MenuCase{"TreeWithoutCurrentNode", 1, Pick::Nothing, false},
                                           MenuCase{"TreeDeviceRoot", 1, Pick::DeviceRoot, false},
                                           MenuCase{"TreeLocalDbRoot", 1, Pick::LocalDbRoot, false},
                                           MenuCase{"TreeOneDevice", 1, Pick::Device, false},
                                           MenuCase{"TreeTwoDevices", 2, Pick::Device, false},
                                           MenuCase{"TreeChatOfOneDevice", 1, Pick::DeviceChat, false},
                                           MenuCase{"TreeChatOfTwoDevices", 2, Pick::DeviceChat, false},
                                           MenuCase{"TreeLocalDbWithoutDevice", 0, Pick::LocalDb, false},
                                           MenuCase{"TreeLocalDbWithOneDevice", 1, Pick::LocalDb, false},
                                           MenuCase{"TreeChatOfLocalDbWithoutDevice", 0, Pick::LocalDbChat, false},
                                           MenuCase{"TreeChatOfLocalDbWithOneDevice", 1, Pick::LocalDbChat, false},
                                           MenuCase{"ListWithoutCurrentNode", 1, Pick::Nothing, true},
                                           MenuCase{"ListDeviceRoot", 1, Pick::DeviceRoot, true},
                                           MenuCase{"ListLocalDbRoot", 1, Pick::LocalDbRoot, true},
                                           MenuCase{"ListOneDevice", 1, Pick::Device, true},
                                           MenuCase{"ListTwoDevices", 2, Pick::Device, true},
                                           MenuCase{"ListChatOfTwoDevices", 2, Pick::DeviceChat, true},
                                           MenuCase{"ListLocalDbWithoutDevice", 0, Pick::LocalDb, true},
                                           MenuCase{"ListChatOfLocalDbWithOneDevice", 1, Pick::LocalDbChat, true}),
                         CaseName());

TEST_F(MenusTest, NoDeviceMenuOffersDeletion)
{
    build(2);
    // Both the device and its first conversation go through both handlers: 2 nodes × 2 handlers =
    // 4 recorded menus.
    for (AbsNode *node : {firstDevice(), firstDevice()->children.value(0)}) {
        ASSERT_NE(node, nullptr);
        window->makeCurrent(node);
        window->onMainTreeContextMenu();
        window->onSMSContextMenu();
    }
    ASSERT_EQ(window->shownMenus().size(), 4);
    for (const QList<Entry> &menu : window->shownMenus()) {
        // Checked by text prefix, so any entry whose wording starts with "Delete" fails.
        for (const Entry &e : menu)
            EXPECT_FALSE(e.text.startsWith(QLatin1String("Delete"))) << e.text.toStdString();
    }
}

} // namespace
