// SPDX-License-Identifier: GPL-3.0-or-later
#include "MainWindow.h"

#include "ui_MainWindow.h"

#include <QCursor>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>

#include "AppFolders.h"
#include "AppStyleSheet.h"
#include "DesktopOpening.h"
#include "HtmlEscape.h"
#include "IOS6MessageDb.h"
#include "IOSDevice.h"
#include "ItemModelMain.h"
#include "ItemModelSms.h"
#include "MessageBoxes.h"
#include "PlainToolTipDelegate.h"
#include "SafePath.h"
#include "_ChatSessionItemNode.h"
#include "_IOSDeviceItemNode.h"
#include "_LocalDBItemNode.h"
#include "_RootDeviceItemNode.h"
#include "_RootLocalDBItemNode.h"

namespace
{

const char kStoredDevicesFolder[] = "virtual_ios";

QString storedDevicesPath()
{
    return QDir::cleanPath(appDataDir().absoluteFilePath(QLatin1String(kStoredDevicesFolder)));
}

} // namespace

// The order of steps matters: the tree's selection signal can reach updateActions while the models
// are being set, before createMenus has made the actions. The local databases are only listed
// before their root is expanded, and the stored devices are read last, each with its database
// opened at once.
MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent, Qt::WindowFlags())
    , ui(new Ui::MainWindow)
#if LARKSPAN_UPDATE_CHECK
    , m_updateChecker(this)
#endif
{
    ui->setupUi(this);
    setStyleSheet(appStyleSheet());

    // Both trees report selection changes and context-menu requests through MyTreeView's own
    // signals; each search runs from its button or from Return in its keyword field.
    connect(ui->treeViewDS, &MyTreeView::onSelectionChanged, this, &MainWindow::onMainTreeSelected);
    connect(ui->treeViewDS, &MyTreeView::createContextMenu, this, &MainWindow::onMainTreeContextMenu);
    connect(ui->treeViewSMS, &MyTreeView::onSelectionChanged, this, &MainWindow::onSMSItemSelected);
    connect(ui->treeViewSMS, &MyTreeView::createContextMenu, this, &MainWindow::onSMSContextMenu);
    connect(ui->btnSearchHandle, &QToolButton::pressed, this, &MainWindow::searchCotnact);
    connect(ui->txtHandleKeyword, &QLineEdit::returnPressed, this, &MainWindow::searchCotnact);
    connect(ui->btnSearchSMS, &QToolButton::pressed, this, &MainWindow::searchMessages);
    connect(ui->txtSMSKeyword, &QLineEdit::returnPressed, this, &MainWindow::searchMessages);

    // The source tree starts at 250 and the message side at 750; the splitter shares out its
    // actual width in that ratio.
    ui->splitter->setSizes({250, 750});

    m_mainModel = new ItemModelMain(this);
    // Connected to rowsAboutToBeRemoved rather than rowsRemoved, so the message list is emptied
    // while the nodes that own its records still exist.
    connect(m_mainModel, &QAbstractItemModel::rowsAboutToBeRemoved, this, &MainWindow::forgetRemovedRows);
    // The view moves the current index while the rows are still there: the
    // actions are worked out again on the tree as the removal left it, and
    // whenever sources are added.
    connect(m_mainModel, &QAbstractItemModel::rowsRemoved, this, &MainWindow::updateActions);
    connect(m_mainModel, &QAbstractItemModel::layoutChanged, this, &MainWindow::updateActions);
    ui->treeViewDS->setModel(m_mainModel);
    // expandAll opens only the nodes present now; the local databases added later by
    // openLocalDatabases need the explicit expand after them.
    ui->treeViewDS->expandAll();

    m_smsModel = new ItemModelSms(this);
    // The header starts sorted on column 0, ascending, and its sortIndicatorChanged is connected
    // before the model is set, so every later click on a column reaches onSMSSortIndicatorChanged.
    ui->treeViewSMS->setSortingEnabled(true);
    QHeaderView *header = ui->treeViewSMS->header();
    header->setSectionsMovable(false);
    header->setSortIndicator(0, Qt::AscendingOrder);
    connect(header, &QHeaderView::sortIndicatorChanged, this, &MainWindow::onSMSSortIndicatorChanged);
    ui->treeViewSMS->setModel(m_smsModel);
    // Each delegate is parented to its view and is deleted with it.
    ui->treeViewDS->setItemDelegate(new PlainToolTipDelegate(ui->treeViewDS));
    ui->treeViewSMS->setItemDelegate(new PlainToolTipDelegate(ui->treeViewSMS));
    ui->treeViewSMS->setColumnWidth(0, 160);
    ui->treeViewSMS->setColumnWidth(1, 50);
    ui->treeViewSMS->setColumnWidth(2, 120);

    // After this call m_backupAction is set, so updateActions stops returning early.
    createMenus();

    setWindowTitle(QObject::tr("Quenmarvile Larkspan"));

    // Removes the frame the status bar would draw around each widget it holds.
    ui->statusBar->setStyleSheet(QStringLiteral("QStatusBar::item{border: 0px}"));
#if LARKSPAN_UPDATE_CHECK
    m_advLabel = new QLabel(ui->statusBar);
    ui->statusBar->addWidget(m_advLabel, 0);
    m_updateChecker.attachNewsLabel(m_advLabel);
#endif

    // Device arrival and removal reach iosDeviceConnected and
    // iosDeviceDisconnected from here on, when the device framework is loaded.
    subscribeToDevices();

    // Adds local database nodes without reading any database.
    openLocalDatabases();
    ui->treeViewDS->expand(m_mainModel->indexOfNode(m_mainModel->localDbRoot()));

#if LARKSPAN_UPDATE_CHECK
    m_updateChecker.sendRequests();
#endif

    // Unlike the local databases, each stored device has its conversations read here, so a failing
    // one shows an error box during start-up.
    openStoredDevices();
}

MainWindow::~MainWindow()
{
    // The widgets and the two models go with the window as its children.
    delete ui;
}

// A stored device's identifier is only trusted as its folder when three things hold: it is
// absolute, its cleaned parent equals storedDevicesPath(), and its last part passes
// isSafePathComponent with a backslash allowed as a character. For example,
// "<appdata>/virtual_ios/Phone" passes and yields that folder; "<appdata>/virtual_ios/a/b" fails
// the parent test and falls to device.cacheDir().
QDir MainWindow::deviceCacheDir(const IOSDevice &device)
{
    // QFileInfo only splits the text here; the folder is not required to exist for the comparison.
    const QFileInfo id(device.uniqueDeviceId);
    // A stored device's identifier is its folder, right inside the stored
    // devices; its name was read from that folder, so it may hold a backslash.
    if (id.isAbsolute() && QDir::cleanPath(id.absolutePath()) == storedDevicesPath()
        && isSafePathComponent(id.fileName(), Backslash::Character))
        return QDir(id.absoluteFilePath());
    return device.cacheDir();
}

void MainWindow::openLocalDatabases()
{
    // Listed only: a database is opened and read when its node is selected,
    // so a damaged one does not stand in the way of the start.
    const QFileInfoList folders = localDatabasesDir().entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    // Each folder becomes one database object over that folder and is listed under the folder's
    // own name, in name order.
    for (const QFileInfo &folder : folders) {
        QSharedPointer<AbsMessageDb> db(new IOS6MessageDb(QDir(folder.absoluteFilePath()), QString(), true));
        m_mainModel->addLocalDb(db, folder.fileName());
    }
}

void MainWindow::openStoredDevices()
{
    // Each folder stands for a device that needs no hardware: its folder is
    // its message source, and its path its identifier.
    const QFileInfoList folders =
        QDir(storedDevicesPath()).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &folder : folders) {
        // The device has no hardware behind it: only its name, taken from the folder, and its
        // identifier, the folder's absolute path, are filled in.
        auto device = QSharedPointer<IOSDevice>::create();
        device->deviceName = folder.fileName();
        device->uniqueDeviceId = folder.absoluteFilePath();
        QSharedPointer<AbsMessageDb> db(new IOS6MessageDb(QDir(folder.absoluteFilePath()), QString(), true));
        // The node is added before its conversations are read, so it stays in the tree even when
        // the read below throws.
        _IOSDeviceItemNode *node = m_mainModel->addDevice(db, device, device->deviceName);
        try {
            // The conversations are read into the node's dataSet first; loadChatSessions then
            // builds the conversation nodes from them.
            db->chats(node->dataSet);
            m_mainModel->loadChatSessions(node);
        } catch (const std::exception &e) {
            // The error is shown and the loop goes on with the next folder, so one damaged stored
            // device does not stop the others.
            showError(errorHtml(e));
        }
    }
}

#if LARKSPAN_UPDATE_CHECK
void MainWindow::miCheckUpdate()
{
    // The update page address is passed fully percent-encoded to the opener, which tells the user
    // when it cannot open it.
    openPageOrTell(UpdateChecker::updatePageUrl().toString(QUrl::FullyEncoded));
}
#endif

// ---------------------------------------------------------------------------
// Menus, tool bar, action enabling and context menus

namespace
{

// Adds an entry that runs slot on window; the icon is left out when empty.
template <typename Slot>
QAction *addEntry(QMenu *menu, MainWindow *window, const QString &text, const char *icon, Slot slot,
                  bool enabled = true)
{
    // A null icon pointer gives an entry with text only; any non-null text is taken as a resource
    // path.
    QAction *action = icon ? menu->addAction(QIcon(QLatin1String(icon)), text) : menu->addAction(text);
    // The window is the connection's context object, so the connection ends when the window is
    // destroyed.
    QObject::connect(action, &QAction::triggered, window, slot);
    action->setEnabled(enabled);
    return action;
}

} // namespace

// A device allows backup, export and print; its transfer to another phone needs at least two
// devices listed, the source and a target. A local database allows export, print and delete, and
// transfer to a phone once one device is listed. Any other type, 0 included, allows nothing. For
// example, a device with deviceCount 1 gets i2i false; a local database with deviceCount 0 gets
// db2i false.
MainWindow::DataActions MainWindow::dataActionsFor(int sourceType, int deviceCount)
{
    DataActions actions;
    if (sourceType == _IOSDeviceItemNode::Type) {
        actions.backup = true;
        actions.i2i = deviceCount > 1;
        actions.exportFile = true;
        actions.print = true;
    } else if (sourceType == _LocalDBItemNode::Type) {
        actions.db2i = deviceCount >= 1;
        actions.exportFile = true;
        actions.print = true;
        actions.del = true;
    }
    return actions;
}

// The six data actions start disabled and are kept in members. The same QAction objects go onto
// the tool bar, so one setEnabled in updateActions changes the menu and the tool bar together.
void MainWindow::createMenus()
{
    // Menu titles are not translated; the entries are, in the QObject context.
    QMenu *file = ui->menuBar->addMenu(QStringLiteral("File"));
    m_backupAction = addEntry(file, this, QObject::tr("Backup SMS to Local Database"), ":res/backup.png",
                              &MainWindow::miBackup, false);
    m_i2iAction = addEntry(file, this, QObject::tr("Transfer iPhone SMS to other iPhone"), ":res/i2i.png",
                           &MainWindow::miI2I, false);
    m_db2iAction = addEntry(file, this, QObject::tr("Transfer SMS from Database to iPhone"), ":res/db2i.png",
                            &MainWindow::miDb2I, false);
    file->addSeparator();
    m_exportAction =
        addEntry(file, this, QObject::tr("Export SMS to File"), ":res/export.png", &MainWindow::miExport, false);
    m_printAction = addEntry(file, this, QObject::tr("Print SMS"), ":res/print.png", &MainWindow::miPrint, false);
    m_deleteAction = addEntry(file, this, QObject::tr("Delete SMS"), ":res/delete.png", &MainWindow::miDel, false);
    file->addSeparator();
    addEntry(file, this, QObject::tr("Import SMS from iTunes Backup to Local Database"), ":res/import_itunes.png",
             &MainWindow::miImportItunes);
    addEntry(file, this, QObject::tr("Open Database Folder"), ":res/open_db_folder.png", &MainWindow::miOpenDbFolder);
    // Exit runs the window's close, which per the header ends the event loop.
    addEntry(file, this, QObject::tr("Exit"), ":res/exit.png", &MainWindow::close);

    QMenu *tools = ui->menuBar->addMenu(QStringLiteral("Tools"));
#if LARKSPAN_UPDATE_CHECK
    addEntry(tools, this, QObject::tr("Check for Update"), nullptr, &MainWindow::miCheckUpdate);
#endif
    addEntry(tools, this, QObject::tr("Clear Cache files"), nullptr, &MainWindow::miClearCache);

    QMenu *help = ui->menuBar->addMenu(QStringLiteral("Help"));
    addEntry(help, this, QObject::tr("Help"), ":res/help.png", &MainWindow::miHelp);
    addEntry(help, this, QObject::tr("Feedback and Support"), nullptr, &MainWindow::miFeedback);
    addEntry(help, this, QObject::tr("About"), nullptr, &MainWindow::miAbout);

    // The tool bar repeats the File menu's separator between the transfer actions and export,
    // print and delete.
    ui->mainToolBar->addAction(m_backupAction);
    ui->mainToolBar->addAction(m_i2iAction);
    ui->mainToolBar->addAction(m_db2iAction);
    ui->mainToolBar->addSeparator();
    ui->mainToolBar->addAction(m_exportAction);
    ui->mainToolBar->addAction(m_printAction);
    ui->mainToolBar->addAction(m_deleteAction);
}

AbsTreeItemModel::_ItemNode *MainWindow::currentNode() const
{
    return m_mainModel->nodeOf(ui->treeViewDS->currentIndex());
}

_AbsDBItemNode *MainWindow::currentSourceNode() const
{
    AbsTreeItemModel::_ItemNode *node = currentNode();
    // A conversation stands for its parent source, so its actions are those of the device or
    // database above it.
    if (node && node->type == _ChatSessionItemNode::Type)
        node = node->parent;
    // The cast relies on device and local database nodes both being _AbsDBItemNode; any other
    // type, such as the two roots, yields null.
    if (node && (node->type == _IOSDeviceItemNode::Type || node->type == _LocalDBItemNode::Type))
        return static_cast<_AbsDBItemNode *>(node);
    return nullptr;
}

int MainWindow::deviceCount() const
{
    // Only device-type children of the device root are counted; it feeds the i2i and db2i rules.
    return m_mainModel->countChildrenOfType(m_mainModel->deviceRoot(), _IOSDeviceItemNode::Type);
}

void MainWindow::updateActions()
{
    // Setting the models raises selection changes before the menus exist.
    if (!m_backupAction)
        return;
    const _AbsDBItemNode *source = currentSourceNode();
    // With no source the type passed is 0, which dataActionsFor answers with every action
    // disabled.
    const DataActions rule = dataActionsFor(source ? source->type : 0, deviceCount());
    m_backupAction->setEnabled(rule.backup);
    m_i2iAction->setEnabled(rule.i2i);
    m_db2iAction->setEnabled(rule.db2i);
    m_exportAction->setEnabled(rule.exportFile);
    m_printAction->setEnabled(rule.print);
    m_deleteAction->setEnabled(rule.del);
}

// The menu is parented to the window but owned by the returned pointer. Entries that the device
// count rules out are still shown, only disabled. Unlike the File menu, these run the whole-node
// or per-conversation members of each command family.
std::unique_ptr<QMenu> MainWindow::createMainTreeContextMenu()
{
    const AbsTreeItemModel::_ItemNode *node = currentNode();
    if (!node)
        return nullptr;
    const int devices = deviceCount();
    auto menu = std::make_unique<QMenu>(this);
    QMenu *m = menu.get();
    switch (node->type) {
    // The local-database root offers folder and import entries only; the device root and any other
    // type fall to the default and get no menu.
    case _RootLocalDBItemNode::Type:
        addEntry(m, this, QObject::tr("Open Database Folder"), ":res/open_db_folder.png", &MainWindow::miOpenDbFolder);
        addEntry(m, this, QObject::tr("Import SMS from iTunes Backup to Local Database"), ":res/import_itunes.png",
                 &MainWindow::miImportItunes);
        break;
    case _IOSDeviceItemNode::Type:
        addEntry(m, this, QObject::tr("Backup SMS to Local Database"), ":res/backup.png", &MainWindow::miBackupAll);
        addEntry(m, this, QObject::tr("Transfer iPhone SMS to other iPhone"), ":res/i2i.png", &MainWindow::miI2IAll,
                 devices > 1);
        addEntry(m, this, QObject::tr("Export SMS to File"), ":res/export.png", &MainWindow::miExportAll);
        addEntry(m, this, QObject::tr("Print SMS"), ":res/print.png", &MainWindow::miPrintAll);
        addEntry(m, this, QObject::tr("View Cache Files"), nullptr, &MainWindow::miViewCache);
        addEntry(m, this, QObject::tr("Disconnect Device"), ":res/unmount.png", &MainWindow::miUnmoutDevice);
        break;
    case _LocalDBItemNode::Type:
        addEntry(m, this, QObject::tr("Import SMS from iTunes Backup to this Local Database"), ":res/import_itunes.png",
                 &MainWindow::miImportToLocalDb);
        addEntry(m, this, QObject::tr("Export SMS to iTunes Backup"), nullptr, &MainWindow::miExport2iTunesAll);
        addEntry(m, this, QObject::tr("Transfer SMS from Database to iPhone"), ":res/db2i.png", &MainWindow::miDb2IAll,
                 devices >= 1);
        addEntry(m, this, QObject::tr("Export SMS to File"), ":res/export.png", &MainWindow::miExportAll);
        addEntry(m, this, QObject::tr("Print SMS"), ":res/print.png", &MainWindow::miPrintAll);
        addEntry(m, this, QObject::tr("Delete this Database"), ":res/delete.png", &MainWindow::miDelAll);
        break;
    case _ChatSessionItemNode::Type: {
        // A conversation whose parent is neither a local database nor a device gets no menu; the
        // half-built one is freed on return.
        const int parentType = node->parent ? node->parent->type : 0;
        if (parentType == _LocalDBItemNode::Type) {
            addEntry(m, this, QObject::tr("Export SMS with this contact to iTunes Backup"), nullptr,
                     &MainWindow::miExport2iTunesChat);
            addEntry(m, this, QObject::tr("Transfer SMS with this contact to iPhone"), ":res/db2i.png",
                     &MainWindow::miDb2IChat, devices >= 1);
            addEntry(m, this, QObject::tr("Export SMS with this contact to File"), ":res/export.png",
                     &MainWindow::miExportChat);
            addEntry(m, this, QObject::tr("Print SMS with this contact"), ":res/print.png", &MainWindow::miPrintChat);
            addEntry(m, this, QObject::tr("Delete SMS with this contact"), ":res/delete.png", &MainWindow::miDelChat);
        } else if (parentType == _IOSDeviceItemNode::Type) {
            addEntry(m, this, QObject::tr("Backup SMS with this contact to Local Database"), ":res/backup.png",
                     &MainWindow::miBackupChat);
            addEntry(m, this, QObject::tr("Transfer SMS with this contact to other iPhone"), ":res/i2i.png",
                     &MainWindow::miI2IChat, devices > 1);
            addEntry(m, this, QObject::tr("Export SMS with this contact to File"), ":res/export.png",
                     &MainWindow::miExportChat);
            addEntry(m, this, QObject::tr("Print SMS with this contact"), ":res/print.png", &MainWindow::miPrintChat);
        } else {
            return nullptr;
        }
        break;
    }
    default:
        return nullptr;
    }
    return menu;
}

// Entries here act on the selected rows of the message list. The menu depends only on the current
// source in the tree: a local database, or otherwise a device, since currentSourceNode returns
// nothing else.
std::unique_ptr<QMenu> MainWindow::createSMSContextMenu()
{
    const _AbsDBItemNode *source = currentSourceNode();
    if (!source)
        return nullptr;
    const int devices = deviceCount();
    auto menu = std::make_unique<QMenu>(this);
    QMenu *m = menu.get();
    if (source->type == _LocalDBItemNode::Type) {
        addEntry(m, this, QObject::tr("Export Selected SMS to iTunes Backup"), nullptr,
                 &MainWindow::miExport2iTunesSel);
        addEntry(m, this, QObject::tr("Transfer Selected SMS to iPhone"), ":res/db2i.png", &MainWindow::miDb2ISel,
                 devices >= 1);
        addEntry(m, this, QObject::tr("Export Selected SMS to File"), ":res/export.png", &MainWindow::miExportSel);
        addEntry(m, this, QObject::tr("Print Selected SMS"), ":res/print.png", &MainWindow::miPrintSel);
        addEntry(m, this, QObject::tr("Delete Selected SMS"), ":res/delete.png", &MainWindow::miDelSel);
    } else {
        addEntry(m, this, QObject::tr("Backup Selected SMS to Local Database"), ":res/backup.png",
                 &MainWindow::miBackupSel);
        addEntry(m, this, QObject::tr("Transfer Selected SMS to other iPhone"), ":res/i2i.png", &MainWindow::miI2ISel,
                 devices > 1);
        addEntry(m, this, QObject::tr("Export Selected SMS to File"), ":res/export.png", &MainWindow::miExportSel);
        addEntry(m, this, QObject::tr("Print Selected SMS"), ":res/print.png", &MainWindow::miPrintSel);
    }
    return menu;
}

// Blocks until the user picks an entry or dismisses the menu; it is virtual so that the entries
// can be read without showing the menu.
void MainWindow::execContextMenu(QMenu &menu)
{
    menu.exec(QCursor::pos());
}

void MainWindow::onMainTreeContextMenu()
{
    // The menu is deleted when the pointer leaves scope, after exec has returned and any chosen
    // slot has run.
    if (std::unique_ptr<QMenu> menu = createMainTreeContextMenu())
        execContextMenu(*menu);
}

void MainWindow::onSMSContextMenu()
{
    if (std::unique_ptr<QMenu> menu = createSMSContextMenu())
        execContextMenu(*menu);
}
