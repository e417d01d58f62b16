#include "RichText.h"

#include <QTextDocument>

QString shownPlainText(const QString &richText)
{
    QTextDocument doc;
    doc.setHtml(richText);
    return doc.toPlainText();
}
