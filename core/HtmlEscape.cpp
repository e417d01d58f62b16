// SPDX-License-Identifier: GPL-3.0-or-later
#include "HtmlEscape.h"

namespace
{

const QLatin1String kLineBreak("<br/>");

void breakLines(QString &s)
{
    s.replace(QLatin1String("\r\n"), kLineBreak);
    // "\r\n" goes first: the other way, "\n" alone would leave "\r<br/>".
    s.replace(QLatin1Char('\n'), kLineBreak);
}

} // namespace

QString htmlEscape(const QString &text)
{
    // Plain replacements rather than a shared regular expression: exports call
    // this from worker threads, once per message.
    QString s = text;
    // "&" goes first, or the "&" of each "&lt;" and "&gt;" just made would become "&amp;" again.
    s.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    s.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    s.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    breakLines(s);
    return s;
}

QString errorHtml(const QString &text)
{
    QString s;
    s.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        // An existing "<br/>" is copied whole so its brackets are not turned into entities.
        if (QStringView(text).mid(i).startsWith(kLineBreak)) {
            s += kLineBreak;
            i += kLineBreak.size();
            continue;
        }
        const QChar c = text.at(i++);
        if (c == QLatin1Char('<'))
            s += QLatin1String("&lt;");
        else if (c == QLatin1Char('>'))
            s += QLatin1String("&gt;");
        else
            s += c;
    }
    // Line ends pass the loop unchanged and become "<br/>" only here, so the tags this adds are
    // never escaped.
    breakLines(s);
    return s;
}

QString errorHtml(const std::exception &error)
{
    return errorHtml(QString::fromUtf8(error.what()));
}
