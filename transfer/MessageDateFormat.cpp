// SPDX-License-Identifier: GPL-3.0-or-later
#include "MessageDateFormat.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QMutexLocker>

#include <ctime>
#include <limits>

#include "MessageIdentity.h"

namespace
{

// How many times the character at i repeats from i on.
int repeatCount(const QString &s, int i)
{
    const QChar c = s.at(i);
    int n = 1;
    // For "yyyy-MM" this counts 4 at index 0 and 1 at index 4, the '-'. Callers always pass an i
    // inside s.
    while (i + n < s.size() && s.at(i + n) == c)
        ++n;
    return n;
}

// Writes value in decimal, zero-padded to at least width digits, with the minus sign placed before
// the padding: 7 with width 2 gives "07", -5 with width 2 gives "-05", and 1234 with width 2 stays
// "1234".
void appendNumber(QString &out, int value, int width)
{
    char buffer[12];
    int n = 0;
    // Negating in unsigned arithmetic keeps the magnitude of the lowest int, whose negation as an
    // int would overflow.
    unsigned v = value < 0 ? 0u - unsigned(value) : unsigned(value);
    do {
        // Digits are collected least significant first and written out in reverse below. Twelve
        // chars hold the ten digits of any int, and the widths used here are at most five.
        buffer[n++] = char('0' + v % 10);
        v /= 10;
    } while (v);
    while (n < width)
        buffer[n++] = '0';
    if (value < 0)
        out += QLatin1Char('-');
    while (n > 0)
        out += QLatin1Char(buffer[--n]);
}

// The sample instants a compiled pattern must format exactly as QLocale does:
// every hour of the day (12-hour clocks), one- and two-digit days and months,
// each weekday, and both ends of the range of message dates.
QList<int> sampleDates()
{
    QList<int> dates;
    const int base = 400000000; // a Wednesday in September 2013
    // Each entry adds h hours, h minutes and h seconds to base, so one- and two-digit minutes and
    // seconds are sampled along with every hour.
    for (int h = 0; h < 24; ++h)
        dates.append(base + h * 3600 + h * 61);
    // Seven days in a row give every weekday once, so every entry of the day-name tables is
    // checked.
    for (int d = 0; d < 7; ++d)
        dates.append(base + d * 86400 + 7);
    dates.append(0);
    dates.append(86400 * 31 * 2 + 3599);
    dates.append(86400 * 365 * 9 + 86400 * 95);
    // The ends of int are sampled too: if localtime_r cannot convert one of them, append fails and
    // the fast path is turned off.
    dates.append(std::numeric_limits<int>::max());
    dates.append(std::numeric_limits<int>::min());
    return dates;
}

} // namespace

// Holds a pattern read once into tokens, together with the locale's month, day and AM/PM texts.
// compiledFor shares one read-only instance among every format with the same key.
struct MessageDateFormat::Compiled
{
    enum class Field {
        Literal,
        Year2,
        Year4,
        Month,
        Month2,
        MonthShort,
        MonthLong,
        Day,
        Day2,
        DayShort,
        DayLong,
        Hour12,
        Hour12_2,
        Hour24,
        Hour24_2,
        Minute,
        Minute2,
        Second,
        Second2,
        AmPmUpper,
        AmPmLower
    };
    struct Token
    {
        Field field;
        // Used only by Literal tokens; other fields take their text from the tables below or from
        // the date.
        QString text; // Literal
    };

    // Set by compiledFor: true only when compile succeeded and every sample date gave QLocale's
    // exact text.
    bool fast = false;
    QList<Token> tokens;
    // Indexed by month - 1. These tables are filled only when compile reaches its end.
    QString monthShort[12];
    QString monthLong[12];
    QString dayShort[7]; // Monday first
    QString dayLong[7];
    QString am[2]; // upper, lower
    QString pm[2];

    // Returns false for patterns or locales the tokens cannot express. tokens may then be partly
    // filled and must not be used.
    bool compile(const QLocale &locale, const QString &pattern);
    // False when the C library could not convert the date.
    bool append(QString &out, int date) const;
};

namespace
{

// The slow path, and also the reference every compiled pattern is checked against.
QString formatByLocale(const QLocale &locale, const QString &pattern, int date)
{
    return locale.toString(appleTimeToDateTime(date), pattern);
}

std::shared_ptr<const MessageDateFormat::Compiled> compiledFor(const QLocale &locale, const QString &pattern)
{
    // The local-time conversion depends on the zone as well, read from TZ.
    using Key = std::pair<std::pair<QLocale, QString>, QByteArray>;
    // One cache for the process; the mutex guards both the lookup and the insert.
    static QMutex mutex;
    static QHash<Key, std::shared_ptr<const MessageDateFormat::Compiled>> cache;
    // TZ is part of the key, so a zone change later in the run compiles anew instead of reusing
    // tokens that were checked under the old zone.
    const Key key{{locale, pattern}, qgetenv("TZ")};
    {
        QMutexLocker lock(&mutex);
        const auto it = cache.constFind(key);
        if (it != cache.cend())
            return it.value();
    }

    // The C library answers local time from the zone it read at tzset; Qt
    // reads it again before every conversion, which costs a file-system
    // look-up per date.
    tzset();
    // Compiled outside the lock. Two threads that miss the same key both compile it, and the later
    // insert replaces the earlier one with an equal result.
    auto compiled = std::make_shared<MessageDateFormat::Compiled>();
    compiled->fast = compiled->compile(locale, pattern);
    if (compiled->fast) {
        // A single mismatch or failed conversion sends every date of this key to QLocale.
        for (int date : sampleDates()) {
            QString fast;
            if (!compiled->append(fast, date) || fast != formatByLocale(locale, pattern, date)) {
                compiled->fast = false;
                break;
            }
        }
    }
    QMutexLocker lock(&mutex);
    // A few locales and patterns per run; the bound only guards against a
    // caller that makes up new ones without end.
    if (cache.size() > 64)
        cache.clear();
    cache.insert(key, compiled);
    return compiled;
}

} // namespace

// m_compiled is shared with every other format of the same locale, pattern and TZ.
MessageDateFormat::MessageDateFormat(const QLocale &locale, const QString &pattern)
    : m_locale(locale)
    , m_pattern(pattern)
    , m_compiled(compiledFor(locale, pattern))
{}

MessageDateFormat MessageDateFormat::systemShort()
{
    const QLocale system = QLocale::system();
    // The pattern comes from the same locale whose names it is formatted with.
    return MessageDateFormat(system, system.dateTimeFormat(QLocale::ShortFormat));
}

bool MessageDateFormat::Compiled::compile(const QLocale &locale, const QString &pattern)
{
    // appendNumber writes ASCII digits, so a locale with any other digits stays on QLocale.
    if (locale.zeroDigit() != QLatin1String("0"))
        return false;
    // Adjacent literal pieces merge into one token and empty pieces are dropped, so append makes
    // one append per run of literal text.
    auto literal = [this](const QString &text) {
        if (text.isEmpty())
            return;
        if (!tokens.isEmpty() && tokens.last().field == Field::Literal)
            tokens.last().text += text;
        else
            tokens.append({Field::Literal, text});
    };

    // The same reading of the pattern as Qt's: quoted text is literal ("''"
    // is a quote), a run of one letter is one field, every other character
    // is itself.
    const QString &f = pattern;
    // First pass: whether h means 12-hour time depends on an a or A anywhere outside quotes, even
    // after the h, so the whole pattern is scanned before any token is made.
    bool twelveHour = false;
    for (int i = 0; i < f.size(); ++i) {
        if (f.at(i) == QLatin1Char('\'')) {
            // skip the quoted text
            ++i;
            // "''" is a quote character, not the start of quoted text, so the scan goes on past
            // it.
            if (i < f.size() && f.at(i) == QLatin1Char('\''))
                continue;
            while (i < f.size()) {
                if (f.at(i) == QLatin1Char('\'')) {
                    if (i + 1 < f.size() && f.at(i + 1) == QLatin1Char('\''))
                        i += 2;
                    else
                        break;
                } else {
                    ++i;
                }
            }
            continue;
        }
        if (f.at(i).toLower() == QLatin1Char('a'))
            twelveHour = true;
    }

    int i = 0;
    while (i < f.size()) {
        const QChar c = f.at(i);
        if (c == QLatin1Char('\'')) {
            ++i;
            // A lone quote at the very end adds nothing.
            if (i == f.size())
                break;
            // Outside quotes, "''" gives one quote character.
            if (f.at(i) == QLatin1Char('\'')) {
                literal(QStringLiteral("'"));
                ++i;
                continue;
            }
            QString text;
            // Inside quotes, "''" gives one quote and a single quote ends the text. An unclosed
            // quote takes the rest of the pattern as text.
            while (i < f.size()) {
                if (f.at(i) == QLatin1Char('\'')) {
                    if (i + 1 < f.size() && f.at(i + 1) == QLatin1Char('\'')) {
                        text += QLatin1Char('\'');
                        i += 2;
                    } else {
                        break;
                    }
                } else {
                    text += f.at(i++);
                }
            }
            // Steps past the closing quote, when there is one.
            if (i < f.size())
                ++i;
            literal(text);
            continue;
        }
        int repeat = repeatCount(f, i);
        switch (c.unicode()) {
        case 'y':
            // Runs are cut and the rest is read on the next round: "yyyyy" gives Year4 then a
            // literal "y", "yyy" gives Year2 then a literal "y", and a lone "y" is text.
            if (repeat >= 4) {
                repeat = 4;
                tokens.append({Field::Year4, {}});
            } else if (repeat >= 2) {
                repeat = 2;
                tokens.append({Field::Year2, {}});
            } else {
                literal(QStringLiteral("y"));
            }
            break;
        case 'M':
            // Capped at 4: "MMMMM" gives MonthLong, then Month for the last M.
            repeat = qMin(repeat, 4);
            tokens.append({repeat == 1       ? Field::Month
                               : repeat == 2 ? Field::Month2
                               : repeat == 3 ? Field::MonthShort
                                             : Field::MonthLong,
                           {}});
            break;
        case 'd':
            repeat = qMin(repeat, 4);
            tokens.append({repeat == 1       ? Field::Day
                               : repeat == 2 ? Field::Day2
                               : repeat == 3 ? Field::DayShort
                                             : Field::DayLong,
                           {}});
            break;
        case 'h':
            repeat = qMin(repeat, 2);
            // h is a 12-hour field only when the pattern has an AM/PM marker; otherwise it is read
            // like H.
            if (twelveHour)
                tokens.append({repeat == 1 ? Field::Hour12 : Field::Hour12_2, {}});
            else
                tokens.append({repeat == 1 ? Field::Hour24 : Field::Hour24_2, {}});
            break;
        case 'H':
            repeat = qMin(repeat, 2);
            tokens.append({repeat == 1 ? Field::Hour24 : Field::Hour24_2, {}});
            break;
        case 'm':
            repeat = qMin(repeat, 2);
            tokens.append({repeat == 1 ? Field::Minute : Field::Minute2, {}});
            break;
        case 's':
            repeat = qMin(repeat, 2);
            tokens.append({repeat == 1 ? Field::Second : Field::Second2, {}});
            break;
        case 'a':
            // "ap" is one marker and both characters are consumed; "a" alone is also one marker.
            repeat = (i + 1 < f.size() && f.at(i + 1) == QLatin1Char('p')) ? 2 : 1;
            tokens.append({Field::AmPmLower, {}});
            break;
        case 'A':
            repeat = (i + 1 < f.size() && f.at(i + 1) == QLatin1Char('P')) ? 2 : 1;
            tokens.append({Field::AmPmUpper, {}});
            break;
        case 'z':
        case 't':
            // Milliseconds and zone names are left to QLocale.
            return false;
        default:
            // Any other run, letters included, is copied as it stands.
            literal(QString(repeat, c));
            break;
        }
        // repeat may have been lowered above, so only the characters consumed are skipped.
        i += repeat;
    }

    // The names are read once here, so append only indexes arrays.
    for (int m = 0; m < 12; ++m) {
        monthShort[m] = locale.monthName(m + 1, QLocale::ShortFormat);
        monthLong[m] = locale.monthName(m + 1, QLocale::LongFormat);
    }
    for (int d = 0; d < 7; ++d) {
        dayShort[d] = locale.dayName(d + 1, QLocale::ShortFormat);
        dayLong[d] = locale.dayName(d + 1, QLocale::LongFormat);
    }
    am[0] = locale.amText().toUpper();
    am[1] = locale.amText().toLower();
    pm[0] = locale.pmText().toUpper();
    pm[1] = locale.pmText().toLower();
    return true;
}

bool MessageDateFormat::Compiled::append(QString &out, int date) const
{
    // The offset is added in 64 bits, so the extremes of int do not overflow before the
    // conversion.
    const time_t t = time_t(qint64(date) + kAppleEpochOffset);
    struct tm tm = {};
    // localtime_r uses the zone read by the tzset in compiledFor. It fails before anything is
    // appended.
    if (!localtime_r(&t, &tm))
        return false;
    const int year = tm.tm_year + 1900;
    const int month = tm.tm_mon + 1;
    const int hour = tm.tm_hour;
    // Hour 0 gives 12, 13 gives 1, and 12 stays 12.
    const int hour12 = hour > 12 ? hour - 12 : (hour == 0 ? 12 : hour);
    // tm_wday counts from Sunday = 0, so Sunday becomes 6 and Monday 0, matching the dayName(d +
    // 1) tables.
    const int weekday = tm.tm_wday == 0 ? 6 : tm.tm_wday - 1; // Monday first
    for (const Token &token : tokens) {
        switch (token.field) {
        case Field::Literal:
            out += token.text;
            break;
        case Field::Year2:
            // 2013 gives "13" and 2005 gives "05".
            appendNumber(out, year % 100, 2);
            break;
        case Field::Year4:
            // A negative year gets one more digit of width: year -5 is written "-00005".
            appendNumber(out, year, year < 0 ? 5 : 4);
            break;
        case Field::Month:
            appendNumber(out, month, 1);
            break;
        case Field::Month2:
            appendNumber(out, month, 2);
            break;
        case Field::MonthShort:
            out += monthShort[month - 1];
            break;
        case Field::MonthLong:
            out += monthLong[month - 1];
            break;
        case Field::Day:
            appendNumber(out, tm.tm_mday, 1);
            break;
        case Field::Day2:
            appendNumber(out, tm.tm_mday, 2);
            break;
        case Field::DayShort:
            out += dayShort[weekday];
            break;
        case Field::DayLong:
            out += dayLong[weekday];
            break;
        case Field::Hour12:
            appendNumber(out, hour12, 1);
            break;
        case Field::Hour12_2:
            appendNumber(out, hour12, 2);
            break;
        case Field::Hour24:
            appendNumber(out, hour, 1);
            break;
        case Field::Hour24_2:
            appendNumber(out, hour, 2);
            break;
        case Field::Minute:
            appendNumber(out, tm.tm_min, 1);
            break;
        case Field::Minute2:
            appendNumber(out, tm.tm_min, 2);
            break;
        case Field::Second:
            appendNumber(out, tm.tm_sec, 1);
            break;
        case Field::Second2:
            appendNumber(out, tm.tm_sec, 2);
            break;
        case Field::AmPmUpper:
            // Hours 0 to 11 take the AM text and 12 to 23 the PM text.
            out += hour < 12 ? am[0] : pm[0];
            break;
        case Field::AmPmLower:
            out += hour < 12 ? am[1] : pm[1];
            break;
        }
    }
    return true;
}

bool MessageDateFormat::isFast() const
{
    // Also false when compile turned the pattern down.
    return m_compiled->fast;
}

void MessageDateFormat::appendTo(QString &out, int date) const
{
    // Remembered so that the fast path's output can be dropped before falling back.
    const qsizetype start = out.size();
    if (m_compiled->fast && m_compiled->append(out, date))
        return;
    // Drops whatever the fast path wrote, so the fallback text replaces it rather than following
    // it.
    out.truncate(start);
    out += formatByLocale(m_locale, m_pattern, date);
}

QString MessageDateFormat::format(int date) const
{
    // Makes a new string on each call; appendTo lets a caller build one large string instead.
    QString out;
    appendTo(out, date);
    return out;
}
