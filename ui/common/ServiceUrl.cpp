// SPDX-License-Identifier: GPL-3.0-or-later
#include "ServiceUrl.h"

#include "LarkspanConfig.h"

QUrl serviceBaseUrl()
{
    // Trimmed first, so a variable holding only spaces counts as unset and the built-in address is
    // used.
    const QString fromEnv = qEnvironmentVariable("LARKSPAN_SERVICE_URL").trimmed();
    return QUrl(fromEnv.isEmpty() ? QStringLiteral(LARKSPAN_SERVICE_URL) : fromEnv);
}

QUrl serviceUrl(const QString &pathAndQuery)
{
    QUrl url = serviceBaseUrl();
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return QUrl();

    QString path = pathAndQuery;
    QString query;
    // Split at the first "?": "/news?lang=en" gives the path "/news" and the query "lang=en".
    const qsizetype q = path.indexOf(QLatin1Char('?'));
    if (q >= 0) {
        query = path.mid(q + 1);
        path.truncate(q);
    }
    QString basePath = url.path();
    // Trailing slashes are dropped so that a base path "/api/" and "/v1" join as "/api/v1", not
    // "/api//v1".
    while (basePath.endsWith(QLatin1Char('/')))
        basePath.chop(1);
    url.setPath(basePath + path);
    // Any query or fragment in the base URL is dropped; only the caller's query remains.
    if (q >= 0)
        url.setQuery(query);
    else
        url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

bool serviceAddressSet()
{
    const QUrl url = serviceUrl(QStringLiteral("/"));
    if (!url.isValid())
        return false;
    QString host = url.host().toLower();
    // A fully qualified name ending in "." still matches the reserved domain.
    if (host.endsWith(QLatin1Char('.')))
        host.chop(1);
    return host != QLatin1String("invalid") && !host.endsWith(QLatin1String(".invalid"));
}

QUrl serviceRequestUrl(const QString &pathAndQuery)
{
    return serviceAddressSet() ? serviceUrl(pathAndQuery) : QUrl();
}
