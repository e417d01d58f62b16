// SPDX-License-Identifier: GPL-3.0-or-later
#include "CountryCache.h"

#include "CountryLibDb.h"
#include "PhoneNumber.h"

CountryCache::CountryCache(CountryLibDb &library)
    : m_library(library)
{}

const std::optional<Country> &CountryCache::countryOf(const QString &code)
{
    // Misses are cached too: a code the library lacks stores an empty optional and is looked up
    // only once.
    auto it = m_countries.find(code);
    if (it == m_countries.end()) {
        std::optional<Country> country;
        if (code.isEmpty()) {
            country = m_library.currentCountry();
        } else {
            bool found = false;
            Country c = m_library.countryBySn(code, &found);
            if (found)
                country = std::move(c);
        }
        it = m_countries.insert(code, country);
    }
    // The reference points into m_countries and stays valid only until the next insert there.
    return *it;
}

const Country &CountryCache::countryOrCurrent(const QString &code)
{
    const std::optional<Country> &country = countryOf(code);
    // For a code the library lacks, the library's current country, as countryBySn answers.
    return country ? *country : m_library.currentCountry();
}

QString CountryCache::normalized(const QString &code, const QString &address)
{
    // Keyed by code and address together, because one address can normalise differently for
    // different countries.
    const QPair<QString, QString> key(code, address);
    auto it = m_numbers.find(key);
    if (it == m_numbers.end())
        it = m_numbers.insert(key, normalizePhoneNumber(countryOrCurrent(code), address));
    return *it;
}
