// SPDX-License-Identifier: GPL-3.0-or-later
#include "MainWindow.h"

#include "TempBackupRoot.h"

#include "ui_MainWindow.h"

#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMetaObject>
#include <QPersistentModelIndex>
#include <QSet>

#include "AboutUsForm.h"
#include "AppFolders.h"
#include "CountrySelForm.h"
#include "DataSourceSelForm.h"
#include "DesktopOpening.h"
#include "Errors.h"
#include "FileUtils.h"
#include "HtmlEscape.h"
#include "IOS6MessageDb.h"
#include "IOSDevice.h"
#include "ItemModelMain.h"
#include "ItemModelSms.h"
#include "LocalDbSelForm.h"
#include "MessageBoxes.h"
#include "MessageOrder.h"
#include "MessageText.h"
#include "ProgressForm.h"
#include "ReadMessagesThread.h"
#include "ServiceUrl.h"
#include "ShellUtils.h"
#include "_ChatSessionItemNode.h"
#include "_IOSDeviceItemNode.h"
#include "_LocalDBItemNode.h"
#include "_RootDeviceItemNode.h"
#include "_RootLocalDBItemNode.h"

namespace
{

using Node = AbsTreeItemModel::_ItemNode;

bool isSourceType(int type)
{
    return type >= _IOSDeviceItemNode::Type && type <= _LocalDBItemNode::Type;
}

bool isInside(const Node *node, const Node *ancestor)
{
    for (; node; node = node->parent) {
        if (node == ancestor)
            return true;
    }
    return false;
}

} // namespace

// ---------------------------------------------------------------------------
// Selection and the message list

void MainWindow::selectNode(AbsTreeItemModel::_ItemNode *node)
{
    const QModelIndex index = m_mainModel->indexOfNode(node);
    // Expanding happens at once, while the index is fresh; only making it current waits for the
    // event loop.
    ui->treeViewDS->expand(index);
    // Made current from the event loop, after the caller has finished with
    // the tree; a node removed meanwhile is simply not selected.
    MyTreeView *tree = ui->treeViewDS;
    QMetaObject::invokeMethod(
        tree,
        [tree, target = QPersistentModelIndex(index)]() {
            if (target.isValid())
                tree->setCurrentIndex(target);
        },
        Qt::QueuedConnection);
}

// updateActions runs before any early return, so the actions follow the selection even when
// nothing usable is selected. Only the first index of the first range chooses the node, and its
// type picks one of the branches below.
void MainWindow::onMainTreeSelected(QItemSelection selections, QItemSelection)
{
    updateActions();
    if (selections.isEmpty() || selections.first().indexes().isEmpty())
        return;
    Node *node = m_mainModel->nodeOf(selections.first().indexes().first());
    if (!node)
        return;
    try {
        switch (node->type) {
        case _LocalDBItemNode::Type: {
            auto *source = static_cast<_AbsDBItemNode *>(node);
            // Removed outside the program, the database is gone: read, it
            // would be made again, empty, as if it had never held anything.
            const auto *local = dynamic_cast<const IOS6MessageDb *>(source->db.data());
            // Only an IOS6MessageDb has a folder to check; other database kinds skip this test.
            if (local && !local->rootDir().exists()) {
                const QString name = source->name;
                const QString folder = QDir::toNativeSeparators(local->rootDir().absolutePath());
                // The list is cleared before the database closes and its node goes, so nothing on
                // show still points into the records that leave with the node.
                clearMessageList();
                source->db->close();
                m_mainModel->removeNode(source);
                showWarning(htmlEscape(tr("The local database \"%1\" is gone: its folder %2 was removed outside this "
                                          "program. Its entry is taken off the list.")
                                           .arg(elidedName(name), elidedName(folder))));
                break;
            }
            // No children means the conversations were never loaded, or the last read gave none;
            // either way the messages are read now, under the progress dialog.
            if (source->children.isEmpty()) {
                QList<_MsgMessage *> sorted;
                if (!readSourceMessages(source, false, &sorted)) {
                    // Read again afresh at the next try; nothing points into
                    // what was read so far.
                    if (isListed(source) && source->children.isEmpty() && m_shownSource != source)
                        source->dataSet = MsgDataSet::create();
                    break;
                }
                // The conversation children are built from the records the read just filled.
                m_mainModel->loadChatSessions(source);
                MyTreeView *tree = ui->treeViewDS;
                QMetaObject::invokeMethod(
                    tree,
                    [tree, target = QPersistentModelIndex(m_mainModel->indexOfNode(source))]() {
                        if (target.isValid())
                            tree->expand(target);
                    },
                    Qt::QueuedConnection);
                // Another node chosen while the dialog ran has shown itself.
                if (currentNode() != source)
                    break;
                // The read succeeded but yielded no conversation.
                if (source->children.isEmpty()) {
                    // An empty database shows an empty list, not what some
                    // other source showed before.
                    clearMessageList();
                    break;
                }
                showSortedMessages(sorted);
                m_shownSource = source;
                break;
            }
            // Already loaded: the whole record list is shown, sorted by the header's current
            // order.
            showChatMessages(source->dataSet.messageList());
            m_shownSource = source;
            break;
        }
        case _ChatSessionItemNode::Type: {
            auto *session = static_cast<_ChatSessionItemNode *>(node);
            if (session->chats.isEmpty()) {
                clearMessageList();
                break;
            }
            // Only a parent of a source type is cast; otherwise source stays null and
            // m_shownSource is set to null below.
            auto *source = session->parent && isSourceType(session->parent->type)
                ? static_cast<_AbsDBItemNode *>(session->parent)
                : nullptr;
            // A device's conversations are listed before its messages are
            // read; read them now rather than show the conversation empty.
            if (source && !source->messagesRead) {
                // No sorted list is asked for here; the conversation's own messages are gathered
                // and sorted below instead.
                if (!readSourceMessages(source, false) || currentNode() != session)
                    break;
            }
            QList<_MsgMessage *> messages;
            // Messages of every chat in the session go into one list, which showChatMessages sorts
            // as a whole.
            for (const _MsgChat *chat : session->chats) {
                for (_MsgMessage *m : chat->messages)
                    messages.append(m);
            }
            showChatMessages(messages);
            m_shownSource = source;
            break;
        }
        case _IOSDeviceItemNode::Type: {
            auto *source = static_cast<_AbsDBItemNode *>(node);
            QList<_MsgMessage *> sorted;
            // A device node reads its messages each time it is chosen, and the reader sorts them
            // in the list's order.
            if (!readSourceMessages(source, false, &sorted) || currentNode() != source)
                break;
            showSortedMessages(sorted);
            m_shownSource = source;
            break;
        }
        default:
            clearMessageList();
            break;
        }
    } catch (const std::exception &e) {
        // The reads tell of their own failures; whatever else fails is
        // said here, and the window goes on.
        showError(errorHtml(e));
    }
}

// Only direct children of the two roots count; a source whose node has been removed returns false.
bool MainWindow::isListed(const _AbsDBItemNode *source) const
{
    return m_mainModel->deviceRoot()->children.contains(source)
        || m_mainModel->localDbRoot()->children.contains(source);
}

// Clears the list when this source is on show, marks the node as reading, runs the reader on a
// copy of the records, then unmarks it. Returns false when the read fails or the source is no
// longer listed; showAgain puts the earlier list back even after a good read.
bool MainWindow::readSourceMessages(_AbsDBItemNode *source, bool showAgain, QList<_MsgMessage *> *sorted)
{
    // The records on show stay, should the source leave the tree meanwhile.
    const MsgDataSet records = source->dataSet;
    const bool shown = m_shownSource == source;
    // Taken before clearing, so that the earlier list can be shown again afterwards.
    const QList<_MsgMessage *> showing = shown ? m_smsModel->messages() : QList<_MsgMessage *>();
    if (shown)
        clearMessageList();
    m_mainModel->setReading(source, true);
    // Stays false unless the read completes, so a failed or cancelled read leaves the source
    // unread.
    source->messagesRead = false;
    bool done = false;
    {
        ProgressForm form(QString(), this);
        form.setShowDelay(kReadDialogDelayMs);
        ReadMessagesThread reader(source->db, records, ReadMessagesThread::Part::Messages,
                                  tr("Reading the messages of \"%1\"...").arg(source->name), &form, this);
        // The reader sorts the messages in the header's order, off the window's thread.
        if (sorted)
            reader.sortMessagesBy(ui->treeViewSMS->header()->sortIndicatorOrder());
        // A phone that leaves takes its node along: the read ends with it.
        DeviceHandle phone;
        if (source->type == _IOSDeviceItemNode::Type) {
            const auto *device = static_cast<const _IOSDeviceItemNode *>(source);
            if (device->device)
                phone = device->device->handle;
        }
        // runDeviceStage files the form under the phone's handle, so a disconnect closes it; a
        // local database passes a null handle.
        done = runDeviceStage(form, reader, phone);
        if (done && sorted)
            *sorted = reader.sortedMessages();
    }
    m_mainModel->setReading(source, false);
    // Once the source is off the tree, none of its fields are touched and the earlier list is not
    // restored.
    if (!isListed(source))
        return false;
    source->messagesRead = done;
    // Unless something else came on show meanwhile.
    if (shown && (!done || showAgain) && !m_shownSource) {
        showSortedMessages(showing);
        m_shownSource = source;
    }
    return done;
}

void MainWindow::showChatMessages(QList<_MsgMessage *> messages)
{
    // Sorts the given copy in place; the caller's list is untouched.
    sortMessages(messages, ui->treeViewSMS->header()->sortIndicatorOrder());
    showSortedMessages(messages);
}

void MainWindow::showSortedMessages(const QList<_MsgMessage *> &messages)
{
    // The text view takes the model's list, so a row in the list view and the index passed to
    // showMessage name the same message.
    m_smsModel->setMessages(messages);
    ui->txtSMS->clear();
    ui->txtSMS->setMessages(m_smsModel->messages());
    ui->lbSMSCount->setText(tr("Messages: %1").arg(messages.size()));
}

void MainWindow::clearMessageList()
{
    m_smsModel->setMessages({});
    ui->txtSMS->clear();
    ui->lbSMSCount->setText(tr("Messages: %1").arg(0));
    // With no source on show, later reads do not restore an earlier list.
    m_shownSource = nullptr;
}

// Called for rows first..last under parent. The first removed row that is, or holds, the source on
// show or the current node clears the list, once.
void MainWindow::forgetRemovedRows(const QModelIndex &parent, int first, int last)
{
    // The list and the conversation view point into the records of one
    // source; they let go before a node that owns those records, or the
    // current node, leaves the tree.
    const Node *current = currentNode();
    for (int row = first; row <= last; ++row) {
        const Node *removed = m_mainModel->nodeOf(m_mainModel->index(row, 0, parent));
        if (!removed)
            continue;
        if ((m_shownSource && isInside(m_shownSource, removed)) || (current && isInside(current, removed))) {
            clearMessageList();
            return;
        }
    }
}

// Only a source node yields messages; they are read again with showAgain set, so the list on show
// comes back afterwards. A conversation node or a failed read gives an empty list.
QList<_MsgMessage *> MainWindow::messagesOfCurrentNode()
{
    Node *node = currentNode();
    if (!node || !isSourceType(node->type))
        return {};
    auto *source = static_cast<_AbsDBItemNode *>(node);
    QList<_MsgMessage *> messages;
    if (!readSourceMessages(source, true, &messages))
        return {};
    return messages;
}

void MainWindow::onSMSItemSelected(QItemSelection selections, QItemSelection)
{
    const QModelIndexList indexes = selections.indexes();
    // Only the first selected index counts; a row without a message is ignored.
    if (indexes.isEmpty() || !m_smsModel->messageOf(indexes.first()))
        return;
    ui->txtSMS->showMessage(indexes.first().row());
}

void MainWindow::onSMSSortIndicatorChanged(int logicalIndex, Qt::SortOrder order)
{
    // Only the date column sorts; any other header click goes back to it,
    // newest first, which comes back here for column 0.
    if (logicalIndex != 0) {
        ui->treeViewSMS->header()->setSortIndicator(0, Qt::DescendingOrder);
        return;
    }
    // Re-sorts the list already on show in the new order; nothing is read again.
    showChatMessages(m_smsModel->messages());
}

// One index per selected row, in the selection model's order; rows without a message are skipped.
QList<_MsgMessage *> MainWindow::selectedMessages() const
{
    QList<_MsgMessage *> messages;
    const QModelIndexList rows = ui->treeViewSMS->selectionModel()->selectedRows(0);
    for (const QModelIndex &row : rows) {
        if (_MsgMessage *m = m_smsModel->messageOf(row))
            messages.append(m);
    }
    return messages;
}

// ---------------------------------------------------------------------------
// Searches

void MainWindow::searchMessages()
{
    const QString keyword = ui->txtSMSKeyword->text().trimmed();
    if (keyword.isEmpty())
        return;
    const QList<_MsgMessage *> &messages = m_smsModel->messages();
    if (messages.isEmpty()) {
        showInformation(tr("IDS_CAN_NOT_FOUND_AND_MESSAGES"));
        return;
    }
    const int count = int(messages.size());
    const QModelIndex current = ui->treeViewSMS->currentIndex();
    // For example, with 5 messages and row 3 current, start is 4 and rows are tried as 4, 0, 1, 2,
    // 3.
    const int start = current.isValid() ? current.row() + 1 : 0;
    // From the row after the current one to the end, then round from the
    // top, so that the current row is tried last.
    for (int i = 0; i < count; ++i) {
        const int row = (start + i) % count;
        if (messageText(messages.at(row)).contains(keyword, Qt::CaseInsensitive)) {
            ui->treeViewSMS->setCurrentIndex(m_smsModel->rowIndex(row));
            return;
        }
    }
    showInformation(tr("IDS_CAN_NOT_FOUNDSMS_KEYWORD_%0").arg(htmlEscape(keyword)));
}

// Searches the names of a source's children. From a conversation the search starts just after it
// and wraps round, so repeated searches step from match to match. For example, a conversation at
// index 2 of 4 children tries 3, 0, 1, 2. A source with no children reports no match.
void MainWindow::searchCotnact()
{
    Node *node = currentNode();
    if (!node)
        return;
    Node *source = nullptr;
    int start = 0;
    if (isSourceType(node->type)) {
        source = node;
    } else if (node->type == _ChatSessionItemNode::Type && node->parent) {
        source = node->parent;
        // If the node is not among the parent's children, indexOf gives -1 and the search starts
        // at 0.
        start = int(source->children.indexOf(node)) + 1;
    } else {
        return;
    }
    const QString keyword = ui->txtHandleKeyword->text().trimmed();
    if (keyword.isEmpty())
        return;
    const int count = int(source->children.size());
    for (int i = 0; i < count; ++i) {
        Node *child = source->children.at((start + i) % count);
        if (child->name.contains(keyword, Qt::CaseInsensitive)) {
            ui->treeViewDS->setCurrentIndex(m_mainModel->indexOfNode(child));
            return;
        }
    }
    showInformation(tr("IDS_CAN_NOT_FOUNDCONTACT_KEYWORD_%0").arg(htmlEscape(keyword)));
}

// ---------------------------------------------------------------------------
// Folders, pages and the cache

void MainWindow::miViewCache()
{
    const Node *node = currentNode();
    // Only a device node that carries a device has a cache folder.
    if (!node || node->type != _IOSDeviceItemNode::Type)
        return;
    const auto *device = static_cast<const _IOSDeviceItemNode *>(node);
    if (!device->device)
        return;
    try {
        // An exception while building the cache path is shown as an error instead of leaving the
        // slot.
        openFolderOrTell(deviceCacheDir(*device->device).absolutePath());
    } catch (const std::exception &e) {
        showError(errorHtml(e));
    }
}

void MainWindow::miOpenDbFolder()
{
    openFolderOrTell(localDatabasesDir().absolutePath());
}

void MainWindow::miHelp()
{
    openPageOrTell(serviceUrl(QStringLiteral("/larkspan/help.html")).toString(QUrl::FullyEncoded));
}

void MainWindow::miFeedback()
{
    openPageOrTell(serviceUrl(QStringLiteral("/support.html")).toString(QUrl::FullyEncoded));
}

void MainWindow::miHome()
{
    shellOpen(QString());
}

// Empties ios_cache except the folders named by the unique IDs of devices in the tree, then
// itunes_cache and the temporary backup root, and gathers every path that could not be removed
// into one warning.
void MainWindow::miClearCache()
{
    const QDir appData = appDataDir();
    QStringList failed;
    bool kept = false;

    // A connected device reads its messages from its folder here; that folder
    // stays while the device is in the tree.
    QSet<QString> openDevices;
    for (const Node *node : m_mainModel->deviceRoot()->children) {
        if (node->type != _IOSDeviceItemNode::Type)
            continue;
        const auto *device = static_cast<const _IOSDeviceItemNode *>(node);
        if (device->device)
            openDevices.insert(device->device->uniqueDeviceId);
    }
    const QString iosCache = appData.filePath(QStringLiteral("ios_cache"));
    const QFileInfo iosCacheInfo(iosCache);
    // A real directory is emptied entry by entry; anything else at that path goes through
    // removeDirRecursively as a whole.
    if (iosCacheInfo.isDir() && !iosCacheInfo.isSymLink()) {
        const QFileInfoList entries =
            QDir(iosCache).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QFileInfo &entry : entries) {
            if (openDevices.contains(entry.fileName())) {
                kept = true;
                continue;
            }
            // A symbolic link, even to a directory, is removed with QFile::remove, which deletes
            // the link and not its target.
            const bool removed = entry.isDir() && !entry.isSymLink() ? removeDirRecursively(entry.filePath())
                                                                     : QFile::remove(entry.filePath());
            if (!removed)
                failed.append(entry.filePath());
        }
        // ios_cache itself goes only when no device folder was kept; rmdir fails if anything is
        // left, and that is recorded.
        if (!kept && !QDir(appData).rmdir(QStringLiteral("ios_cache")))
            failed.append(iosCache);
    } else if (!removeDirRecursively(iosCache)) {
        failed.append(iosCache);
    }

    const QString itunesCache = appData.filePath(QStringLiteral("itunes_cache"));
    if (!removeDirRecursively(itunesCache))
        failed.append(itunesCache);

    QString tempBackupFailed;
    if (!clearTempBackupRoot(&tempBackupFailed))
        failed.append(tempBackupFailed);

    // Failures are reported ahead of the note about kept folders.
    if (!failed.isEmpty()) {
        QStringList shown;
        for (const QString &path : failed)
            shown.append(htmlEscape(QDir::toNativeSeparators(path)));
        showWarning(
            tr("Failed to clear some cache files. Could not remove:<br/>%1").arg(shown.join(QStringLiteral("<br/>"))));
        return;
    }
    if (kept) {
        showInformation(tr("Cleared cache files. The cache files of connected devices are kept."));
        return;
    }
    showInformation(tr("IDS_SUC_CLEAR_CACHE"));
}

void MainWindow::miAbout()
{
    AboutUsForm form(this);
    form.exec();
}

// ---------------------------------------------------------------------------
// Dialogs that other commands ask through

QString MainWindow::askLocalDbName(const QString &defaultName)
{
    // The names of the listed local databases go to the form along with the default.
    QStringList names;
    for (const Node *node : m_mainModel->localDbRoot()->children)
        names.append(node->name);
    LocalDbSelForm form(names, defaultName, this);
    return form.getDbName();
}

bool MainWindow::askCountryCode(QString &mmc)
{
    CountrySelForm form(this);
    // 1 is QDialog::Accepted; on a cancel mmc is left as it was.
    if (form.exec() != 1)
        return false;
    mmc = form.selectedMmc;
    return true;
}

_IOSDeviceItemNode *MainWindow::askTargetDevice(const _IOSDeviceItemNode *source)
{
    QList<DataSourceItem> items;
    for (Node *node : m_mainModel->deviceRoot()->children) {
        if (node->type != _IOSDeviceItemNode::Type)
            continue;
        auto *device = static_cast<_IOSDeviceItemNode *>(node);
        // A stored device has no handle: no phone stands behind it to be
        // backed up and restored, so it can never be written to.
        if (!device->device || device->device->handle.isNull())
            continue;
        // The source phone itself is left out, matched by unique device ID.
        if (source && source->device && device->device->uniqueDeviceId == source->device->uniqueDeviceId)
            continue;
        DataSourceItem item;
        item.icon = QStringLiteral(":res/iphone.png");
        item.text = device->device->deviceName;
        item.data = device;
        items.append(item);
    }
    DataSourceSelForm form(this);
    // The returned pointer is only compared with the current children and never dereferenced
    // unless one of them matches.
    void *chosen = form.setDataSources(QObject::tr("IDS_SEL_ONE_IOS_DEVICE"), items);
    // A device may leave while the dialog is open: answer only with a node
    // that is still in the tree.
    for (Node *node : m_mainModel->deviceRoot()->children) {
        if (node == chosen)
            return static_cast<_IOSDeviceItemNode *>(node);
    }
    return nullptr;
}
