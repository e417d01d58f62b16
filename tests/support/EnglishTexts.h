// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QTranslator>

// Shows the program's English texts, in place of their ids, for the life of
// the object. A translation that does not load is a fatal failure of the
// running test: a fixture holding one never runs its test, and a test body
// holding one stops on ASSERT_TRUE(loaded()).
class EnglishTexts
{
public:
    EnglishTexts();
    ~EnglishTexts();
    EnglishTexts(const EnglishTexts &) = delete;
    EnglishTexts &operator=(const EnglishTexts &) = delete;

    bool loaded() const { return m_loaded; }

private:
    QTranslator m_translator;
    bool m_loaded;
};
