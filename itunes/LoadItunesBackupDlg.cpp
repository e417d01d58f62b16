// SPDX-License-Identifier: GPL-3.0-or-later
#include "LoadItunesBackupDlg.h"

#include "ui_LoadItunesBackupDlg.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QResizeEvent>

#include <exception>

#include "AppStyleSheet.h"
#include "BackupFolders.h"
#include "Errors.h"
#include "HtmlEscape.h"
#include "MessageBoxes.h"
#include "PlainToolTipDelegate.h"
#include "WinMovable.h"

namespace
{

LoadItunesBackupDlg::FolderChooser &chooserSlot()
{
    static LoadItunesBackupDlg::FolderChooser chooser;
    return chooser;
}

QString chooseFolder(const QString &startDir)
{
    // A copy, so that a chooser may replace itself while it runs.
    const LoadItunesBackupDlg::FolderChooser chooser = chooserSlot();
    if (chooser)
        return chooser(startDir);
    return QFileDialog::getExistingDirectory(nullptr, QString(), startDir, QFileDialog::ShowDirsOnly);
}

void reportLoadError(const QString &path, const std::exception &e)
{
    const QString text = QStringLiteral("load %1 error. %2");
    qWarning("%s", qUtf8Printable(text.arg(path, QString::fromUtf8(e.what()))));
    // The folder's name and the backup's own values in the error are shown
    // as typed, never as markup.
    showError(text.arg(htmlEscape(path), errorHtml(e)));
}

} // namespace

LoadItunesBackupDlg::FolderChooser LoadItunesBackupDlg::setFolderChooser(FolderChooser chooser)
{
    FolderChooser previous = std::move(chooserSlot());
    chooserSlot() = std::move(chooser);
    return previous;
}

LoadItunesBackupDlg::LoadItunesBackupDlg(QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::LoadItunesBackupDlg>())
{
    m_ui->setupUi(this);
    m_mover = std::make_unique<WinMovable>(this);
    connect(m_ui->lbAddOther, &QLabel::linkActivated, this, &LoadItunesBackupDlg::btnAddOtherClicked);
    connect(m_ui->btnLoad, &QPushButton::pressed, this, &LoadItunesBackupDlg::btnLoadClicked);
    connect(m_ui->listBackups, &QTreeView::doubleClicked, this, &LoadItunesBackupDlg::btnLoadClicked);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setStyleSheet(appStyleSheet());
    m_ui->listBackups->setModel(&m_model);
    m_ui->listBackups->setItemDelegate(new PlainToolTipDelegate(m_ui->listBackups));

    // Under the list: the backups found that cannot be loaded, each named.
    // Their names come from the backups, so they are shown as plain text.
    m_notListed = new QLabel(this);
    m_notListed->setObjectName(QStringLiteral("lbNotListed"));
    m_notListed->setTextFormat(Qt::PlainText);
    m_notListed->setWordWrap(true);
    m_notListed->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_notListed->hide();
    m_ui->verticalLayout->insertWidget(m_ui->verticalLayout->indexOf(m_ui->listBackups) + 1, m_notListed);

    listBackups();
    m_ui->listBackups->setCurrentIndex(QModelIndex());
}

// Declared here so that the form record, complete only in this file, goes
// with the dialog.
LoadItunesBackupDlg::~LoadItunesBackupDlg() = default;

void LoadItunesBackupDlg::listBackups()
{
    const QDir root = itunesBackupRoot();
    const QFileInfoList folders = root.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Time | QDir::Reversed);
    QStringList notes;
    for (const QFileInfo &entry : folders) {
        const QDir folder(entry.absoluteFilePath());
        // Every phone of today makes these: passed over in silence, the
        // user's own backup would seem to be missing.
        if (isLaterIosBackup(folder.absolutePath())) {
            notes.append(laterIosBackupNote(folder.absolutePath()));
            continue;
        }
        if (!QFileInfo(folder.filePath(QStringLiteral("Manifest.mbdb"))).isFile()
            || !QFileInfo(folder.filePath(QStringLiteral("Manifest.plist"))).isFile())
            continue;
        const auto backup = QSharedPointer<BackupManifest>::create(entry.absoluteFilePath());
        try {
            backup->loadInfo();
        } catch (const std::exception &e) {
            reportLoadError(entry.absoluteFilePath(), e);
            continue;
        }
        m_model.addBackup(backup);
    }
    m_notListed->setText(notes.join(QLatin1Char('\n')));
    m_notListed->setVisible(!notes.isEmpty());
}

void LoadItunesBackupDlg::btnAddOtherClicked(const QString &)
{
    const QString path = chooseFolder(QDir::home().absolutePath());
    if (path.isEmpty())
        return;
    if (isLaterIosBackup(path)) {
        showWarning(laterIosBackupNote(path).toHtmlEscaped());
        return;
    }
    // Often the folder that holds the backups, or one with a backup inside:
    // the user's slip, told as a notice with the folder to choose instead,
    // not as an error to report.
    if (!QFileInfo::exists(QDir(path).filePath(QStringLiteral("Manifest.plist")))) {
        showWarning(htmlEscape(tr("%1 is not an iTunes Backup: it has no Manifest.plist. Choose the folder of one "
                                  "backup, the one that holds Manifest.plist.")
                                   .arg(elidedName(QDir::toNativeSeparators(path)))));
        return;
    }
    const auto backup = QSharedPointer<BackupManifest>::create(path);
    const QString id = backup->id();
    for (const AbsTreeItemModel::_ItemNode *node : m_model.topLevelNodes()) {
        const auto *listed = static_cast<const ItemModelLoadBk::_BKItemNode *>(node);
        if (listed->backup && listed->backup->id() == id) {
            showWarning(tr("IDS_LOAD_BK_EXISTS"));
            return;
        }
    }
    try {
        backup->loadInfo();
    } catch (const std::exception &e) {
        reportLoadError(path, e);
        return;
    }
    const ItemModelLoadBk::_BKItemNode *node = m_model.addBackup(backup);
    m_ui->listBackups->setCurrentIndex(m_model.indexOfNode(node));
}

void LoadItunesBackupDlg::btnLoadClicked()
{
    const QSharedPointer<BackupManifest> backup = m_model.backupAt(m_ui->listBackups->currentIndex());
    if (!backup) {
        showWarning(tr("IDS_PLEASE_SELECT_ONE_ITUNES_BACKUP"));
        return;
    }
    m_selected = backup;
    accept();
}

void LoadItunesBackupDlg::resizeEvent(QResizeEvent *event)
{
    const int w = event->size().width() - 80;
    QHeaderView *header = m_ui->listBackups->header();
    // A dialog narrower than the margin gives no negative widths.
    header->resizeSection(0, qMax(0, int(w * 0.4)));
    header->resizeSection(1, qMax(0, int(w * 0.25)));
    header->resizeSection(2, qMax(0, int(w * 0.35)));
}
