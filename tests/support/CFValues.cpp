// SPDX-License-Identifier: GPL-3.0-or-later
#include "CFValues.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>

#include "MobileDeviceFramework.h"

CFType cfStr(const QString &text)
{
    return CFType::fromString(text);
}

CFType cfArray(std::initializer_list<CFType> items)
{
    CFType array = CFType::makeArray();
    for (const CFType &item : items)
        array.append(item);
    return array;
}

CFType cfNames(const QStringList &names)
{
    CFType array = CFType::makeArray();
    for (const QString &name : names)
        array.append(CFType::fromString(name));
    return array;
}

CFType cfDict(std::initializer_list<std::pair<QString, CFType>> entries)
{
    CFType dict = CFType::makeDictionary();
    for (const auto &entry : entries)
        dict.set(CFType::fromString(entry.first), entry.second);
    return dict;
}

namespace
{

QString quoted(const QString &text)
{
    QString escaped = text;
    // Backslashes are escaped first so that the ones added before quotes are not doubled; a"b
    // becomes "a\"b".
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

bool isReal(const CFType &number)
{
    using NumberType = CFIndex (*)(CFTypeRef);
    // CFNumberGetType is resolved at run time; if it cannot be found the type is 0 and the number
    // is shown as an integer. 5, 6, 12 and 13 are CoreFoundation's float32, float64, float and
    // double number types.
    const auto getType = reinterpret_cast<NumberType>(cf_resolve("CFNumberGetType"));
    const CFIndex type = getType ? getType(number.ref()) : 0;
    return type == 5 || type == 6 || type == 12 || type == 13;
}

} // namespace

QString cfText(const CFType &value)
{
    if (!value.ref())
        return QStringLiteral("null");
    if (value.isString())
        return quoted(value.stringValue());
    if (value.isBool())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.isNumber()) {
        if (!isReal(value))
            return QString::number(value.toLongLong());
        // The shortest form that reads back to the same double; 2.0 prints as "2" and gains ".0",
        // while "1e+20" already reads as a real and is left alone.
        QString text = QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
        if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
            text += QLatin1String(".0");
        return text;
    }
    if (value.isData())
        return QLatin1Char('<') + QString::fromLatin1(value.dataValue().toHex()) + QLatin1Char('>');
    if (value.isDate())
        return QLatin1Char('@') + value.dateValue(nullptr).toString(Qt::ISODate);
    if (value.isArray()) {
        QStringList items;
        for (int i = 0; i < value.arrayCount(); ++i)
            items << cfText(value.item(i));
        return QLatin1Char('[') + items.join(QLatin1String(", ")) + QLatin1Char(']');
    }
    if (value.isDictionary()) {
        QStringList entries;
        for (const CFType &key : value.keys())
            entries << cfText(key) + QLatin1String(": ") + cfText(value.value(key));
        // Sorting the whole "key: value" lines puts entries in key order whatever order the
        // dictionary returned its keys in.
        std::sort(entries.begin(), entries.end());
        return QLatin1Char('{') + entries.join(QLatin1String(", ")) + QLatin1Char('}');
    }
    return QStringLiteral("(unknown)");
}
