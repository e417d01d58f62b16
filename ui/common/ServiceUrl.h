// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QUrl>

// Base URL of the maker's web service: the environment variable
// LARKSPAN_SERVICE_URL when it is set and not empty, else the address the
// program was built with. Read at every call, so a test may point it at a
// local server.
QUrl serviceBaseUrl();

// The service address of one request: the base URL with pathAndQuery (which
// starts with "/", and may carry "?query") appended to the base's own path.
// Invalid when the base is not an http or https URL with a host. This is
// the address the program shows or hands to the browser.
QUrl serviceUrl(const QString &pathAndQuery);

// True when a web service is set: the base URL is an http or https URL whose
// host lies outside the reserved top-level domain "invalid" (RFC 6761),
// under which the built-in address is. Such a name never resolves, so
// without a service the program sends no request of its own and asks the
// resolver for nothing.
bool serviceAddressSet();

// The address the program sends a request of its own to (the update check,
// the news link, the error report): serviceUrl(pathAndQuery) when a service
// address is set, else an invalid URL, which sends nothing.
QUrl serviceRequestUrl(const QString &pathAndQuery);
