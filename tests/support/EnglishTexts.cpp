// SPDX-License-Identifier: GPL-3.0-or-later
#include "EnglishTexts.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace
{

// ASSERT_TRUE stands only in a function returning void, which a constructor is not.
void requireLoaded(bool loaded)
{
    ASSERT_TRUE(loaded) << "the English translation :/en.qm did not load";
}

} // namespace

EnglishTexts::EnglishTexts()
    : m_loaded(m_translator.load(QStringLiteral(":/en.qm")))
{
    requireLoaded(m_loaded);
    if (m_loaded)
        QCoreApplication::installTranslator(&m_translator);
}

EnglishTexts::~EnglishTexts()
{
    if (m_loaded)
        QCoreApplication::removeTranslator(&m_translator);
}
