// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <stdexcept>

#include "CaseName.h"
#include "HtmlEscape.h"

namespace
{

// One case for both parameterised suites; name labels the instance and the failure output.
struct EscapeCase
{
    const char *name;
    QString in;
    QString out;
};

// Found by gtest through argument-dependent lookup, so a failing parameter prints as its name
// rather than as raw bytes.
void PrintTo(const EscapeCase &c, std::ostream *os)
{
    *os << c.name;
}

class HtmlEscapeTest : public ::testing::TestWithParam<EscapeCase>
{};

TEST_P(HtmlEscapeTest, Escapes)
{
    EXPECT_EQ(htmlEscape(GetParam().in), GetParam().out);
}

// Only &, < and > are escaped, and \n or \r\n becomes <br/>. A lone \r, quotes and non-ASCII
// characters, including a character outside the basic plane, stay as typed.
INSTANTIATE_TEST_SUITE_P(
    Cases, HtmlEscapeTest,
    ::testing::Values(
        EscapeCase{"Empty", QString(), QString()},
        EscapeCase{"Plain", QStringLiteral("hello"), QStringLiteral("hello")},
        EscapeCase{"Tags", QStringLiteral("<script>x</script>"), QStringLiteral("&lt;script&gt;x&lt;/script&gt;")},
        // An ampersand is escaped first, so an entity already in the text shows as typed.
        EscapeCase{"AmpersandFirst", QStringLiteral("&lt; & <"), QStringLiteral("&amp;lt; &amp; &lt;")},
        EscapeCase{"LineEnds", QStringLiteral("a\nb\r\nc"), QStringLiteral("a<br/>b<br/>c")},
        EscapeCase{"BlankLines", QStringLiteral("\n\r\n\n"), QStringLiteral("<br/><br/><br/>")},
        EscapeCase{"LoneCarriageReturnKept", QStringLiteral("a\rb"), QStringLiteral("a\rb")},
        EscapeCase{"QuotesKept", QStringLiteral("\"it's\""), QStringLiteral("\"it's\"")},
        EscapeCase{"NonAscii", QStringLiteral("Grüße <3 \U0001F600"), QStringLiteral("Grüße &lt;3 \U0001F600")}),
    CaseName());

class ErrorHtmlTest : public ::testing::TestWithParam<EscapeCase>
{};

// errorHtml takes either a QString or an exception. The message of the exception must give the
// same result, and toStdString hands it over as UTF-8.
TEST_P(ErrorHtmlTest, LeavesOnlyTheProgramsLineBreaksAsMarkup)
{
    EXPECT_EQ(errorHtml(GetParam().in), GetParam().out);
    EXPECT_EQ(errorHtml(std::runtime_error(GetParam().in.toStdString())), GetParam().out);
}

// Only the exact spelling <br/> is kept as markup; <br>, <BR/>, <br /> and a cut "<br/" become
// text. Unlike htmlEscape, an existing entity and a lone & are left as they are, while < and > are
// still escaped.
INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorHtmlTest,
    ::testing::Values(
        EscapeCase{"Empty", QString(), QString()},
        EscapeCase{
            "CraftedIdentifier",
            QStringLiteral("Invalid device identifier \"<img src=\"/x.png\"><a href=\"http://x.invalid/\">y</a>\"."),
            QStringLiteral("Invalid device identifier \"&lt;img src=\"/x.png\"&gt;&lt;a href=\"http://x.invalid/\"&gt;y"
                           "&lt;/a&gt;\".")},
        EscapeCase{"ProgramLineBreaksKept", QStringLiteral("a<br/><br/>b<br/>"), QStringLiteral("a<br/><br/>b<br/>")},
        EscapeCase{"OtherBreaksAreText", QStringLiteral("<br><BR/><br />"),
                   QStringLiteral("&lt;br&gt;&lt;BR/&gt;&lt;br /&gt;")},
        EscapeCase{"CutBreak", QStringLiteral("a<br/"), QStringLiteral("a&lt;br/")},
        // A part escaped where it was put in is not escaped again.
        EscapeCase{"EntitiesKept", QStringLiteral("iTunes -&gt; Summary: &lt;b&gt; &amp; x & y"),
                   QStringLiteral("iTunes -&gt; Summary: &lt;b&gt; &amp; x & y")},
        EscapeCase{"LoneBrackets", QStringLiteral("1 < 2 > 0"), QStringLiteral("1 &lt; 2 &gt; 0")},
        EscapeCase{"LineEnds", QStringLiteral("invalid feedback.\n<plist>\r\n"),
                   QStringLiteral("invalid feedback.<br/>&lt;plist&gt;<br/>")}),
    CaseName());

} // namespace
