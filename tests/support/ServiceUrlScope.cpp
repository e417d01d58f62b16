// SPDX-License-Identifier: GPL-3.0-or-later
#include "ServiceUrlScope.h"

namespace
{
// Sets the service-address variable for the object's lifetime, then restores the old value, or
// unsets it if it was unset.
const char kVariable[] = "LARKSPAN_SERVICE_URL";
}

ServiceUrlScope::ServiceUrlScope(const QString &url)
    : m_had(qEnvironmentVariableIsSet(kVariable))
    , m_old(qgetenv(kVariable))
{
    qputenv(kVariable, url.toUtf8());
}

ServiceUrlScope::~ServiceUrlScope()
{
    if (m_had)
        qputenv(kVariable, m_old);
    else
        qunsetenv(kVariable);
}
