// SPDX-License-Identifier: GPL-3.0-or-later
#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "BplistBuilder.h"
#include "CFType.h"
#include "CaseName.h"
#include "DeviceStackFixture.h"
#include "MobileDeviceFramework.h"

namespace
{

// Each test here needs the device stack; SetUp stops the test with the loader's error text if it
// cannot be loaded.
class CFTypeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(loadDeviceStack(&error)) << error.toStdString();
    }
};

// One flag per type test of CFType, so a case states in one line which tests must answer true.
struct TypeFlags
{
    bool number, boolean, string, data, date, dictionary, array;
};

TypeFlags flagsOf(const CFType &v)
{
    return {v.isNumber(), v.isBool(), v.isString(), v.isData(), v.isDate(), v.isDictionary(), v.isArray()};
}

// Field-by-field equality, used with EXPECT_TRUE to compare a value's answers with the expected
// set.
bool operator==(const TypeFlags &a, const TypeFlags &b)
{
    return a.number == b.number && a.boolean == b.boolean && a.string == b.string && a.data == b.data
        && a.date == b.date && a.dictionary == b.dictionary && a.array == b.array;
}

// --- type tests ---------------------------------------------------------

TEST_F(CFTypeTest, EachValueAnswersOnlyItsOwnTypeTest)
{
    // Each case builds its value through a function, so it is made fresh inside the loop, after
    // the fixture has loaded the library.
    const struct
    {
        const char *name;
        std::function<CFType()> make;
        TypeFlags flags;
    } cases[] = {
        {"empty", [] { return CFType(); }, {false, false, false, false, false, false, false}},
        {"wrapped null", [] { return CFType(nullptr, true); }, {false, false, false, false, false, false, false}},
        {"number", [] { return CFType::fromInt32(1); }, {true, false, false, false, false, false, false}},
        {"boolean", [] { return CFType::fromBool(true); }, {false, true, false, false, false, false, false}},
        {"string",
         [] { return CFType::fromString(QStringLiteral("x")); },
         {false, false, true, false, false, false, false}},
        {"data", [] { return CFType::fromData(QByteArray("x")); }, {false, false, false, true, false, false, false}},
        {"date",
         [] { return CFType::fromDateTime(QDateTime(QDate(2013, 1, 2), QTime(3, 4, 5))); },
         {false, false, false, false, true, false, false}},
        {"dictionary", [] { return CFType::makeDictionary(); }, {false, false, false, false, false, true, false}},
        {"array", [] { return CFType::makeArray(); }, {false, false, false, false, false, false, true}},
    };
    using NullType = CFTypeID (*)();
    // Resolves the library's own null type getter, so the check below compares with the id the
    // library itself gives.
    const auto nullType = reinterpret_cast<NullType>(cf_resolve("CFNullGetTypeID"));
    ASSERT_NE(nullType, nullptr);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const CFType v = c.make();
        EXPECT_TRUE(flagsOf(v) == c.flags);
        // A value reports the library's null type exactly when it holds no reference. The empty
        // and wrapped-null cases do; every made value does not.
        EXPECT_EQ(v.typeId() == nullType(), v.ref() == nullptr);
    }
}

// An empty value answers every reader with the caller's default or an empty result, and every
// lookup with another empty value.
TEST_F(CFTypeTest, AnEmptyValueReadsAsDefaults)
{
    const CFType v;
    EXPECT_EQ(v.ref(), nullptr);
    EXPECT_TRUE(v.toString().isEmpty());
    EXPECT_EQ(v.toInt(7), 7);
    EXPECT_EQ(v.toLongLong(-7), -7);
    EXPECT_EQ(v.toDouble(2.5), 2.5);
    EXPECT_TRUE(v.toBool(true));
    EXPECT_FALSE(v.toBool(false));
    EXPECT_EQ(v.stringLength(), 0);
    EXPECT_TRUE(v.stringValue().isEmpty());
    // The text is empty but not null, while dataValue on the same empty value is null.
    EXPECT_FALSE(v.stringValue().isNull());
    EXPECT_TRUE(v.dataValue().isNull());
    EXPECT_FALSE(v.dateValue(nullptr).isValid());
    EXPECT_EQ(v.dictionaryCount(), 0);
    EXPECT_EQ(v.arrayCount(), 0);
    EXPECT_EQ(v.value(QStringLiteral("a")).ref(), nullptr);
    EXPECT_EQ(v.item(0).ref(), nullptr);
    EXPECT_TRUE(v.keys().isEmpty());
}

// --- numbers ------------------------------------------------------------

struct NumberCase
{
    const char *name;
    std::function<CFType()> make;
    int asInt;         // with default 7
    qint64 asLongLong; // with default -7
    double asDouble;   // with default 0.25
    const char *text;
};

// The parameterized suite derives from CFTypeTest, so each number case loads the device stack
// first.
class NumberReaders : public CFTypeTest, public ::testing::WithParamInterface<NumberCase>
{};

// Each number type is read as int, long long and double with defaults no case produces, then
// printed as text.
TEST_P(NumberReaders, ReadEachNumberTypeAndPrintIt)
{
    const NumberCase &c = GetParam();
    const CFType v = c.make();
    ASSERT_TRUE(v.isNumber());
    EXPECT_EQ(v.toInt(7), c.asInt);
    EXPECT_EQ(v.toLongLong(-7), c.asLongLong);
    EXPECT_DOUBLE_EQ(v.toDouble(0.25), c.asDouble);
    EXPECT_EQ(v.toString(), QString::fromLatin1(c.text));
    EXPECT_TRUE(v.toBool(true)) << "a number is no boolean: the default comes back";
}

// Five billion lies above the largest 32-bit int, 2147483647, so it exercises the wide paths.
const qint64 kFiveBillion = 5000000000LL;

INSTANTIATE_TEST_SUITE_P(
    Types, NumberReaders,
    ::testing::Values(NumberCase{"Int8", [] { return CFType::fromInt8(-5); }, -5, -5, -5, "-5"},
                      NumberCase{"Int16", [] { return CFType::fromInt16(-30000); }, -30000, -30000, -30000, "-30000"},
                      NumberCase{"Int32Min", [] { return CFType::fromInt32(std::numeric_limits<qint32>::min()); },
                                 std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::min(),
                                 double(std::numeric_limits<qint32>::min()), "-2147483648"},
                      // Too wide for 32 bits: the default, not a truncated value.
                      NumberCase{"Int64Wide", [] { return CFType::fromInt64(kFiveBillion); }, 7, kFiveBillion,
                                 double(kFiveBillion), "5000000000"},
                      NumberCase{"Int64Small", [] { return CFType::fromInt64(-12); }, -12, -12, -12, "-12"},
                      NumberCase{"IndexSmall", [] { return CFType::fromIndex(12); }, 12, 12, 12, "12"},
                      // An index is 64 bits wide here and prints whole.
                      NumberCase{"IndexWide", [] { return CFType::fromIndex(kFiveBillion); }, 7, kFiveBillion,
                                 double(kFiveBillion), "5000000000"},
                      NumberCase{"Float64Fraction", [] { return CFType::fromFloat64(3.14159265); }, 7, -7, 3.14159265,
                                 "3.14159"},
                      NumberCase{"Float64Whole", [] { return CFType::fromFloat64(42.0); }, 42, 42, 42, "42"},
                      NumberCase{"Float64Huge", [] { return CFType::fromFloat64(1e20); }, 7, -7, 1e20, "1e+20"},
                      NumberCase{"Float32Half", [] { return CFType::fromFloat32(0.5f); }, 7, -7, 0.5, "0.5"}),
    CaseName());

// --- booleans -----------------------------------------------------------

TEST_F(CFTypeTest, BooleansAreTheLibrarysConstants)
{
    // The library's exported boolean constants, resolved by name; each symbol holds a CFTypeRef,
    // hence the pointer to one.
    const auto trueConstant = static_cast<const CFTypeRef *>(cf_resolve("kCFBooleanTrue"));
    const auto falseConstant = static_cast<const CFTypeRef *>(cf_resolve("kCFBooleanFalse"));
    ASSERT_NE(trueConstant, nullptr);
    ASSERT_NE(falseConstant, nullptr);

    const struct
    {
        bool value;
        CFTypeRef constant;
        const char *text;
    } cases[] = {{true, *trueConstant, "1"}, {false, *falseConstant, "0"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const CFType v = CFType::fromBool(c.value);
        // fromBool hands back the library's constant itself, not a new object.
        EXPECT_EQ(v.ref(), c.constant);
        EXPECT_TRUE(v.isBool());
        // Asking with the opposite default and then the same one shows that the answer comes from
        // the value, not from the default.
        EXPECT_EQ(v.toBool(!c.value), c.value);
        EXPECT_EQ(v.toBool(c.value), c.value);
        EXPECT_EQ(v.toString(), QString::fromLatin1(c.text));
        // A boolean is no number.
        EXPECT_EQ(v.toInt(7), 7);
    }
}

// --- strings and data ---------------------------------------------------

TEST_F(CFTypeTest, StringsKeepEveryCharacter)
{
    const struct
    {
        QString text;
        // Counted in UTF-16 code units, not characters.
        CFIndex units;
    } cases[] = {
        {QStringLiteral(""), 0},
        {QStringLiteral("ProductVersion"), 14},
        {QStringLiteral("Kim’s iPhone ünïcödé"), 20},
        {QString::fromUtf8("\xF0\x9F\x98\x80 smile"), 8}, // a surrogate pair counts two units
        {QStringLiteral("line\nbreak\ttab <b>&amp;</b>"), 27},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const CFType v = CFType::fromString(c.text);
        ASSERT_TRUE(v.isString());
        // "Kim’s iPhone ünïcödé" is 20 units, since each accented letter and the curly apostrophe
        // is one unit. The emoji takes two, plus six for " smile", making 8.
        EXPECT_EQ(v.stringLength(), c.units);
        EXPECT_EQ(v.stringValue(), c.text);
        EXPECT_FALSE(v.stringValue().isNull());
        EXPECT_EQ(v.toString(), c.text);
    }
    // A non-string gives an empty but non-null text and a length of 0.
    EXPECT_TRUE(CFType::fromInt32(5).stringValue().isEmpty());
    EXPECT_FALSE(CFType::fromInt32(5).stringValue().isNull());
    EXPECT_EQ(CFType::fromInt32(5).stringLength(), 0);
}

TEST_F(CFTypeTest, DataKeepsEveryByte)
{
    // The explicit length keeps the bytes after the first NUL, six in all.
    const QByteArray binary("\x00\x01\xff\x00zz", 6);
    const CFType v = CFType::fromData(binary);
    ASSERT_TRUE(v.isData());
    EXPECT_EQ(v.dataLength(), 6);
    EXPECT_EQ(v.dataValue(), binary);

    const CFType empty = CFType::fromData(QByteArray());
    EXPECT_TRUE(empty.isData());
    EXPECT_EQ(empty.dataLength(), 0);
    // Empty data is still a data value, yet its bytes read as a null QByteArray.
    EXPECT_TRUE(empty.dataValue().isNull());

    // toString on data decodes it as UTF-8: the two bytes C3 A9 become é.
    EXPECT_EQ(CFType::fromData(QByteArray("caf\xc3\xa9")).toString(), QStringLiteral("café"));
    EXPECT_TRUE(CFType::fromString(QStringLiteral("x")).dataValue().isNull());
}

// --- dates --------------------------------------------------------------

TEST_F(CFTypeTest, DatesGiveTheirFieldsInTheZoneAsked)
{
    // Stored as 2013-05-06 07:08:09 GMT; milliseconds are dropped.
    const CFType v = CFType::fromDateTime(QDateTime(QDate(2013, 5, 6), QTime(7, 8, 9, 500), Qt::LocalTime));
    ASSERT_TRUE(v.isDate());
    // Builds the expected local time on a day of May 2013 at minute 8, second 9; only day and hour
    // vary.
    const auto local = [](int day, int hour) {
        return QDateTime(QDate(2013, 5, day), QTime(hour, 8, 9), Qt::LocalTime);
    };

    EXPECT_EQ(v.dateValue(nullptr), local(6, 7));
    EXPECT_EQ(v.dateValue(nullptr).timeSpec(), Qt::LocalTime);
    EXPECT_EQ(v.dateValueAtOffset(0), local(6, 7));
    // A positive offset moves the clock forward: 07:08 becomes 08:08 at +3600 s, and at -8 h it
    // becomes 23:08 on the day before.
    EXPECT_EQ(v.dateValueAtOffset(3600), local(6, 8));
    EXPECT_EQ(v.dateValueAtOffset(-8 * 3600), local(5, 23));
    // An empty zone name reads as GMT.
    EXPECT_EQ(v.dateValueInZone(QString()), local(6, 7));
    EXPECT_EQ(v.dateValueInZone(QStringLiteral("Europe/Berlin")), local(6, 9)); // summer time
    // Tokyo is nine hours ahead, so 07:08 GMT reads as 16:08.
    EXPECT_EQ(v.dateValueInZone(QStringLiteral("Asia/Tokyo")), local(6, 16));
    // A zone the library does not know reads as GMT.
    EXPECT_EQ(v.dateValueInZone(QStringLiteral("Nowhere/Atlantis")), local(6, 7));
    // The text form is the local value in Qt's TextDate format.
    EXPECT_EQ(v.toString(), local(6, 7).toString(Qt::TextDate));
}

TEST_F(CFTypeTest, DatesRoundTripAcrossTheEpochs)
{
    // Dates on and around 2001-01-01, the reference date of the library's absolute time, plus the
    // Unix epoch, a leap day and the last second of 2037.
    const QDateTime times[] = {
        QDateTime(QDate(2001, 1, 1), QTime(0, 0, 0), Qt::LocalTime),
        QDateTime(QDate(2000, 12, 31), QTime(23, 59, 59), Qt::LocalTime),
        QDateTime(QDate(1970, 1, 1), QTime(0, 0, 0), Qt::LocalTime),
        QDateTime(QDate(2024, 2, 29), QTime(12, 30, 45), Qt::LocalTime),
        QDateTime(QDate(2037, 12, 31), QTime(23, 59, 59), Qt::LocalTime),
    };
    for (const QDateTime &t : times) {
        SCOPED_TRACE(t.toString(Qt::ISODate).toStdString());
        EXPECT_EQ(CFType::fromDateTime(t).dateValue(nullptr), t);
    }
    // An invalid QDateTime makes no value at all.
    EXPECT_EQ(CFType::fromDateTime(QDateTime()).ref(), nullptr);
    // A string does not read as a date, even one that looks like a year.
    EXPECT_FALSE(CFType::fromString(QStringLiteral("2013")).dateValue(nullptr).isValid());
}

// A received date is read as the list stores it, even where the library's
// own date getter (int32 seconds) cannot give it.
TEST_F(CFTypeTest, ReceivedDatesOutsideInt32SecondsReadWhole)
{
    const struct
    {
        // Seconds counted from 2001-01-01 GMT, as a binary property list stores a date.
        double secs;
        QDateTime expected;
    } cases[] = {
        {63113904000.0, QDateTime(QDate(4001, 1, 1), QTime(0, 0, 0), Qt::LocalTime)},
        {-3187296000.0, QDateTime(QDate(1900, 1, 1), QTime(0, 0, 0), Qt::LocalTime)},
        {389779689.0, QDateTime(QDate(2013, 5, 9), QTime(8, 8, 9), Qt::LocalTime)},
    };
    // 389779689 s is 4511 days and 29289 s, which from 2001-01-01 lands on 2013-05-09 at 08:08:09.
    // The other two values lie beyond what signed 32-bit seconds hold.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.secs);
        BplistBuilder b;
        // BplistBuilder writes the date straight into binary list bytes, so it never passes
        // through the library's date maker.
        const CFType v = CFType::fromPropertyListData(b.build(b.addDate(c.secs)));
        ASSERT_TRUE(v.isDate());
        EXPECT_EQ(v.dateValue(nullptr), c.expected);
    }
}

// --- containers ---------------------------------------------------------

TEST_F(CFTypeTest, DictionariesFindValuesByKeyContent)
{
    CFType dict = CFType::makeDictionary();
    dict.set(CFType::fromString(QStringLiteral("DeviceName")), CFType::fromString(QStringLiteral("Kim")));
    dict.set(CFType::fromString(QStringLiteral("Count")), CFType::fromInt32(3));
    dict.set(CFType::fromString(QStringLiteral("Flag")), CFType::fromBool(true));
    ASSERT_EQ(dict.dictionaryCount(), 3);

    EXPECT_EQ(dict.value(QStringLiteral("DeviceName")).stringValue(), QStringLiteral("Kim"));
    EXPECT_EQ(dict.value(CFType::fromString(QStringLiteral("Count"))).toInt(), 3);
    EXPECT_TRUE(dict.value(QStringLiteral("Flag")).toBool(false));
    EXPECT_EQ(dict.value(QStringLiteral("missing")).ref(), nullptr);
    // Lookup is case-sensitive: "devicename" does not find "DeviceName".
    EXPECT_EQ(dict.value(QStringLiteral("devicename")).ref(), nullptr);
    // An empty key finds nothing instead of failing.
    EXPECT_EQ(dict.value(CFType()).ref(), nullptr);

    QStringList keys;
    for (const CFType &k : dict.keys())
        keys << k.stringValue();
    // Sorted, because the order in which a dictionary hands out its keys is not fixed.
    keys.sort();
    EXPECT_EQ(keys, (QStringList{QStringLiteral("Count"), QStringLiteral("DeviceName"), QStringLiteral("Flag")}));

    // A second value under an equal key replaces the first.
    dict.set(CFType::fromString(QStringLiteral("Count")), CFType::fromInt32(4));
    EXPECT_EQ(dict.dictionaryCount(), 3);
    EXPECT_EQ(dict.value(QStringLiteral("Count")).toInt(), 4);

    // Copies share the one dictionary.
    CFType copy = dict;
    copy.set(CFType::fromString(QStringLiteral("New")), CFType::fromInt32(1));
    EXPECT_EQ(dict.dictionaryCount(), 4);
    EXPECT_EQ(copy.ref(), dict.ref());
}

TEST_F(CFTypeTest, ArraysKeepOrderAndRefuseIndexesOutside)
{
    CFType array = CFType::makeArray();
    for (int i = 0; i < 3; ++i)
        array.append(CFType::fromInt32(10 * i));
    ASSERT_EQ(array.arrayCount(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(array.item(i).toInt(-1), 10 * i);
    // Negative, just past the end, far past it and the int extremes all give an empty value, never
    // a read outside the array.
    for (const int outside : {-1, 3, 1000, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()}) {
        SCOPED_TRACE(outside);
        EXPECT_EQ(array.item(outside).ref(), nullptr);
    }
}

TEST_F(CFTypeTest, ContainerOperationsOfTheOtherKindDoNothing)
{
    CFType dict = CFType::makeDictionary();
    CFType array = CFType::makeArray();
    CFType number = CFType::fromInt32(1);

    // Each call here targets a container of the other kind, or no container at all; every one is
    // ignored.
    dict.append(CFType::fromInt32(1));
    array.set(CFType::fromString(QStringLiteral("k")), CFType::fromInt32(1));
    number.set(CFType::fromString(QStringLiteral("k")), CFType::fromInt32(1));
    number.append(CFType::fromInt32(1));
    dict.set(CFType::fromString(QStringLiteral("k")), CFType()); // no value to store

    EXPECT_EQ(dict.dictionaryCount(), 0);
    EXPECT_EQ(array.arrayCount(), 0);
    EXPECT_EQ(array.value(QStringLiteral("k")).ref(), nullptr);
    EXPECT_EQ(dict.item(0).ref(), nullptr);
    // The number keeps its value after the ignored calls.
    EXPECT_EQ(number.toInt(), 1);
}

TEST_F(CFTypeTest, ValuesReadOutOfAContainerStayValidAfterIt)
{
    CFType name;
    CFType element;
    CFType replaced;
    QList<CFType> keys;
    {
        CFType dict = CFType::makeDictionary();
        CFType list = CFType::makeArray();
        dict.set(CFType::fromString(QStringLiteral("name")), CFType::fromString(QStringLiteral("Kim's phone")));
        dict.set(CFType::fromString(QStringLiteral("old")), CFType::fromString(QStringLiteral("first value")));
        list.append(CFType::fromString(QStringLiteral("element")));
        dict.set(CFType::fromString(QStringLiteral("list")), list);
        name = dict.value(QStringLiteral("name"));
        replaced = dict.value(QStringLiteral("old"));
        element = dict.value(QStringLiteral("list")).item(0);
        keys = dict.keys();
        // The entry's value goes out of the dictionary while a reader holds it.
        dict.set(CFType::fromString(QStringLiteral("old")), CFType::fromString(QStringLiteral("second value")));
    }
    // Under the address sanitizer any of these would be a use after free.
    EXPECT_EQ(name.stringValue(), QStringLiteral("Kim's phone"));
    EXPECT_EQ(element.stringValue(), QStringLiteral("element"));
    EXPECT_EQ(replaced.stringValue(), QStringLiteral("first value"));
    // The key list read before the replacement still holds all three keys.
    EXPECT_EQ(keys.size(), 3);
    for (const CFType &k : keys)
        EXPECT_FALSE(k.stringValue().isEmpty());
}

// --- property lists -----------------------------------------------------

CFType sampleTree()
{
    // A dictionary with one entry of each kind, eight in all, shared by the round-trip, deep-copy
    // and file tests.
    CFType dict = CFType::makeDictionary();
    dict.set(CFType::fromString(QStringLiteral("Status")), CFType::fromString(QStringLiteral("Acknowledged ✓")));
    dict.set(CFType::fromString(QStringLiteral("Size")), CFType::fromInt64(kFiveBillion));
    dict.set(CFType::fromString(QStringLiteral("Negative")), CFType::fromInt32(-3));
    dict.set(CFType::fromString(QStringLiteral("Ratio")), CFType::fromFloat64(0.125));
    dict.set(CFType::fromString(QStringLiteral("On")), CFType::fromBool(true));
    dict.set(CFType::fromString(QStringLiteral("Bytes")), CFType::fromData(QByteArray("\x00\x01\x02", 3)));
    dict.set(CFType::fromString(QStringLiteral("When")),
             CFType::fromDateTime(QDateTime(QDate(2013, 5, 6), QTime(7, 8, 9), Qt::LocalTime)));
    CFType sources = CFType::makeArray();
    sources.append(CFType::fromString(QStringLiteral("UserDatabases")));
    // An empty second element checks that an empty text survives as a string.
    sources.append(CFType::fromString(QStringLiteral("")));
    dict.set(CFType::fromString(QStringLiteral("Sources")), sources);
    return dict;
}

void expectSampleTree(const CFType &v)
{
    ASSERT_TRUE(v.isDictionary());
    EXPECT_EQ(v.dictionaryCount(), 8);
    EXPECT_EQ(v.value(QStringLiteral("Status")).stringValue(), QStringLiteral("Acknowledged ✓"));
    EXPECT_EQ(v.value(QStringLiteral("Size")).toLongLong(), kFiveBillion);
    EXPECT_EQ(v.value(QStringLiteral("Negative")).toInt(), -3);
    EXPECT_EQ(v.value(QStringLiteral("Ratio")).toDouble(), 0.125);
    EXPECT_TRUE(v.value(QStringLiteral("On")).toBool(false));
    EXPECT_EQ(v.value(QStringLiteral("Bytes")).dataValue(), QByteArray("\x00\x01\x02", 3));
    EXPECT_EQ(v.value(QStringLiteral("When")).dateValue(nullptr),
              QDateTime(QDate(2013, 5, 6), QTime(7, 8, 9), Qt::LocalTime));
    const CFType sources = v.value(QStringLiteral("Sources"));
    ASSERT_EQ(sources.arrayCount(), 2);
    EXPECT_EQ(sources.item(0).stringValue(), QStringLiteral("UserDatabases"));
    // The empty element can only be told from a missing one by its type, so isString is checked
    // instead of its text.
    EXPECT_TRUE(sources.item(1).isString());
}

TEST_F(CFTypeTest, PropertyListsRoundTripInBothFormats)
{
    const CFType tree = sampleTree();
    // Each format with the bytes its output must start with: the XML declaration or the binary
    // magic.
    const struct
    {
        int format;
        QByteArray start;
    } cases[] = {{kCFPropertyListFormatXml, "<?xml"}, {kCFPropertyListFormatBinary, "bplist00"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.format);
        // createPropertyListData wraps the bytes in a data value; toPropertyListData gives the
        // same kind of bytes as a QByteArray.
        const CFType data = CFType::createPropertyListData(tree, c.format);
        ASSERT_TRUE(data.isData());
        const QByteArray bytes = CFType::toPropertyListData(tree, c.format);
        EXPECT_TRUE(bytes.startsWith(c.start)) << bytes.left(40).toStdString();
        expectSampleTree(CFType::fromPropertyListData(bytes));
    }
    // A format number the library does not know gives no bytes.
    EXPECT_TRUE(CFType::toPropertyListData(tree, 300).isEmpty());
}

TEST_F(CFTypeTest, DeepCopyIsEqualAndIndependent)
{
    CFType tree = sampleTree();
    const CFType copy = CFType::deepCopy(tree);
    // The copy is a new object, not a second reference to the tree.
    EXPECT_NE(copy.ref(), tree.ref());
    expectSampleTree(copy);
    tree.set(CFType::fromString(QStringLiteral("Later")), CFType::fromInt32(1));
    // Adding to the original after copying leaves the copy at eight entries.
    EXPECT_EQ(copy.dictionaryCount(), 8);
}

TEST_F(CFTypeTest, ValuesWithoutPropertyListFormWriteNothing)
{
    // A property list allows only string keys, so a number key has no property-list form, even
    // nested inside an array.
    CFType numberKeyed = CFType::makeDictionary();
    numberKeyed.set(CFType::fromInt32(1), CFType::fromInt32(2));
    CFType nested = CFType::makeArray();
    nested.append(numberKeyed);

    // A property list holds no text with U+0000.
    const QString withNul = QStringLiteral("a") + QChar(u'\0') + "b";
    CFType nulKeyed = CFType::makeDictionary();
    nulKeyed.set(CFType::fromString(withNul), CFType::fromInt32(2));
    CFType nulValue = CFType::makeDictionary();
    nulValue.set(CFType::fromString("k"), CFType::fromString(withNul));

    // Each value fails all three operations: deepCopy gives an empty value just as both writers
    // give nothing.
    for (const CFType &v : {CFType(), numberKeyed, nested, CFType::fromString(withNul), nulKeyed, nulValue}) {
        EXPECT_EQ(CFType::createPropertyListData(v, kCFPropertyListFormatXml).ref(), nullptr);
        EXPECT_TRUE(CFType::toPropertyListData(v, kCFPropertyListFormatBinary).isEmpty());
        EXPECT_EQ(CFType::deepCopy(v).ref(), nullptr);
    }
}

TEST_F(CFTypeTest, BytesThatDoNotParseGiveAnEmptyValue)
{
    // A valid binary list, from which the damaged cases are cut.
    const QByteArray binary = CFType::toPropertyListData(sampleTree(), kCFPropertyListFormatBinary);
    // 2000 nested arrays, a depth the test expects the reader to refuse.
    QByteArray deepXml = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    for (int i = 0; i < 2000; ++i)
        deepXml += "<array>";
    for (int i = 0; i < 2000; ++i)
        deepXml += "</array>";
    deepXml += "</plist>";
    QByteArray badOffsets = binary;
    // The trailer's offset-table position now points past the end.
    for (int i = badOffsets.size() - 8; i < badOffsets.size(); ++i)
        badOffsets[i] = char(0x7f);

    const struct
    {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"empty", QByteArray()},
        {"text", QByteArray("not a property list")},
        {"binary magic only", QByteArray("bplist00")},
        {"binary cut in half", binary.left(binary.size() / 2)},
        {"binary without its last byte", binary.left(binary.size() - 1)},
        {"binary offset table outside", badOffsets},
        {"xml unterminated", QByteArray("<?xml version=\"1.0\"?><plist><dict><key>a</key>")},
        {"xml nested too deep", deepXml},
        // Texts the property-list library would hand out differently by path
        // (or abort on): a NUL inside, bytes that are no UTF-8, lone surrogates.
        {"binary string with a NUL",
         [] {
             BplistBuilder b;
             return b.build(b.addDict({b.addAscii("k")}, {b.addAscii(QByteArray("\xc3\xa9\0bbbb", 7))}));
         }()},
        {"binary key with a NUL",
         [] {
             BplistBuilder b;
             return b.build(b.addDict({b.addAscii(QByteArray("k\0z", 3))}, {b.addAscii("v")}));
         }()},
        {"binary key with a byte above 127",
         [] {
             BplistBuilder b;
             return b.build(b.addDict({b.addAscii("Encr\xbcpted")}, {b.addBool(true)}));
         }()},
        {"binary UTF-16 with a lone surrogate",
         [] {
             BplistBuilder b;
             return b.build(b.addRaw(QByteArray("\x61\xd8\x00", 3)));
         }()},
        {"xml key with a NUL",
         QByteArray("<?xml version=\"1.0\"?><plist><dict><key>k") + QByteArray(1, '\0')
             + "z</key><true/></dict></plist>"},
        {"xml string that is no UTF-8", QByteArray("<?xml version=\"1.0\"?><plist><string>\xff</string></plist>")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gives an empty value, never a partial tree.
        EXPECT_EQ(CFType::fromPropertyListData(c.bytes).ref(), nullptr);
    }
}

TEST_F(CFTypeTest, PropertyListFilesAreReadWithinTheLimit)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString good = dir.filePath(QStringLiteral("good.plist"));
    const QString huge = dir.filePath(QStringLiteral("huge.plist"));
    {
        QFile f(good);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // A valid XML list, well under the limit.
        f.write(CFType::toPropertyListData(sampleTree(), kCFPropertyListFormatXml));
    }
    {
        // Sparse: its size is past the limit without the bytes on disk.
        QFile f(huge);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(CFType::toPropertyListData(sampleTree(), kCFPropertyListFormatXml));
        // resize grows the file to one byte over kMaxPropertyListFileSize.
        ASSERT_TRUE(f.resize(CFType::kMaxPropertyListFileSize + 1));
    }
    expectSampleTree(CFType::fromPropertyListFile(good));
    // The oversized file is refused by its size, though its opening bytes would parse.
    EXPECT_EQ(CFType::fromPropertyListFile(huge).ref(), nullptr);
    EXPECT_EQ(CFType::fromPropertyListFile(dir.filePath(QStringLiteral("missing.plist"))).ref(), nullptr);
    // A folder's path gives an empty value, like a missing file.
    EXPECT_EQ(CFType::fromPropertyListFile(dir.path()).ref(), nullptr);
}

// --- without the library ------------------------------------------------

TEST(CFTypeWithoutLibraryTest, MakersGiveEmptyValuesAndReadersDefaults)
{
    // This suite has no fixture that loads the library, and it first checks that nothing else has
    // loaded it.
    ASSERT_FALSE(mobiledevice_frameworks_loaded());
    const CFType values[] = {CFType::fromInt32(1),
                             CFType::fromBool(true),
                             CFType::fromString(QStringLiteral("x")),
                             CFType::makeDictionary(),
                             CFType::makeArray(),
                             CFType::fromPropertyListData(QByteArray("<plist><true/></plist>"))};
    // Every maker gave an empty value, so each reader returns its default.
    for (const CFType &v : values) {
        EXPECT_EQ(v.ref(), nullptr);
        EXPECT_FALSE(v.isNumber() || v.isBool() || v.isString() || v.isDictionary() || v.isArray());
        EXPECT_EQ(v.toInt(9), 9);
        EXPECT_TRUE(v.toString().isEmpty());
    }
    // A reference of unknown origin is never looked into without the library.
    int notAValue = 0;
    const CFType foreign(&notAValue, true);
    EXPECT_FALSE(foreign.isString());
    // Without the library, its type id reads as 0 and every type test answers false.
    EXPECT_EQ(foreign.typeId(), 0u);
    EXPECT_TRUE(foreign.stringValue().isEmpty());
}

} // namespace
