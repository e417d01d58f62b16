// SPDX-License-Identifier: GPL-3.0-or-later
#include "ThreadedSuite.h"

#include <QThread>

#include <dlfcn.h>
#include <pthread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace
{

struct Declaration
{
    std::string suite;
    std::string file;
    const char *withoutTsanBecause;
};

std::vector<Declaration> &declarations()
{
    static std::vector<Declaration> all;
    return all;
}

// Whether a registered suite's name ("Suite", "Prefix/Suite", "Suite/0")
// is the one declared.
bool names(const std::string &registered, const std::string &declared)
{
    std::istringstream parts(registered);
    std::string part;
    while (std::getline(parts, part, '/')) {
        if (part == declared)
            return true;
    }
    return false;
}

bool isDeclared(const std::string &registered)
{
    for (const Declaration &d : declarations()) {
        if (names(registered, d.suite))
            return true;
    }
    return false;
}

std::atomic<unsigned long> threadsStarted{0};

class ThreadStartCheck : public ::testing::EmptyTestEventListener
{
    unsigned long before = 0;

    void OnTestStart(const ::testing::TestInfo &) override { before = threadsStarted.load(); }

    void OnTestEnd(const ::testing::TestInfo &test) override
    {
        const unsigned long started = threadsStarted.load() - before;
        if (started > 0 && !isDeclared(test.test_suite_name())) {
            ADD_FAILURE() << test.test_suite_name() << "." << test.name() << " started " << started
                          << " thread(s), but its suite is not declared threaded: add "
                             "LARKSPAN_THREADED_SUITE (or LARKSPAN_THREADED_SUITE_WITHOUT_TSAN with the reason) "
                             "beside it (tests/support/ThreadedSuite.h)";
        }
    }
};

} // namespace

// Every thread of the process is started here, whichever library asks: this
// definition comes before the C library's (and before a sanitizer's, which
// GCC links as a shared library) and passes the call on to the next one. A
// sanitizer runtime linked into the program itself (Clang's default) would be
// replaced by it, so there the count stays off.
#if defined(__clang__) && defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define LARKSPAN_NO_THREAD_COUNT 1
#endif
#endif
#if !defined(LARKSPAN_NO_THREAD_COUNT)
namespace
{

// Qt's own helper threads, which run no code of ours: those of its thread
// pools (its painting and image conversions share out their work so; our
// code uses no pool), the network access manager's and the system proxy
// lookup's.
bool isQtHelper(const QThread &thread)
{
    const char *const kind = thread.metaObject()->className();
    return std::strcmp(kind, "QThreadPoolThread") == 0 || std::strcmp(kind, "QLibProxyWrapper") == 0
        || thread.objectName() == QLatin1String("QNetworkAccessManager thread");
}

// Whether pthread_create was called by QThread::start (which passes the
// thread itself) for one of Qt's helpers.
bool startsQtHelper(const void *caller, void *arg)
{
    Dl_info info;
    return dladdr(caller, &info) != 0 && info.dli_sname != nullptr
        && std::strcmp(info.dli_sname, "_ZN7QThread5startENS_8PriorityE") == 0
        && isQtHelper(*static_cast<const QThread *>(arg));
}

} // namespace

extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *), void *arg) noexcept
{
    using Create = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
    static const auto next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    const int result = next(thread, attr, start, arg);
    if (result == 0 && !startsQtHelper(__builtin_return_address(0), arg))
        threadsStarted.fetch_add(1);
    return result;
}
#endif

bool declareThreadedSuite(const char *suite, const char *file, const char *withoutTsanBecause)
{
    declarations().push_back({suite, file, withoutTsanBecause});
    return true;
}

bool printSuiteLabels(std::ostream &out)
{
    const ::testing::UnitTest &tests = *::testing::UnitTest::GetInstance();
    bool allFound = true;
    for (const Declaration &d : declarations()) {
        bool found = false;
        for (int i = 0; i < tests.total_test_suite_count(); ++i) {
            const ::testing::TestSuite &suite = *tests.GetTestSuite(i);
            if (!names(suite.name(), d.suite))
                continue;
            found = true;
            for (int j = 0; j < suite.total_test_count() && !d.withoutTsanBecause; ++j) {
                const ::testing::TestInfo &test = *suite.GetTestInfo(j);
                if (d.file != test.file()) {
                    std::cerr << "the threaded suite " << d.suite << " is declared in " << d.file << ", but its test "
                              << test.name() << " is in " << test.file()
                              << ": the ThreadSanitizer build takes only the files that declare such suites\n";
                    allFound = false;
                }
            }
        }
        if (!found) {
            std::cerr << "a threaded suite is declared that has no tests: " << d.suite << "\n";
            allFound = false;
        }
        out << d.suite << " " << (d.withoutTsanBecause ? "threaded-without-tsan" : "threaded") << "\n";
    }
    return allFound;
}

void checkThreadedSuites()
{
    ::testing::UnitTest::GetInstance()->listeners().Append(new ThreadStartCheck);
}
