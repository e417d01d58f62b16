// SPDX-License-Identifier: GPL-3.0-or-later
#include <QApplication>
#include <QLocale>

#include <gtest/gtest.h>

#include <cstring>
#include <iostream>

#include "ThreadedSuite.h"

int main(int argc, char **argv)
{
    // Tests run without a display (QT_QPA_PLATFORM=offscreen from isolate.sh);
    // set it here as well so that a direct run of the binary behaves the same.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    // The ctest labels of the suites (tests/suite_labels.cmake).
    if (argc == 2 && std::strcmp(argv[1], "--larkspan_suite_labels") == 0)
        return printSuiteLabels(std::cout) ? 0 : 1;
    checkThreadedSuites();
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    return RUN_ALL_TESTS();
}
