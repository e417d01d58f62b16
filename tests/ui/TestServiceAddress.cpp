// SPDX-License-Identifier: GPL-3.0-or-later
// Whether the program talks to a web service at all. The built-in address
// lies under the reserved top-level domain "invalid", which never resolves:
// without an address of its own the program neither sends a request nor
// asks the resolver for that name.
#include <QNetworkProxy>
#include <QTest>

#include <gtest/gtest.h>

#include "CaseName.h"
#include "ErrorReport.h"
#include "HttpCaptureServer.h"
#include "LarkspanConfig.h"
#include "MainWindow.h"
#include "MessageBoxAnswerer.h"
#include "ServiceUrl.h"
#include "ServiceUrlScope.h"

namespace
{

struct AddressCase
{
    const char *name;
    QString base; // LARKSPAN_SERVICE_URL; empty: the built-in address
    bool set;
};

void PrintTo(const AddressCase &c, std::ostream *os)
{
    *os << c.name;
}

class ServiceAddressTest : public ::testing::TestWithParam<AddressCase>
{};

TEST_P(ServiceAddressTest, IsSetOnlyWhenItCanBeReached)
{
    ServiceUrlScope env(GetParam().base);
    EXPECT_EQ(serviceAddressSet(), GetParam().set);
    const QUrl url = serviceRequestUrl(QStringLiteral("/adv.php?pid=1"));
    EXPECT_EQ(url.isValid(), GetParam().set) << url.toString().toStdString();
    if (GetParam().set) {
        EXPECT_EQ(url, serviceUrl(QStringLiteral("/adv.php?pid=1")));
    }
    // What is shown or handed to the browser keeps the built-in address.
    if (GetParam().base.isEmpty()) {
        EXPECT_EQ(serviceUrl(QStringLiteral("/support.html")).host(), QStringLiteral("service.larkspan.invalid"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceAddressTest,
    ::testing::Values(AddressCase{"BuiltIn", QString(), false},
                      AddressCase{"AnotherReservedName", QStringLiteral("http://updates.example.invalid"), false},
                      AddressCase{"ReservedNameInCapitalsWithItsRootDot",
                                  QStringLiteral("https://Service.Larkspan.INVALID./base"), false},
                      AddressCase{"TheBareReservedName", QStringLiteral("http://invalid"), false},
                      AddressCase{"NotHttp", QStringLiteral("ftp://h.example"), false},
                      AddressCase{"NoHost", QStringLiteral("not a url"), false},
                      AddressCase{"Loopback", QStringLiteral("http://127.0.0.1:8080"), true},
                      AddressCase{"ANameThatOnlyBeginsWithIt", QStringLiteral("http://invalid.example/svc"), true},
                      AddressCase{"ANameThatOnlyHoldsIt", QStringLiteral("https://h.invalidated.example"), true}),
    CaseName());

// Every connection of the process goes to a local HTTP proxy, which records
// what reaches it: through a proxy a name is handed on, never looked up
// here, so each request the program tries shows up there, resolvable or not.
class ProxyScope
{
public:
    explicit ProxyScope(quint16 port)
    {
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), port));
    }
    ~ProxyScope() { QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy)); }
    ProxyScope(const ProxyScope &) = delete;
    ProxyScope &operator=(const ProxyScope &) = delete;
};

struct StartCase
{
    const char *name;
    QString base;        // LARKSPAN_SERVICE_URL; empty: the built-in address
    QStringList reached; // what reaches the proxy, sorted
};

void PrintTo(const StartCase &c, std::ostream *os)
{
    *os << c.name;
}

class ServiceRequestsTest : public ::testing::TestWithParam<StartCase>
{};

// A first start (no stored check time) and an error report: the update check
// and the news request of the window, and the report the error box sends.
TEST_P(ServiceRequestsTest, AStartAndAnErrorReportReachOnlyASetService)
{
    HttpCaptureServer proxy;
    const ProxyScope viaProxy(proxy.port());
    ServiceUrlScope env(GetParam().base);
    MessageBoxAnswerer boxes;
    {
        MainWindow window;
        sendErrorReport(QStringLiteral("lost"));
        if (GetParam().reached.isEmpty())
            QTest::qWait(1000);
        else
            EXPECT_TRUE(proxy.waitForRequests(int(GetParam().reached.size()), 10000));
    }
    QStringList reached;
    for (const HttpCaptureServer::Request &r : proxy.requests())
        reached << r.method + QLatin1Char(' ') + r.target;
    reached.sort();
    EXPECT_EQ(reached, GetParam().reached);
}

QStringList requestsOfASetService()
{
    QStringList reached{QStringLiteral("CONNECT service.test:80")};
    if (LARKSPAN_UPDATE_CHECK) {
        reached << QStringLiteral("GET http://service.test/adv.php?pid=7A31C09E55D24fb8B1E6D0934C2AF7B1")
                << QStringLiteral(
                       "GET http://service.test/sms_check_update.php?pid=7A31C09E55D24fb8B1E6D0934C2AF7B1&ver=40&q=1");
    }
    reached.sort();
    return reached;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceRequestsTest,
    ::testing::Values(StartCase{"NoAddress", QString(), {}},
                      StartCase{"AReservedName", QStringLiteral("http://updates.example.invalid"), {}},
                      StartCase{"ASetAddress", QStringLiteral("http://service.test"), requestsOfASetService()}),
    CaseName());

} // namespace
