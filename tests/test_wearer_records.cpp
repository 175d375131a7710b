// The wearer browser's row logic on typed entries, without a dialog: empty
// values, item texts, the pair handed to the add-lens dialog, the details
// text and the pivots an entry's thumbnails are drawn from.
#include "test_support.h"
#include "utils/wearer_records.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <functional>

namespace {

using record_store::HistoryEntry;

// Expected texts hold emoji, "°" and accents, so the literals are decoded explicitly as UTF-8
// before they are compared with the text under test.
QString u8(const char* text) { return QString::fromUtf8(text); }

// Shared fixture with deliberately uneven eyes: the right lens has a type but S "0.00", the left
// has no type but a real S of "-1.00". The lens initialisers are positional, in the order type, S,
// P, M, T, Diameter, Zo. Both nullopt and "" occur, so a change here moves the expected texts in
// several tests.
HistoryEntry pair_entry()
{
    HistoryEntry e;
    e.id = 12;
    e.date = QString("2024-01-02 10:00:00");
    e.od.lens = {QString("VYR Night T"), QString("0.00"), QString("43.00"), QString("1.25"), std::nullopt,
                 QString(""), QString("5mm")};
    e.os.lens = {std::nullopt, QString("-1.00"), QString("44.00"), QString("0.75"), QString(""), QString("10.60"),
                 QString("6mm")};
    // Positional as well: sphere, cylinder, axis, corneal diameter, K flat, K steep, flat axis,
    // flat eccentricity, with the ninth value left null. The left eye gets nothing but a flat
    // eccentricity.
    e.od.inputs = {QString("-2.00"), QString("-0.50"), QString("90"),  QString("11.80"), QString("42.75"),
                   QString("43.50"), QString("180"),   QString("0.55"), std::nullopt};
    e.os.inputs.exc_flat = QString("0.50");
    return e;
}

// The rule works on the text and not on the number. Spaces are ignored and a comma counts as a
// point, so " 0 . 0 " and "0,00" are empty, while "0.000" is not, although it is numerically zero.
TEST(WearerRecords, EmptyValueRuleTreatsNullAsSet)
{
    struct Case {
        QVariant value;
        bool empty;
    } cases[] = {{"", true},      {"0", true},      {"0.0", true},  {"0,00", true},  {" 0 . 0 ", true},
                 {"0.000", false}, {"-0.25", false}, {QVariant(), false}, {0.0, true}, {"abc", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(modal_porteur::is_empty_value(c.value), c.empty) << c.value.toString().toStdString();
        // A stored cell reads the same as its text; NULL is not empty.
        const record_store::Cell cell =
            c.value.isNull() ? std::nullopt : record_store::Cell(modal_porteur::cell_text(c.value));
        // A null variant has to become nullopt above. Passed through cell_text it would turn into
        // "", which the rule counts as empty, and the expected false would not hold.
        EXPECT_EQ(modal_porteur::is_empty_value(cell), c.empty) << c.value.toString().toStdString();
    }
    // A double keeps one decimal in its text. That is why the 0.0 case reaches the cell overload
    // as "0.0" and is found empty there too.
    EXPECT_EQ(modal_porteur::cell_text(43.0), "43.0");
    EXPECT_EQ(modal_porteur::cell_text(QVariant()), "");
}

TEST(WearerRecords, ItemTextsAndEmptyEyes)
{
    const HistoryEntry e = pair_entry();
    EXPECT_TRUE(modal_porteur::is_empty_eye(e, true));  // S 0.00
    EXPECT_FALSE(modal_porteur::is_empty_eye(e, false));
    // The left eye has no stored type, so its line ends right after "OS: " and no default type is
    // filled in here, unlike in the pair for the add-lens dialog.
    EXPECT_EQ(modal_porteur::lens_item_text(e), u8("📅 2024-01-02 10:00:00 \n OD: VYR Night T  \n OS: "));
    // The id is appended even when the name already ends in something that looks like one; the
    // name itself is not altered.
    EXPECT_EQ(modal_porteur::wearer_item_text(7, "Zoë [ID:3]"), u8("👤 Zoë [ID:3] [ID:7]"));
}

TEST(WearerRecords, PreviousPairKeepsStoredTextsAndDefaultsTheType)
{
    const json_file::Json previous = modal_porteur::build_previous_lens_data(pair_entry());
    // Comparing the dumped string fixes the key order as well as the values. The null T and the
    // empty Diameter both come out as "".
    EXPECT_EQ(json_file::dump(previous["OD"], -1, false),
              R"({"type":"VYR Night T","S":"0.00","P":"43.00","M":"1.25","T":"","Diameter":"","Zo":"5mm"})");
    EXPECT_EQ(previous["OS"]["type"], "VYR Night");
    EXPECT_EQ(previous["OS"]["S"], "-1.00");
}

TEST(WearerRecords, DetailsTextShowsEyesWithLensesAndTheInputs)
{
    const QString text = modal_porteur::lens_details_text(pair_entry(), {});
    EXPECT_TRUE(text.startsWith(u8("📅 2024-01-02 10:00:00\n\n")));
    EXPECT_FALSE(text.contains("OD: VYR Night T P:"));  // S 0.00: no lens line
    EXPECT_TRUE(text.contains(u8("OS:  S:-1.00 P:44.00 M:0.75 T: ∅:10.60 6mm\n")));
    // The right eye has no lens line, yet its inputs are still listed: sphere (cylinder) axis / K
    // flat x K steep @ flat axis. The left eye has no refraction or K values, so it appears only
    // in the eccentricity line.
    EXPECT_TRUE(text.endsWith(u8("📏 Used parameters\n\nOD: -2.00 (-0.50) 90° / 42.75 x 43.50 @ 180\n\n"
                                 "Excentricity OD: 0.55  |  Excentricity OS: 0.50\nCorneal diameter: 11.80")))
        << text.toStdString();
}

TEST(WearerRecords, UsedParametersShowOnlyWhatWasRecorded)
{
    // The add-lens dialog records no measurement at all.
    HistoryEntry bare = pair_entry();
    bare.od.inputs = {};
    bare.os.inputs = {};
    const QString lens_lines = u8("📅 2024-01-02 10:00:00\n\nOS:  S:-1.00 P:44.00 M:0.75 T: ∅:10.60 6mm\n");
    // With no inputs at all, the rule and the "Used parameters" heading disappear too, and the
    // text stops after the lens lines.
    EXPECT_EQ(modal_porteur::lens_details_text(bare, {}), lens_lines);

    const QString head = lens_lines + "\n" + QString(50, QChar(0x2500)) + u8("\n📏 Used parameters\n\n");
    // One eye's refraction and keratometry as recorded ("" for nothing).
    struct Refraction {
        const char* what;
        bool right;
        const char *sphere, *cylinder, *axis, *k_flat, *k_steep, *axis_flat;
        const char* text;  // after the heading
    } refractions[] = {
        {"keratometry only", false, "", "", "", "42.50", "43.00", "175", "OS: 42.50 x 43.00 @ 175"},
        {"a sphere alone", true, "-1.75", "", "", "", "", "", "OD: -1.75"},
        {"no axis", true, "-1.75", "-0.50", " ", "", "", "", "OD: -1.75 (-0.50)"},
        {"no sphere", true, "", "-0.50", "90", "", "", "", "OD: (-0.50) 90°"},
        {"keratometry without its axis", false, "", "", "", "42.50", "43.00", "", "OS: 42.50 x 43.00"},
    };
    // "" in the table becomes a null cell, while " " stays a recorded blank. The "no axis" row
    // relies on this to show that a blank axis prints no degree sign.
    auto cell = [](const char* value) -> record_store::Cell {
        if (!*value) return std::nullopt;
        return QString::fromUtf8(value);
    };
    for (const Refraction& c : refractions) {
        HistoryEntry entry = bare;
        record_store::InputEcho& in = c.right ? entry.od.inputs : entry.os.inputs;
        in.sphere = cell(c.sphere);
        in.cylinder = cell(c.cylinder);
        in.axis = cell(c.axis);
        in.k_flat = cell(c.k_flat);
        in.k_steep = cell(c.k_steep);
        in.axis_flat = cell(c.axis_flat);
        EXPECT_EQ(modal_porteur::lens_details_text(entry, {}), head + u8(c.text)) << c.what;
    }

    struct Case {
        const char* what;
        std::function<void(HistoryEntry&)> record;
        QString text;  // after the heading
    } cases[] = {
        {"one eccentricity", [](HistoryEntry& e) { e.os.inputs.exc_flat = QString("0.50"); }, "Excentricity OS: 0.50"},
        {"a blank is not a value",
         [](HistoryEntry& e) {
             e.od.inputs.corneal_diameter = QString("11.80");
             e.od.inputs.exc_flat = QString(" ");
         },
         "Corneal diameter: 11.80"},
    };
    for (const Case& c : cases) {
        HistoryEntry entry = bare;
        c.record(entry);
        EXPECT_EQ(modal_porteur::lens_details_text(entry, {}), head + c.text) << c.what;
    }
}

TEST(WearerRecords, StoredPivotsWinOverTheNearestOnes)
{
    const QString folder = QDir::current().absoluteFilePath("data/pivots");
    // The folder is emptied first because the search goes by the files present; a leftover from an
    // earlier run could be picked as the nearest.
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    auto touch = [&](const QString& name) {
        QFile f(QDir(folder).filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{}");
        return f.fileName();
    };
    // Measured from the entry's 10:00:00, this file is 30 seconds away and within the two minutes;
    // the OS file at 10:10:00 is 600 seconds away and outside.
    const QString near_od = touch("3_Ann_OD_20240102_100030_TMS.json");
    const QString far_os = touch("3_Ann_OS_20240102_101000_TMS.json");
    const QString stored = touch("elsewhere_OS.json");

    HistoryEntry e = pair_entry();
    const modal_porteur::PivotOwner owner{3, "Ann", {}};
    // Nothing stored: the owner's files within two minutes of the date.
    modal_porteur::NearestPivots found = modal_porteur::entry_pivots(e, owner);
    EXPECT_EQ(found.od, near_od);
    EXPECT_EQ(found.os, "");
    // A stored path that exists is taken as it is, and no search is made.
    e.os.pivot_path = stored;
    found = modal_porteur::entry_pivots(e, owner);
    // The right eye stays empty although near_od would match: one existing stored path stops the
    // search for both eyes.
    EXPECT_EQ(found.od, "");
    EXPECT_EQ(found.os, stored);
    // A stored path whose file is gone counts as none.
    e.os.pivot_path = QDir(folder).filePath("gone.json");
    EXPECT_EQ(modal_porteur::entry_pivots(e, owner).od, near_od);
    Q_UNUSED(far_os);
    QDir(folder).removeRecursively();
}

}  // namespace
