// SPDX-License-Identifier: GPL-3.0-or-later
#include "CountrySelForm.h"

#include "ui_CountrySelForm.h"

#include <exception>

#include "AppStyleSheet.h"
#include "CountryLibDb.h"
#include "HtmlEscape.h"
#include "MessageBoxes.h"
#include "WinMovable.h"

CountrySelForm::CountrySelForm(QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::CountrySelForm>())
{
    m_ui->setupUi(this);
    m_mover = std::make_unique<WinMovable>(this);
    // The list is rebuilt from m_entries on every change of the keyword.
    connect(m_ui->txtKW, &QLineEdit::textChanged, this, &CountrySelForm::kwinput);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setStyleSheet(appStyleSheet());

    // Any failure while opening or querying the library leaves m_entries empty, so the dialog
    // shows an empty list and accept() and reject() let the user out.
    try {
        CountryLibDb lib{QString()};
        lib.ensureOpen();
        // substr from 0 takes the first three characters: the country's
        // first code of its comma-separated list.
        Sqlite3Cursor rows = lib.queryThrow("select pnum, n, substr(mmc,0,4) as mmc from countries order by n asc");
        // Rows are gathered in a local list and moved in only when the whole query has run, so a
        // failure midway leaves m_entries empty rather than half filled.
        QList<QPair<QString, QString>> entries;
        while (rows.moveNext())
            entries.append({rows.getText(QStringLiteral("mmc")),
                            QStringLiteral("%1 (+%2)")
                                .arg(rows.getText(QStringLiteral("n")), rows.getText(QStringLiteral("pnum")))});
        m_entries = std::move(entries);
    } catch (const std::exception &e) {
        showError(errorHtml(e));
    }
    // The list is filled after the try block, so it stays empty when the query failed.
    for (const auto &entry : std::as_const(m_entries))
        addItem(entry);
}

CountrySelForm::~CountrySelForm() = default;

void CountrySelForm::addItem(const QPair<QString, QString> &entry)
{
    auto *item = new QListWidgetItem(entry.second, m_ui->ltCountries);
    item->setData(Qt::UserRole, entry.first);
}

void CountrySelForm::kwinput(QString kw)
{
    // Clearing also drops the current item, so a choice made before filtering has to be made
    // again.
    m_ui->ltCountries->clear();
    for (const auto &entry : std::as_const(m_entries)) {
        // Matching is on the label, so both the name and the calling code can be typed, e.g.
        // "+44"; an empty keyword matches every entry.
        if (entry.second.contains(kw, Qt::CaseInsensitive))
            addItem(entry);
    }
}

void CountrySelForm::accept()
{
    // Without a single country there is nothing to confirm; the error has
    // been shown, so let the user out instead of asking again and again.
    if (m_entries.isEmpty()) {
        QDialog::reject();
        return;
    }
    // Null when nothing is selected, e.g. right after the list was filtered.
    QListWidgetItem *item = m_ui->ltCountries->currentItem();
    if (!item) {
        showWarning(tr("IDS_CANT_CONTINUE_WITHOUT_SEL_ONE_COUNTRY"));
        return;
    }
    if (!askQuestion(tr("IDS_CONFIRM_SEL_COUNTRY_%1").arg(htmlEscape(item->text()))))
        return;
    // The code addItem stored under Qt::UserRole.
    selectedMmc = item->data(Qt::UserRole).toString();
    QDialog::accept();
}

void CountrySelForm::reject()
{
    // Escape and the close request come here; doing nothing keeps the dialog open while there is a
    // list to choose from.
    if (m_entries.isEmpty())
        QDialog::reject();
}
