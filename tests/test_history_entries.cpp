// The history page's row logic on typed entries, without a page: the card
// lines, the report record of an eye and the search and status filter.
#include "utils/history_entries.h"

#include <gtest/gtest.h>

namespace {

using record_store::Cell;
using record_store::HistoryEntry;

// Decodes the literal as UTF-8, so expected lines holding signs such as ∅ or the eye emoji compare
// character by character with the text under test.
QString u8(const char* text) { return QString::fromUtf8(text); }

// The base row the tests vary. The lens initialiser is positional: type, S, P, M, T, diameter, Zo.
// S comes before P, so "-0.25" is S and "0.50" is P. The left eye stays at its defaults.
HistoryEntry listed()
{
    HistoryEntry e;
    e.id = 4;
    e.wearer_reference = QString("Jean Dupont");
    e.status = QString("saved");
    e.od.lens = {QString("VYR Night"), QString("-0.25"), QString("0.50"), QString("1.25"), QString(""),
                 QString("11.00"), QString("6mm")};
    return e;
}

TEST(HistoryEntries, EyeLinesNeedPAndSAndShowTOnlyWhenSet)
{
    HistoryEntry row = listed();
    EXPECT_EQ(history::eye_line(row, "OD"),
              u8("\U0001F441  OD  •  VYR Night XOV  •  P: 0.50  M: 1.25   S: -0.25  ∅: 11.00  6mm"));

    struct TCase {
        Cell t;
        bool shown;
    };
    // T is judged by its text and not by its number: "0.00" is shown, while "0" and "0.0" hide the
    // field just as an empty or NULL cell does.
    const TCase t_cases[] = {{QString("0.00"), true}, {QString("0.75"), true}, {QString("0"), false},
                             {QString("0.0"), false}, {QString(""), false},    {std::nullopt, false}};
    for (const auto& c : t_cases) {
        row.od.lens.t = c.t;
        // The whole label with its leading spaces is searched for, so a T in the lens type cannot
        // match. The streamed cell text tells which case failed.
        EXPECT_EQ(history::eye_line(row, "OD").contains("  T: "), c.shown) << record_store::text(c.t).toStdString();
    }
    row.od.lens.t = QString("0.00");
    EXPECT_TRUE(history::eye_line(row, "OD").contains(u8("M: 1.25   T: 0.00  S: -0.25")));

    // OS uses its own values and code; P without S (or the reverse) gives no line.
    row.os.lens = {QString("VYR Night T"), QString(""), QString("0.75"), QString("1.00"), std::nullopt,
                   std::nullopt, std::nullopt};
    // P is 0.75 here but S is empty, so the line is dropped.
    EXPECT_TRUE(history::eye_line(row, "OS").isEmpty());
    row.os.lens.s = QString("1.00");
    row.os.lens.p = QString("0");
    // The reverse case: S is now 1.00 and P is "0", which counts as no value just like an empty
    // cell.
    EXPECT_TRUE(history::eye_line(row, "OS").isEmpty());
    row.os.lens.p = QString("0.75");
    EXPECT_TRUE(history::eye_line(row, "OS").startsWith(u8("\U0001F441  OS  •  VYR Night T XOB  •  P: 0.75")));
    EXPECT_TRUE(history::eye_line(row, "OS").endsWith(u8("∅:   ")));  // NULL values read as empty
}

TEST(HistoryEntries, ReportRecordFollowsM)
{
    HistoryEntry row = listed();
    // An empty P would suppress the eye line, but the report record is still built because it
    // depends on M.
    row.od.lens.p = QString("");
    QVariantMap map = history::pdf_eye_map(row, "OD");
    EXPECT_EQ(map.value("m").toString(), "1.25");
    EXPECT_EQ(map.value("sphere").toString(), "-0.25");
    EXPECT_EQ(map.value("zo").toString(), "6mm");
    row.od.lens.t = std::nullopt;
    // A NULL cell becomes a null variant in the map, not an empty string.
    EXPECT_TRUE(history::pdf_eye_map(row, "OD").value("t").isNull());
    row.od.lens.m = std::nullopt;
    // Without M the whole map is empty, although S and the other values are still set. The
    // untouched left eye has no M either.
    EXPECT_TRUE(history::pdf_eye_map(row, "OD").isEmpty());
    EXPECT_TRUE(history::pdf_eye_map(row, "OS").isEmpty());
}

TEST(HistoryEntries, SearchAndStatusFilters)
{
    struct Case {
        const char* reference;
        const char* status;
        const char* search;
        bool saved, sent, listed;
    } cases[] = {
        {"Jean Dupont", "saved", "", true, true, true},
        {"Jean Dupont", "saved", "dup", true, true, true},  // the page lowers the search
        {"Jean Dupont", "saved", "anne", true, true, false},
        {"Jean Dupont", "saved", "", false, true, false},
        {"Jean Dupont", "sent", "", false, true, true},
        {"Jean Dupont", "sent", "", true, false, false},
        {"Jean Dupont", "pending", "", false, false, true},  // no filter for other states
    };
    // The search is passed in lower case because is_listed expects it so: "dup" finds the
    // capitalised reference.
    for (const Case& c : cases) {
        HistoryEntry e = listed();
        e.wearer_reference = QString(c.reference);
        e.status = QString(c.status);
        EXPECT_EQ(history::is_listed(e, c.search, c.saved, c.sent), c.listed) << c.status << " " << c.search;
    }
    // An entry without a wearer matches only the empty search.
    HistoryEntry orphan = listed();
    // A NULL reference is not the same as a filter miss: the empty search still lists the entry,
    // any letter does not.
    orphan.wearer_reference.reset();
    EXPECT_TRUE(history::is_listed(orphan, "", true, true));
    EXPECT_FALSE(history::is_listed(orphan, "j", true, true));
}

TEST(HistoryEntries, OrderValuesDropZoAndMm)
{
    // The prefix, the unit and the blanks around them go, so "Zo 6mm" gives "6". If nothing is
    // left, as with "mm", the result is null and not "". A plain number passes unchanged.
    EXPECT_EQ(history::clean_order_value(QString("Zo 6mm")), "6");
    EXPECT_EQ(history::clean_order_value(QString(" 5mm ")), "5");
    EXPECT_TRUE(history::clean_order_value(QString("mm")).is_null());
    EXPECT_TRUE(history::clean_order_value(std::nullopt).is_null());
    EXPECT_EQ(history::clean_order_value(QString("0.50")), "0.50");
}

}  // namespace
