// SPDX-License-Identifier: GPL-3.0-or-later
#include "DataSourceSelForm.h"

#include "ui_DataSourceSelForm.h"

#include <QIcon>

#include "AppStyleSheet.h"
#include "MessageBoxes.h"
#include "WinMovable.h"

DataSourceSelForm::DataSourceSelForm(QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::DataSourceSelForm>())
{
    m_mover = std::make_unique<WinMovable>(this);
    m_ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setStyleSheet(appStyleSheet());
    // OK does not accept directly; onBtnOkPressed checks that an entry is chosen first.
    connect(m_ui->btnOK, &QPushButton::pressed, this, &DataSourceSelForm::onBtnOkPressed);
}

DataSourceSelForm::~DataSourceSelForm() = default;

void *DataSourceSelForm::setDataSources(const QString &prompt, const QList<DataSourceItem> &items)
{
    m_ui->lbSelDevice->setText(prompt);
    QComboBox *box = m_ui->cbDevice;
    for (const DataSourceItem &item : items)
        box->addItem(QIcon(item.icon), item.text, QVariant::fromValue(item.data));
    // One entry is preselected (index 0); with several the index is -1, so OK warns until the user
    // picks one.
    box->setCurrentIndex(items.size() > 1 ? -1 : 0);

    // exec() blocks until the dialog ends; any result but Accepted counts as cancelled.
    if (exec() != QDialog::Accepted)
        return nullptr;
    // Reads back the pointer that addItem stored as the entry's Qt::UserRole data.
    return box->currentData(Qt::UserRole).value<void *>();
}

void DataSourceSelForm::onBtnOkPressed()
{
    // Index -1 means no choice yet; the warning leaves the dialog open.
    if (m_ui->cbDevice->currentIndex() != -1)
        accept();
    else
        showWarning(tr("IDS_PLEASE_SELECT_ONE_DATASOURCE"));
}
