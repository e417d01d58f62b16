// SPDX-License-Identifier: GPL-3.0-or-later
#include "DialogSteps.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include "DataSourceSelForm.h"
#include "LoadItunesBackupDlg.h"
#include "LocalDbSelForm.h"
#include "PasscodeDlg.h"

namespace DialogSteps
{

// Rows are matched on the text of column 2, but the current index is set to column 0 of the
// matching row. The step returns true whether or not the folder was found.
std::function<bool(LoadItunesBackupDlg &)> loadBackup(const QString &folder)
{
    return [folder](LoadItunesBackupDlg &dlg) {
        auto *list = dlg.findChild<QTreeView *>(QStringLiteral("listBackups"));
        for (int row = 0; row < list->model()->rowCount(); ++row) {
            if (list->model()->index(row, 2).data().toString() == folder) {
                list->setCurrentIndex(list->model()->index(row, 0));
                QTest::mouseClick(dlg.findChild<QPushButton *>(QStringLiteral("btnLoad")), Qt::LeftButton);
                return true;
            }
        }
        ADD_FAILURE() << "backup not listed: " << folder.toStdString();
        dlg.reject();
        return true;
    };
}

// Returns false, leaving the dialog untouched, while it reports isUnlocking.
std::function<bool(PasscodeDlg &)> typePassword(const QString &password)
{
    return [password](PasscodeDlg &dlg) {
        if (dlg.isUnlocking())
            return false;
        dlg.findChild<QLineEdit *>(QStringLiteral("txtPasscode"))->setText(password);
        QTest::mouseClick(dlg.findChild<QPushButton *>(QStringLiteral("btnOK")), Qt::LeftButton);
        return true;
    };
}

// The proposed text is read before any edit, so it is the form's own proposal. An empty name
// leaves that proposal in place.
std::function<bool(LocalDbSelForm &)> confirmName(QString *proposed, const QString &name)
{
    return [proposed, name](LocalDbSelForm &form) {
        auto *box = form.findChild<QComboBox *>(QStringLiteral("cbLocalDbNames"));
        if (proposed)
            *proposed = box->currentText();
        if (!name.isEmpty())
            box->setEditText(name);
        QTest::mouseClick(form.findChild<QPushButton *>(QStringLiteral("btnOK")), Qt::LeftButton);
        return true;
    };
}

// Every entry is recorded before choosing. An empty text gives -1 without a lookup, and any -1
// presses btnClose instead of choosing.
std::function<bool(DataSourceSelForm &)> chooseSource(QStringList *offered, const QString &text)
{
    return [offered, text](DataSourceSelForm &form) {
        auto *box = form.findChild<QComboBox *>(QStringLiteral("cbDevice"));
        if (offered) {
            offered->clear();
            for (int i = 0; i < box->count(); ++i)
                offered->append(box->itemText(i));
        }
        const int index = text.isEmpty() ? -1 : box->findText(text);
        if (index < 0) {
            QTest::mouseClick(form.findChild<QPushButton *>(QStringLiteral("btnClose")), Qt::LeftButton);
            return true;
        }
        box->setCurrentIndex(index);
        // The dialog answers on the button's press.
        QTest::mousePress(form.findChild<QPushButton *>(QStringLiteral("btnOK")), Qt::LeftButton);
        return true;
    };
}

} // namespace DialogSteps
