// Stylesheets name the window's colours; the theme writes the values in.
// Colours are written nowhere else: the window's in the theme, a figure's or
// report's in the named table beside its drawing.
#include "ui/theme.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

TEST(Theme, StyleWritesEachNamedColourAndLeavesTheRest)
{
    struct Case {
        const char* sheet;
        const char* expected;
    };
    const Case cases[] = {
        {"", ""},
        {"color: white;", "color: white;"},
        {"color: @brand;", "color: #1e4b92;"},
        // Names end at the first character that cannot be part of one.
        {"stop:0 @brand, stop:1 @brand_dark)", "stop:0 #1e4b92, stop:1 #163b75)"},
        {"border: 1px solid @card_border}", "border: 1px solid #e5e7eb}"},
        {"@save_top@save_bottom", "#E53935#C62828"},
        // A longer name is not read as a shorter one followed by text.
        {"@brand_deep", "#0f2a5a"},
        // Unknown names and a lone sign stay as written.
        {"color: @no_such_colour; a @ b", "color: @no_such_colour; a @ b"},
        {"@", "@"},
        {"x@", "x@"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(theme::style(QString::fromUtf8(c.sheet)), QString::fromUtf8(c.expected)) << c.sheet;
}

QString read_source(const QString& relative)
{
    QFile file(QStringLiteral(VYRN_SOURCE_DIR "/") + relative);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Every constant of the theme is known to style() by its name: the constant
// without the k, in snake case.
TEST(Theme, EveryConstantHasItsStylesheetName)
{
    const QString header = read_source("src/ui/theme.h");
    const QRegularExpression constant(QStringLiteral("inline constexpr char k(\\w+)\\[\\] = \"([^\"]*)\";"));
    int seen = 0;
    for (auto it = constant.globalMatch(header); it.hasNext(); ++seen) {
        const auto m = it.next();
        QString name = m.captured(1);
        name.replace(QRegularExpression(QStringLiteral("(?<!^)([A-Z])")), QStringLiteral("_\\1"));
        name = name.toLower();
        EXPECT_EQ(theme::style("@" + name), m.captured(2)) << "k" << m.captured(1).toStdString();
    }
    EXPECT_GT(seen, 0) << "no constant found in theme.h";
}

// The code of a source file with its comments blanked out (strings kept, line
// numbers kept), so that a colour described in a comment does not count.
QString without_comments(const QString& text)
{
    QString out = text;
    enum { Code, Line, Block, Text, Char } state = Code;
    for (int i = 0; i < out.size(); ++i) {
        const QChar c = out[i];
        const QChar next = i + 1 < out.size() ? out[i + 1] : QChar();
        switch (state) {
        case Code:
            if (c == '/' && next == '/') state = Line;
            else if (c == '/' && next == '*') state = Block;
            else if (c == '"') state = Text;
            else if (c == '\'') state = Char;
            if (state == Line || state == Block) out[i] = ' ';
            break;
        case Line:
            if (c == '\n') state = Code;
            else out[i] = ' ';
            break;
        case Block:
            if (c == '*' && next == '/') {
                out[i] = out[i + 1] = ' ';
                ++i;
                state = Code;
            } else if (c != '\n') {
                out[i] = ' ';
            }
            break;
        case Text:
        case Char:
            if (c == '\\') ++i;
            else if (c == (state == Text ? '"' : '\'') || c == '\n') state = Code;
            break;
        }
    }
    return out;
}

// Spans of the file's `namespace ink { ... }` tables.
QVector<QPair<int, int>> ink_tables(const QString& code)
{
    QVector<QPair<int, int>> spans;
    static const QRegularExpression opening(QStringLiteral("namespace ink \\{"));
    for (auto it = opening.globalMatch(code); it.hasNext();) {
        const int start = it.next().capturedEnd() - 1;
        int depth = 0, end = start;
        for (; end < code.size(); ++end) {
            if (code[end] == '{') ++depth;
            if (code[end] == '}' && --depth == 0) break;
        }
        spans.append({start, end});
    }
    return spans;
}

// A colour written out: "#rgb" or "#rrggbb" or rgb()/rgba() in a string,
// QColor built from numbers or a name, qRgb()/qRgba() from numbers, or one of
// Qt's named colours (black, white and clear are a picture's paper and ink).
const QRegularExpression& colour_literal()
{
    static const QRegularExpression re(QStringLiteral(
        "\"[^\"\\n]*(#(?:[0-9A-Fa-f]{3}|[0-9A-Fa-f]{6}|[0-9A-Fa-f]{8})(?![0-9A-Za-z_])|\\brgba?\\()"
        "|\\bQColor\\s*\\w*\\s*[({]\\s*[0-9\"]"
        "|\\bqRgba?\\s*\\(\\s*[0-9]"
        "|\\bQt::(?:red|green|blue|cyan|magenta|yellow|gray|darkGray|lightGray|darkRed|darkGreen|darkBlue"
        "|darkCyan|darkMagenta|darkYellow)\\b"));
    return re;
}

// The window's colours live in the theme; a figure, report or tool whose
// colours are part of what it shows keeps them in its own `ink` table.
TEST(Theme, ColourLiteralsLiveOnlyInTheThemeAndTheFigureTables)
{
    const QMap<QString, QString> tables = {
        {"src/topographes/figure_canvas.cpp", "a figure's grid and contour labels"},
        {"src/topographes/differential_topography_core_figures.cpp", "the differential figures"},
        {"src/topographes/differential_topography_core_report.cpp", "the differential report"},
        {"src/utils/fluo_generator_cadrelle.cpp", "the fluorescein picture's face"},
        {"src/ui/actions/pdf_action.cpp", "the lens parameters report"},
        {"src/tools/figure_painting.h", "the TMS-4 tools' figures"},
    };
    const QString root = QStringLiteral(VYRN_SOURCE_DIR "/");
    QStringList found;
    QMap<QString, int> in_tables;
    QDirIterator files(root + "src", {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString relative = files.next().mid(root.size());
        if (relative.startsWith("src/ui/theme.")) continue;
        const QString code = without_comments(read_source(relative));
        const auto spans = tables.contains(relative) ? ink_tables(code) : QVector<QPair<int, int>>();
        for (auto it = colour_literal().globalMatch(code); it.hasNext();) {
            const auto m = it.next();
            const int at = m.capturedStart();
            const bool in_table = std::any_of(spans.begin(), spans.end(),
                                              [at](const QPair<int, int>& s) { return at > s.first && at < s.second; });
            if (in_table) {
                ++in_tables[relative];
                continue;
            }
            const int line = code.leftRef(at).count('\n') + 1;
            found << QStringLiteral("%1:%2: %3").arg(relative).arg(line).arg(m.captured(0));
        }
    }
    EXPECT_TRUE(found.isEmpty()) << "colours written outside the theme (ui/theme.h) and the figures' ink tables:\n"
                                 << found.join('\n').toStdString();
    // Each listed table still holds colours (a file that no longer needs one leaves the list).
    for (auto it = tables.begin(); it != tables.end(); ++it)
        EXPECT_GT(in_tables.value(it.key()), 0) << it.key().toStdString() << " (" << it.value().toStdString() << ")";
}

// Every "@name" a string of the sources writes is a colour of the theme, on
// every screen, not only on those a test opens.
TEST(Theme, EveryNameTheSourcesWriteIsKnown)
{
    const QString root = QStringLiteral(VYRN_SOURCE_DIR "/");
    static const QRegularExpression text(QStringLiteral("\"[^\"\\n]*\""));
    static const QRegularExpression name(QStringLiteral("@[a-z][a-z0-9_]*"));
    QStringList unknown;
    QDirIterator files(root + "src", {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString relative = files.next().mid(root.size());
        const QString code = without_comments(read_source(relative));
        if (!code.contains(QLatin1String("theme::style"))) continue;
        for (auto t = text.globalMatch(code); t.hasNext();)
            for (auto n = name.globalMatch(t.next().captured(0)); n.hasNext();) {
                const QString used = n.next().captured(0);
                if (theme::style(used) == used) unknown << relative + ": " + used;
            }
    }
    EXPECT_TRUE(unknown.isEmpty()) << unknown.join('\n').toStdString();
}

}  // namespace
