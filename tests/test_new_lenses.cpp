// The add-lens dialog on the offscreen platform: what it shows, its steppers
// and image slots, and what Save and Send Order leave in the database, the
// images folder and on the (loopback) ordering service.
#include "ui/new_lenses.h"

#include "ui/main_window/calculator.h"
#include "test_http_server.h"
#include "test_support.h"
#include "ui/modal_porteur.h"
#include "utils/database.h"
#include "utils/json_file.h"
#include "utils/pivot_manager.h"
#include "utils/secure_api_client.h"
#include "utils/secure_config.h"
#include "utils/sqlite_db.h"
#include "utils/translations.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>

namespace {

using json_file::Json;
using test_support::FileDialogAnswerer;
using test_support::MessageRecorder;
using test_support::ScriptedReply;
using test_support::TestHttpServer;

// Kept as a call with a parenthesis: u8 written directly against the quote would be the language's
// UTF-8 literal prefix instead. The conversion lets literals with accents, emoji or Chinese be
// compared with widget texts.
QString u8(const char* text) { return QString::fromUtf8(text); }

// Writes a plain-coloured picture into the shared test folder and returns its path. A name used
// before is overwritten, and a failed write marks the test as failed but still returns the path.
// The size matters only where a test checks scaling or aspect ratio.
QString make_png(const QString& name, int width = 40, int height = 30)
{
    const QString path = QDir(test_support::test_workdir()).filePath(name);
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    // The format comes from the content, not the (possibly upper-case) suffix.
    EXPECT_TRUE(image.save(path, "PNG"));
    return path;
}

// Runs action; the first modal dialog that opens meanwhile is recorded and closed.
struct ModalSeen {
    bool opened = false;
    QString title;
    // Stays at QSize's invalid default, which isEmpty() reports as true, when the dialog has no
    // label named preview_image.
    QSize pixmap_size;
};
// Works because a modal exec() runs its own event loop inside action(), and the timer set up here
// fires in that loop. When action() returns without opening a dialog, no tick is handled and
// opened stays false.
ModalSeen close_next_modal(const std::function<void()>& action)
{
    ModalSeen seen;
    QTimer timer;
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        // The active modal widget is null or something other than a QDialog on ticks before the
        // dialog is up; such a tick does nothing and the next one looks again.
        if (!dialog) return;
        seen.opened = true;
        seen.title = dialog->windowTitle();
        if (auto* label = dialog->findChild<QLabel*>("preview_image"))
            seen.pixmap_size = label->pixmap(Qt::ReturnByValue).size();
        // Ends the nested event loop so that action() can return; without it the test would hang
        // on the open dialog. Title and picture size are read first, while the dialog still
        // exists.
        dialog->reject();
    });
    timer.start();
    action();
    timer.stop();
    return seen;
}

// Finds a stepper through its position: the field's container holds the minus button first and the
// plus button second. Only direct children are searched, so the order in which the dialog creates
// the two buttons is part of what these tests rely on.
QPushButton* step_button(QLineEdit* field, bool plus)
{
    const auto buttons = field->parentWidget()->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly);
    return buttons.at(plus ? 1 : 0);
}

// Gives a test an empty schema and no copied images. The old file goes first so that init_db()
// builds a new database, and the images folder beside it is cleared because tests count its files
// and entry ids start over with the new database.
void reset_db()
{
    QFile::remove(database::DB_PATH());
    database::init_db();
    QDir(QFileInfo(database::DB_PATH()).dir().filePath("images")).removeRecursively();
}

// Each call makes its own Connection, and an unnamed one lives only until the end of the full
// expression using it. Tests that need several statements on one connection, for instance an
// insert followed by last_insert_rowid(), keep it in a variable.
sqlite_db::Connection db() { return sqlite_db::Connection(database::DB_PATH()); }

// Shared starting point of the dialog tests: an empty database and the language set to "fr", under
// which the dialog's source texts appear untranslated.
class AddLens : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The language is a saved setting that outlives a test, and several tests switch it to
        // "en" or "zh", so it is put back before each one rather than after.
        translations::save_language("fr");
        reset_db();
    }
};

// ------------------------------------------------------------------ display

TEST_F(AddLens, WithoutAPairNothingIsCurrentAndTheNewColumnSaysItStartsFromExamples)
{
    // With no third argument the dialog has no earlier pair, which is what makes it fill the new
    // column from example_lens_data() and leave the current column blank.
    AddLensDialog dialog(nullptr, "Jane Roe");
    EXPECT_FALSE(dialog.previous_lens_data.has_value());
    EXPECT_EQ(dialog.windowTitle(), u8("✨ Lens Optimization"));
    EXPECT_GE(dialog.width(), 1400);
    EXPECT_GE(dialog.height(), 650);

    // The current column shows nothing: no made-up values, no type.
    const Json example = AddLensDialog::example_lens_data();
    // Both eyes go through the same checks: shown is the read-only current column, edits the new
    // column, each looked up by parameter key.
    for (const auto& [eye, shown, edits] : {std::tuple{"OD", &dialog.readonly_OD, &dialog.edit_OD},
                                            std::tuple{"OS", &dialog.readonly_OS, &dialog.edit_OS}}) {
        for (const QString& key : AddLensDialog::parameter_keys()) {
            const QString expected = QString::fromStdString(example[eye][key.toStdString()].get<std::string>());
            EXPECT_EQ(shown->value(key)->text(), "") << eye << " " << key.toStdString();
            EXPECT_EQ(edits->value(key)->text(), expected) << eye << " " << key.toStdString();
            EXPECT_TRUE(shown->value(key)->isReadOnly());
        }
    }
    for (QComboBox* combo : {dialog.combo_od_used, dialog.combo_os_used}) {
        EXPECT_EQ(combo->currentText(), "");
        EXPECT_FALSE(combo->isEnabled());
    }
    for (QComboBox* combo : {dialog.combo_od_new, dialog.combo_os_new}) EXPECT_EQ(combo->currentText(), "VYR Night");
    // isHidden() is used because this dialog is never shown: isVisible() would be false for each
    // widget here, while isHidden() tells whether the row itself was hidden.
    EXPECT_TRUE(dialog.od_T_param_widget->isHidden());
    EXPECT_TRUE(dialog.os_T_param_widget->isHidden());
    // The current column keeps its T row in place even when empty; only the new column's T row
    // comes and goes with the lens type.
    EXPECT_FALSE(dialog.readonly_OD["T"]->parentWidget()->isHidden());

    // ... and the new column says plainly that it holds starting values.
    ASSERT_NE(dialog.starting_values_notice, nullptr);
    EXPECT_FALSE(dialog.starting_values_notice->isHidden());
}

// Covers the three states of the notice in three languages: no pair on record, a newest pair used
// as the start, and a pair chosen in the list, where the notice pointer is null.
TEST_F(AddLens, TheNoticeSaysWhereTheValuesComeFrom)
{
    // Stands for a pair on record here. Its values equal the examples, so the tests below also
    // show that the dialog goes by how it was opened and not by comparing values.
    const Json pair = AddLensDialog::example_lens_data();
    const QString date = "2024-02-01 09:00:00";
    struct Case {
        const char* language;
        const char* none_on_record;  // words of each notice
        const char* newest;
    } cases[] = {
        // The dialog's source texts are English: the French setting shows them.
        {"fr", "No lens pair on record for this wearer", "No lens pair chosen in the list"},
        {"en", "No lens pair on record for this wearer: the optimized values below are example starting values",
         "No lens pair chosen in the list: the values below start from this wearer's newest pair on record"},
        {"zh", "该佩戴者没有已记录的镜片", "未在列表中选择镜片"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        // Must come before the dialogs are built, since they take their texts from the saved
        // language in the constructor.
        translations::save_language(c.language);
        const AddLensDialog none(nullptr, "Jane Roe");
        ASSERT_NE(none.starting_values_notice, nullptr);
        EXPECT_TRUE(none.starting_values_notice->text().contains(u8(c.none_on_record)))
            << none.starting_values_notice->text().toStdString();

        // Pairs on record, none chosen: the newest pair, named by its date.
        const AddLensDialog newest(nullptr, "Jane Roe", pair, date);
        ASSERT_NE(newest.starting_values_notice, nullptr);
        const QString said = newest.starting_values_notice->text();
        EXPECT_TRUE(said.contains(u8(c.newest))) << said.toStdString();
        EXPECT_TRUE(said.contains(date)) << said.toStdString();
        // The two notices exclude each other: a wearer with a pair on record must not be told that
        // there is none.
        EXPECT_FALSE(said.contains(u8(c.none_on_record))) << said.toStdString();
        EXPECT_TRUE(newest.untouched_starting_values().isEmpty());  // the wearer's own values

        // A chosen pair needs no word.
        EXPECT_EQ(AddLensDialog(nullptr, "Jane Roe", pair).starting_values_notice, nullptr);
    }
}

TEST_F(AddLens, PlacedFromTheScreenAndTheParent)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // Takes 85% of the available width, at most 1600 and at least 1400. The lower bound wins on a
    // small screen: with 800 available, 680 becomes 1400, and the dialog is wider than the screen.
    const int w = std::max(1400, std::min(int(area.width() * 0.85), 1600));
    const int h = std::max(650, std::min(int(area.height() * 0.8), 800));
    // Halves rounding down, as integer division in C++ rounds towards zero. For -601 plain
    // division gives -300, while this gives -301. Negative values occur when the dialog is larger
    // than the available area.
    const auto floor_half = [](int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); };

    AddLensDialog alone(nullptr, "<b>Jane</b>");
    EXPECT_EQ(alone.size(), QSize(w, h));
    EXPECT_EQ(alone.pos(), QPoint(floor_half(area.width() - w), floor_half(area.height() - h)));
    // The reference is shown as typed, never as markup.
    bool shown_plain = false;
    // Looks for the label by its exact text; if no label carries the reference unchanged,
    // shown_plain stays false and the check fails.
    for (QLabel* label : alone.findChildren<QLabel*>())
        if (label->text() == "<b>Jane</b>") shown_plain = label->textFormat() == Qt::PlainText;
    EXPECT_TRUE(shown_plain);

    // Centred on the parent, then kept on the screen.
    QWidget parent;
    // Placed far to the lower right so that centring on it would leave a usual screen, which
    // forces the correction checked next.
    parent.setGeometry(3000, 2000, 400, 300);
    AddLensDialog child(&parent, "Jane");
    // The dialog is pulled back until its right and bottom edges meet those of the screen. If it
    // is larger than the screen the difference is negative and the corner stays at 0, so the top
    // left part remains reachable.
    EXPECT_EQ(child.pos(), QPoint(std::max(0, area.width() - w), std::max(0, area.height() - h)));
}

TEST_F(AddLens, EmptyPreviousValuesShowFallbacksOnlyInTheCurrentColumn)
{
    // Right eye: empty M, unknown type. Left eye: no entry at all.
    const Json previous = Json::parse(R"({"OD": {"type": "Other lens", "S": "-2.00", "P": "0.75", "M": "",
                                              "T": "", "Diameter": "10.8", "Zo": "5"}})");
    AddLensDialog dialog(nullptr, "Jane Roe", previous);
    ASSERT_TRUE(dialog.previous_lens_data.has_value());

    // The fallback is for display only. The new column keeps the empty text, so a value that was
    // never recorded cannot slip into a new entry or order.
    EXPECT_EQ(dialog.readonly_OD["M"]->text(), "1.00");
    EXPECT_EQ(dialog.edit_OD["M"]->text(), "");
    EXPECT_EQ(dialog.readonly_OD["T"]->text(), "");  // not toric: no T, not even a fallback
    EXPECT_EQ(dialog.readonly_OD["S"]->text(), "-2.00");
    // The stored type "Other lens" is not one the selector offers, and both selectors then settle
    // on "VYR Night".
    EXPECT_EQ(dialog.combo_od_used->currentText(), "VYR Night");
    EXPECT_EQ(dialog.combo_od_new->currentText(), "VYR Night");

    // One fallback per key, in the order of parameter_keys(). They differ between the eyes: the
    // right eye's empty M showed 1.00 above, a value that does not occur in this list.
    const QStringList os_fallbacks{"43.00", "43.00", "0.25", "", "10.20", "6mm"};
    for (int i = 0; i < AddLensDialog::parameter_keys().size(); ++i) {
        const QString key = AddLensDialog::parameter_keys()[i];
        EXPECT_EQ(dialog.readonly_OS[key]->text(), os_fallbacks[i]) << key.toStdString();
        EXPECT_EQ(dialog.edit_OS[key]->text(), "") << key.toStdString();
    }
    EXPECT_EQ(dialog.combo_os_new->currentText(), "VYR Night");
}

TEST_F(AddLens, TheCurrentColumnShowsTOnlyForAToricPair)
{
    struct Case {
        const char* type;
        const char* t;
        QString shown;
    } cases[] = {
        {"VYR Night", "", ""},
        {"VYR Night", "9.00", ""},  // a T stored beside a non-toric type was never ordered
        {"VYR Night T", "1.25", "1.25"},
    };
    for (const Case& c : cases) {
        // Only the right eye is given; the checks below read nothing of the left one.
        Json previous = Json::object();
        previous["OD"] = {{"type", c.type}, {"S", "-1.00"}, {"P", "0.50"}, {"M", "1.00"},
                          {"T", c.t},       {"Diameter", "11.0"}, {"Zo", "6"}};
        AddLensDialog dialog(nullptr, "Jane Roe", previous);
        EXPECT_EQ(dialog.readonly_OD["T"]->text(), c.shown) << c.type << " T=" << c.t;
        // An empty T leaves its row in place, so the current column keeps the same rows for each
        // lens type.
        EXPECT_FALSE(dialog.readonly_OD["T"]->parentWidget()->isHidden());
        EXPECT_EQ(dialog.edit_OD["T"]->text(), c.t);  // the new column starts from what was stored
    }
}

TEST_F(AddLens, TextsFollowTheSavedLanguageAtConstruction)
{
    translations::save_language("en");
    // A text without a translation comes back unchanged instead of empty.
    EXPECT_EQ(new_lenses::translate_text("Unlikely source text 123"), "Unlikely source text 123");
    const QString zh = translations::translations_zh().value("Lens Optimization");
    // Guards the comparison below: with an empty translation it would only check the emoji prefix.
    ASSERT_FALSE(zh.isEmpty());
    translations::save_language("zh");
    EXPECT_EQ(AddLensDialog(nullptr, "X").windowTitle(), u8("✨ ") + zh);
    // Under "fr" the lookup returns the source text itself, here English.
    translations::save_language("fr");
    EXPECT_EQ(new_lenses::translate_text("Lens Optimization"), "Lens Optimization");
}

// ------------------------------------------------------------------ steppers

TEST_F(AddLens, StepButtonsAddTheKeyStepWithTwoDecimals)
{
    struct Case {
        const char* key;
        const char* before;
        bool plus;
        const char* after;
    };
    // The step is 0.25, or 0.20 for Diameter, and the result has two decimals. Text that is no
    // number counts as zero: "abc" plus gives 0.25, "x" minus gives -0.20, and "1,5" with a comma
    // also starts from zero. Surrounding spaces are ignored, so " 1.00 " minus gives 0.75.
    const Case cases[] = {
        {"P", "0.50", true, "0.75"},      {"S", "", false, "-0.25"},     {"Diameter", "11.0", true, "11.20"},
        {"P", "abc", true, "0.25"},       {"Diameter", "x", false, "-0.20"}, {"M", " 1.00 ", false, "0.75"},
        {"T", "-0.25", true, "0.00"},     {"S", "1,5", true, "0.25"},
    };
    // One dialog serves all cases, since each sets the field's text before clicking and so does
    // not depend on the result of the previous one.
    AddLensDialog dialog(nullptr, "Jane Roe");
    for (const Case& c : cases) {
        QLineEdit* field = dialog.edit_OS[c.key];
        field->setText(c.before);
        QTest::mouseClick(step_button(field, c.plus), Qt::LeftButton);
        EXPECT_EQ(field->text(), c.after) << c.key << " '" << c.before << "'";
    }
}

// Zo is not stepped by an amount. Trimmed text equal to "5" and empty text become "6"; the other
// inputs tried become "5". That includes "5mm", which with its unit is not taken for "5".
TEST_F(AddLens, ZoButtonsToggleBetweenFiveAndSix)
{
    const std::pair<const char*, const char*> cases[] = {
        {"6", "5"}, {"5", "6"}, {"6mm", "5"}, {"", "6"}, {"5mm", "5"}, {" 5 ", "6"}};
    AddLensDialog dialog(nullptr, "Jane Roe");
    QLineEdit* zo = dialog.edit_OD["Zo"];
    // Both buttons do the same thing, so the whole table is run once for minus and once for plus.
    for (bool plus : {false, true}) {
        for (const auto& [before, after] : cases) {
            zo->setText(before);
            QTest::mouseClick(step_button(zo, plus), Qt::LeftButton);
            EXPECT_EQ(zo->text(), after) << "'" << before << "' plus=" << plus;
        }
    }
}

TEST_F(AddLens, ToricTypeShowsTheNewTRowAndHidingKeepsItsText)
{
    Json previous = AddLensDialog::example_lens_data();
    // Only the right lens is made toric, so the two eyes show that each T row follows its own
    // selector.
    previous["OD"]["type"] = "VYR Night T";
    AddLensDialog dialog(nullptr, "Jane Roe", previous);
    EXPECT_FALSE(dialog.od_T_param_widget->isHidden());
    EXPECT_TRUE(dialog.os_T_param_widget->isHidden());

    dialog.combo_od_new->setCurrentText("VYR Night");
    EXPECT_TRUE(dialog.od_T_param_widget->isHidden());
    // Hiding the row does not clear it, so switching the type back brings the value back. Saving
    // and sending therefore have to look at the lens type and not at this field.
    EXPECT_EQ(dialog.edit_OD["T"]->text(), "9.00");
    EXPECT_FALSE(dialog.readonly_OD["T"]->parentWidget()->isHidden());

    dialog.combo_os_new->setCurrentText("VYR Night T");
    EXPECT_FALSE(dialog.os_T_param_widget->isHidden());
}

// ------------------------------------------------------------------ starting values

TEST_F(AddLens, UntouchedStartingValuesAreConfirmedOnceBeforeTheyAreStored)
{
    AddLensDialog dialog(nullptr, "Jane Roe");
    // No T is listed for either eye, because both lenses start as non-toric and their hidden T
    // values would not be stored.
    EXPECT_EQ(dialog.untouched_starting_values(),
              (QStringList{"OD S", "OD P", "OD M", "OD Diameter", "OD Zo", "OS S", "OS P", "OS M", "OS Diameter",
                           "OS Zo"}));
    // A value typed counts as entered, a T counts once the lens is toric.
    dialog.edit_OD["S"]->setText("-2.00");
    // Making the left lens toric adds "OS T" to the list, although its text was not touched,
    // because that starting value would now be stored.
    dialog.combo_os_new->setCurrentText("VYR Night T");
    EXPECT_EQ(dialog.untouched_starting_values(), (QStringList{"OD P", "OD M", "OD Diameter", "OD Zo", "OS S", "OS P",
                                                               "OS M", "OS T", "OS Diameter", "OS Zo"}));

    MessageRecorder boxes;
    boxes.answer_next(QMessageBox::No);
    dialog.save_lens();
    ASSERT_EQ(boxes.messages().size(), 1u);
    const auto& question = boxes.last();
    EXPECT_EQ(question.kind, dialog_seam::MessageKind::Question);
    EXPECT_EQ(question.title, "Example starting values");
    // No is the default button, so confirming the box without reading it does not store example
    // values.
    EXPECT_EQ(question.default_button, QMessageBox::No);
    EXPECT_TRUE(question.text.contains("OD P, OD M")) << question.text.toStdString();
    // Refusing stops the save before anything is written and leaves the dialog open for
    // corrections.
    EXPECT_TRUE(db().query("SELECT * FROM historique").empty());
    EXPECT_NE(dialog.result(), QDialog::Accepted);

    // The earlier No is not remembered, so the second save asks again. After Yes the save runs
    // through without a further box, which makes two messages in total.
    boxes.answer_next(QMessageBox::Yes);
    dialog.save_lens();
    EXPECT_EQ(boxes.messages().size(), 2u);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(db().query("SELECT * FROM historique").size(), 1u);

    // Nothing to confirm once every value was entered, nor for a pair on record.
    AddLensDialog entered(nullptr, "Jane Roe");
    // values() of both eyes are joined into one list, so the hidden T fields are filled as well.
    for (QLineEdit* field : entered.edit_OD.values() + entered.edit_OS.values()) field->setText("1.75");
    EXPECT_TRUE(entered.untouched_starting_values().isEmpty());
    // These values are the very examples, yet nothing needs confirming, because they were passed
    // in as the wearer's pair.
    AddLensDialog on_record(nullptr, "Jane Roe", AddLensDialog::example_lens_data());
    EXPECT_TRUE(on_record.untouched_starting_values().isEmpty());
    MessageRecorder none;
    entered.save_lens();
    on_record.save_lens();
    EXPECT_TRUE(none.empty());
    // One entry from the confirmed dialog and one from each of the two saved without a question.
    EXPECT_EQ(db().query("SELECT * FROM historique").size(), 3u);
}

// ------------------------------------------------------------------ legibility

// Room for text in a line edit: its contents as the style lays them out,
// less the edit's own 2 px either side.
int text_room(QLineEdit* field)
{
    // Rebuilt by hand because QLineEdit's own initStyleOption() is protected. The fields set here
    // must match what the edit passes to its style, or the measured width would differ from the
    // one used for drawing.
    QStyleOptionFrame option;
    option.initFrom(field);
    option.rect = field->rect();
    option.lineWidth =
        field->hasFrame() ? field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, field) : 0;
    option.midLineWidth = 0;
    option.state |= QStyle::State_Sunken;
    if (field->isReadOnly()) option.state |= QStyle::State_ReadOnly;
    option.features = QStyleOptionFrame::None;
    // The style, including a style sheet, decides how much of the rectangle is left after frame
    // and padding. With 60 px of contents and no text margins, the function returns 56.
    const QRect contents = field->style()->subElementRect(QStyle::SE_LineEditContents, &option, field);
    const QMargins margins = field->textMargins();
    return contents.width() - margins.left() - margins.right() - 4;
}

TEST_F(AddLens, EveryValueAndLabelFitsAtTheDefaultSizeInsideTheMainWindow)
{
    // Uses long values with a sign and two digits before the point, so that a field wide enough
    // for them also holds the shorter ones.
    const Json pair = Json::parse(R"({"type": "VYR Night T", "S": "-10.25", "P": "10.75", "M": "1.25",
                                      "T": "2.50", "Diameter": "10.80", "Zo": "6mm"})");
    const Json previous = {{"OD", pair}, {"OS", pair}};
    for (const char* language : {"en", "zh"}) {
        SCOPED_TRACE(language);
        translations::save_language(language);
        VYRNCalculator window;  // its style sheet reaches the dialog, as in use
        AddLensDialog dialog(&window, "Jane Roe", previous);
        // Fields and labels get their final sizes only once the dialog is shown and the pending
        // layout events have run; measuring earlier would compare against provisional widths.
        dialog.show();
        QApplication::processEvents();
        for (const auto* fields : {&dialog.readonly_OD, &dialog.readonly_OS, &dialog.edit_OD, &dialog.edit_OS}) {
            for (QLineEdit* field : fields->values()) {
                QStringList texts{field->text()};
                // An editable field must also have room for what a user may type later, so two
                // long values are measured besides the text it holds now.
                if (!field->isReadOnly()) texts << "11.00" << "-10.25";
                for (const QString& text : texts)
                    EXPECT_LE(field->fontMetrics().horizontalAdvance(text), text_room(field)) << text.toStdString();
            }
        }
        for (QLabel* label : dialog.findChildren<QLabel*>()) {
            // A hidden label is not on the screen and an empty one has nothing to cut off. A label
            // with word wrap may break its text, so the width of the unbroken line says nothing
            // about it.
            if (!label->isVisible() || label->wordWrap() || label->text().isEmpty()) continue;
            // Text with line breaks is drawn as several lines, so each is measured alone; measured
            // as one string it would seem too wide.
            for (const QString& line : label->text().split('\n'))
                EXPECT_LE(label->fontMetrics().horizontalAdvance(line), label->contentsRect().width())
                    << line.toStdString();
        }
    }
}

TEST_F(AddLens, HeaderTitleAndNameShowWhiteOnTheBand)
{
    // The dialog needs the main window as its parent here, since the window's style sheet also
    // applies to its children and could change the header's colours.
    VYRNCalculator window;
    AddLensDialog dialog(&window, "Jane Roe");
    dialog.show();
    QApplication::processEvents();
    auto* band = dialog.findChild<QFrame*>("header_band");
    ASSERT_NE(band, nullptr);
    // Renders the band into an image, so the test checks the pixels drawn and not the colours
    // asked for in a style sheet.
    const QImage image = band->grab().toImage();
    for (const char* name : {"header_title", "header_name"}) {
        auto* label = dialog.findChild<QLabel*>(name);
        ASSERT_NE(label, nullptr) << name;
        // geometry() is relative to the label's parent, so it can index the band's picture only
        // while the labels sit directly in the band.
        const QRect area = label->geometry();
        // A pixel just inside the label's corner must have the band's colour, which shows that the
        // label paints no background of its own over it.
        EXPECT_EQ(QColor(image.pixel(area.topLeft() + QPoint(1, 1))), QColor("#667eea")) << name;
        int white = 0;
        for (int x = area.left(); x <= area.right(); ++x)
            for (int y = area.top(); y <= area.bottom(); ++y)
                if (QColor(image.pixel(x, y)) == Qt::white) ++white;
        // Only pure white pixels are counted. Smoothed letter edges are blends and do not count,
        // so a small threshold is enough to tell drawn text from none.
        EXPECT_GT(white, 10) << name;
    }
}

// ------------------------------------------------------------------ image slots

QAction* only_action(QMenu* menu)
{
    const auto actions = menu->actions();
    EXPECT_EQ(actions.size(), 1);
    // value(0) gives a null pointer for an empty menu, where indexing would be out of range. The
    // size check above has reported the failure by then.
    return actions.value(0);
}

TEST_F(AddLens, FluoImportFillsTheSlotAndAPressPreviewsIt)
{
    AddLensDialog dialog(nullptr, "Jane Roe");
    dialog.show();
    ImageSlotLabel* slot = dialog.od_image_label2;
    // Twice as wide as high, so that the preview check below can recognise a distorted picture.
    const QString photo = make_png("fluo.png", 400, 200);

    FileDialogAnswerer files;
    MessageRecorder boxes;
    QMenu* menu = dialog.slot_menu(slot, "fluo");
    ASSERT_EQ(only_action(menu)->text(), "Import fluo");

    // An empty answer stands for a cancelled file dialog. It still counts as a request, which is
    // why two are expected after the next import.
    files.answer_next({});  // cancelled: nothing changes
    only_action(menu)->trigger();
    EXPECT_FALSE(slot->image_path.has_value());

    files.answer_next({photo});
    only_action(menu)->trigger();
    ASSERT_EQ(files.requests().size(), 2u);
    EXPECT_EQ(files.requests()[1].caption, u8("Sélectionner une image fluo"));
    EXPECT_EQ(files.requests()[1].filter, "Images (*.png *.jpg *.jpeg *.bmp *.tiff)");
    EXPECT_EQ(files.requests()[1].directory, QString());  // the seam's start: the last folder, else the home
    EXPECT_EQ(slot->image_path, photo);
    EXPECT_EQ(slot->image_type, QString("fluo"));
    ASSERT_FALSE(slot->pixmap(Qt::ReturnByValue).isNull());
    // The slot shows a picture scaled to fit, while image_path keeps pointing to the full-size
    // file that the preview opens.
    EXPECT_LE(slot->pixmap(Qt::ReturnByValue).width(), slot->width());

    const ModalSeen preview = close_next_modal([&] { QTest::mousePress(slot, Qt::LeftButton); });
    EXPECT_TRUE(preview.opened);
    EXPECT_EQ(preview.title, "Image preview");
    EXPECT_FALSE(preview.pixmap_size.isEmpty());
    EXPECT_EQ(preview.pixmap_size.width(), 2 * preview.pixmap_size.height());  // aspect kept
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // One side must reach 80% of the screen and neither may exceed it. On a screen of 800 by 800
    // the 2:1 picture becomes 640 by 320: the width reaches the limit and the height stays below
    // it.
    EXPECT_TRUE(preview.pixmap_size.width() == int(screen.width() * 0.8) ||
                preview.pixmap_size.height() == int(screen.height() * 0.8));
    EXPECT_LE(preview.pixmap_size.width(), int(screen.width() * 0.8));
    EXPECT_LE(preview.pixmap_size.height(), int(screen.height() * 0.8));

    // A file that is not an image leaves the slot as it was, without a box.
    const QString bogus = QDir(test_support::test_workdir()).filePath("not_an_image.png");
    QFile f(bogus);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("plain text");
    f.close();
    files.answer_next({bogus});
    only_action(menu)->trigger();
    EXPECT_EQ(slot->image_path, photo);

    // Once the file is gone a press does nothing.
    ASSERT_TRUE(QFile::remove(photo));
    // The slot still holds its small picture, but the preview depends on the file at image_path,
    // so after the file is removed no dialog may open.
    EXPECT_FALSE(close_next_modal([&] { QTest::mousePress(slot, Qt::LeftButton); }).opened);
    // A right press on a slot that was never filled must not open a preview either.
    EXPECT_FALSE(close_next_modal([&] { QTest::mousePress(dialog.os_image_label1, Qt::RightButton); }).opened);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(AddLens, RightClickOpensTheSlotKindsMenu)
{
    AddLensDialog dialog(nullptr, "Jane Roe");
    dialog.show();
    // The first slot of each eye takes a topography and the second a fluo image; the emoji belongs
    // to the topography entry only.
    const std::pair<ImageSlotLabel*, QString> cases[] = {{dialog.od_image_label1, u8("📥 Import topo")},
                                                         {dialog.od_image_label2, "Import fluo"},
                                                         {dialog.os_image_label1, u8("📥 Import topo")},
                                                         {dialog.os_image_label2, "Import fluo"}};
    for (const auto& [slot, entry] : cases) {
        QStringList seen;
        QTimer timer;
        timer.setInterval(20);
        // The menu runs its own event loop while open, so its entries are read from a timer.
        // Closing it there ends that loop and lets the emit below return.
        QObject::connect(&timer, &QTimer::timeout, [&] {
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                for (QAction* action : menu->actions()) seen << action->text();
                menu->close();
            }
        });
        timer.start();
        // The signal is emitted directly, so the test does not depend on how a platform turns a
        // right press into a request for a context menu.
        emit slot->customContextMenuRequested(QPoint(10, 10));
        EXPECT_EQ(seen, QStringList{entry});
    }
}

TEST_F(AddLens, TopoImportWarnsWithoutDifferentialSystemAndUsesItsHooksOnceInstalled)
{
    {
        // No installer is set in this block, so the hooks are empty and the menu entry has nothing
        // to call; the user gets a warning box instead.
        AddLensDialog dialog(nullptr, "Jane Roe");
        MessageRecorder boxes;
        QMenu* menu = dialog.slot_menu(dialog.os_image_label1, "topo");
        ASSERT_EQ(only_action(menu)->text(), u8("📥 Import topo"));
        only_action(menu)->trigger();
        ASSERT_EQ(boxes.messages().size(), 1u);
        EXPECT_EQ(boxes.last().kind, dialog_seam::MessageKind::Warning);
        EXPECT_EQ(boxes.last().title, "Erreur");
        EXPECT_EQ(boxes.last().text, u8("Le système de topographie différentielle n'est pas disponible"));
    }

    std::vector<std::pair<QString, ImageSlotLabel*>> calls;
    int installs = 0;
    // The installer belongs to the class and not to one dialog, and setting it hands back the
    // previous one. The lambda refers to local variables of this test, so it must be replaced
    // before the test ends.
    auto previous = AddLensDialog::set_differential_installer([&](AddLensDialog& d) {
        ++installs;
        d.differential().show_differential_import_dialog = [&](ImageSlotLabel* s) { calls.push_back({"dialog", s}); };
    });
    {
        AddLensDialog dialog(nullptr, "Jane Roe");
        // The installer runs during construction, once for this dialog, so the hook is in place
        // before the menu is used.
        EXPECT_EQ(installs, 1);
        MessageRecorder boxes;
        only_action(dialog.slot_menu(dialog.os_image_label1, "topo"))->trigger();
        // This second hook is set after construction, which shows that the dialog looks hooks up
        // when they are needed and takes no fixed copy at the start.
        dialog.differential().show_differential_topo = [&](ImageSlotLabel* s) { calls.push_back({"entry", s}); };
        dialog.show_differential_topo(dialog.od_image_label1);
        EXPECT_TRUE(boxes.empty());
        ASSERT_EQ(calls.size(), 2u);
        // The menu entry reaches the import hook and show_differential_topo() the other one, each
        // with the slot it was called for.
        EXPECT_EQ(calls[0], std::make_pair(QString("dialog"), dialog.os_image_label1));
        EXPECT_EQ(calls[1], std::make_pair(QString("entry"), dialog.od_image_label1));
        EXPECT_EQ(dialog.slot_eye(dialog.od_image_label2), "OD");
        EXPECT_EQ(dialog.slot_eye(dialog.os_image_label1), "OS");
    }
    // Without this, dialogs built by later tests would call the lambda above and write to
    // variables that no longer exist.
    AddLensDialog::set_differential_installer(previous);
}

TEST_F(AddLens, StatisticsSummaryAndPopup)
{
    // Missing statistics count as zero, so an empty object still gives complete lines for
    // curvature and elevation.
    const QString empty = new_lenses::statistics_summary_html(Json::object());
    EXPECT_EQ(empty.count(u8("0.000 ± 0.000")), 2);
    EXPECT_TRUE(empty.contains(u8("<b>Points analysés :</b> 0")));  // the source texts under "fr"

    // elevation_change_std is left out on purpose and appears as 0.000 in the line for elevation.
    const Json stats = {{"curvature_change_mean", -1.23456}, {"curvature_change_std", 0.5},
                        {"elevation_change_mean", 0.0125}, {"total_points", 812}};
    const QString summary = new_lenses::statistics_summary_html(stats);
    EXPECT_TRUE(summary.contains(u8("<b>Courbure :</b> -1.235 ± 0.500 D")));
    EXPECT_TRUE(summary.contains(u8("<b>Élévation :</b> 0.013 ± 0.000 mm")));  // 0.0125 is stored just above
    EXPECT_TRUE(summary.contains(u8("<b>Points analysés :</b> 812")));
    translations::save_language("en");
    EXPECT_EQ(new_lenses::statistics_summary_html(stats),
              u8("<h3 style='color: #2c3e50;'>📈 Summary of Changes</h3><p><b>Curvature:</b> -1.235 ± 0.500 D<br>"
                 "<b>Elevation:</b> 0.013 ± 0.000 mm<br><b>Points analysed:</b> 812</p>"));
    translations::save_language("zh");
    EXPECT_TRUE(new_lenses::statistics_summary_html(stats).contains(u8("<b>曲率：</b> -1.235")));
    // The popup title checked below is the source text, so the language has to be back at "fr"
    // before the dialog is built.
    translations::save_language("fr");

    AddLensDialog dialog(nullptr, "Jane Roe");
    const QString figure = make_png("stats.png");
    ModalSeen popup = close_next_modal([&] { dialog._show_statistics_popup(figure, stats, "Jane Roe", "OS"); });
    EXPECT_TRUE(popup.opened);
    EXPECT_EQ(popup.title, u8("📊 Analysis Statistics - Jane Roe (OS)"));

    // A statistic that is not a number: logged, nothing shown.
    popup = close_next_modal([&] {
        dialog._show_statistics_popup(figure, Json{{"curvature_change_mean", "high"}}, "Jane Roe", "OS");
    });
    EXPECT_FALSE(popup.opened);
}

// ------------------------------------------------------------------ Save

sqlite_db::Row only_entry()
{
    // Reads the one history entry a test expects and returns a copy of its row. With no entry it
    // returns an empty Row, so the caller's comparisons fail instead of front() being called on an
    // empty list.
    auto c = db();
    const auto rows = c.query("SELECT * FROM historique");
    EXPECT_EQ(rows.size(), 1u);
    return rows.empty() ? sqlite_db::Row() : rows.front();
}

// Lists the stored images of an entry as pairs of file name and type. Ordering by rowid keeps the
// order of insertion, so comparing whole lists also checks the order in which the dialog writes
// them.
std::vector<std::pair<QString, QString>> image_rows(qint64 entry_id)
{
    auto c = db();
    std::vector<std::pair<QString, QString>> out;
    for (const auto& row : c.query("SELECT path, image_type FROM images WHERE entry_id = ? ORDER BY rowid", {entry_id}))
        out.push_back({QFileInfo(row.value(0).toString()).fileName(), row.value(1).toString()});
    return out;
}

TEST_F(AddLens, SaveWritesOneEntryOfTheNewPairWithoutImages)
{
    {
        auto c = db();
        // In the new table the two wearers get ids 1 and 2, so wearer_id 2 below shows that the
        // entry was linked by reference and not to the first row.
        c.run("INSERT INTO wearers (reference) VALUES ('Someone else'), ('Jane Roe')");
    }
    AddLensDialog dialog(nullptr, "Jane Roe", AddLensDialog::example_lens_data());
    // The surrounding spaces must be gone in the database: "  -0.50 " is stored as "-0.50".
    dialog.edit_OD["S"]->setText("  -0.50 ");
    dialog.edit_OS["M"]->setText("");
    dialog.combo_os_new->setCurrentText("VYR Night T");
    // The stored time has whole seconds only, so two seconds of slack on each side keep the
    // comparison from failing on a rounded-down value.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-2);
    QTest::mouseClick(dialog.save_button, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);

    // The right lens is not toric: the T its hidden row still holds is not stored.
    const sqlite_db::Row row = only_entry();
    const QVariantMap expected{
        {"nom", "Jane Roe"},   {"wearer_id", 2},      {"statut", "saved"},
        {"type_od", "VYR Night"}, {"sphere_od", "-0.50"}, {"p_od", "0.50"}, {"m_od", "1.25"}, {"t_od", ""},
        {"diametre_od", "11.0"},  {"zo_od", "6"},
        {"type_os", "VYR Night T"}, {"sphere_os", "-1.00"}, {"p_os", "0.25"}, {"m_os", ""}, {"t_os", "8.70"},
        {"diametre_os", "11.0"},    {"zo_os", "6"},
    };
    // Both sides are compared as text, so the number 2 in wearer_id matches whether the driver
    // returns an integer or a string.
    for (auto it = expected.begin(); it != expected.end(); ++it)
        EXPECT_EQ(row.value(it.key()).toString(), it.value().toString()) << it.key().toStdString();
    // Columns this dialog has no value for must stay NULL, so readers can tell "not recorded here"
    // from an empty value.
    for (const char* untouched : {"dvo", "user_comment", "kflat_od", "sphere_input_os", "pivot_path_od"})
        EXPECT_TRUE(row.value(untouched).isNull()) << untouched;
    // Local time, as every other writer of the history.
    const QDateTime stored = QDateTime::fromString(row.value("date").toString(), "yyyy-MM-dd HH:mm:ss");
    ASSERT_TRUE(stored.isValid());
    EXPECT_GE(stored, before);
    EXPECT_LE(stored, QDateTime::currentDateTime().addSecs(2));
    EXPECT_TRUE(image_rows(row.value("id").toLongLong()).empty());
}

TEST_F(AddLens, SaveStoresTheLocalTimeThePivotStampsUse)
{
    const QByteArray zone = qgetenv("TZ");
    // A zone eight hours ahead of UTC makes a mix-up visible: a time stored in UTC would be off by
    // 28800 seconds, far beyond the two allowed below. On a machine running in UTC the mistake
    // would pass unnoticed.
    qputenv("TZ", "Asia/Shanghai");
    // Makes the C library read the changed TZ variable; setting the variable alone need not affect
    // time conversions already set up.
    tzset();
    qint64 wearer = 0;
    {
        auto c = db();
        c.run("INSERT INTO wearers (reference) VALUES ('Jane Roe')");
        wearer = c.last_insert_rowid();
    }
    AddLensDialog dialog(nullptr, "Jane Roe", AddLensDialog::example_lens_data());
    dialog.save_lens();
    const QString date = only_entry().value("date").toString();
    const QDateTime stored = QDateTime::fromString(date, "yyyy-MM-dd HH:mm:ss");
    EXPECT_LE(std::llabs(stored.secsTo(QDateTime::currentDateTime())), 2) << date.toStdString();

    // The browser's nearest-in-time match finds the topography imported a minute later.
    const QString folder = test_support::fresh_dir("shanghai_pivots");
    const QString pivot = pivot_manager::generate_pivot_filename(wearer, "Jane Roe", "OD", "TMS4",
                                                                 QDateTime::currentDateTime().addSecs(60));
    QFile file(QDir(folder).filePath(pivot));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The file stays empty, as the match below needs its name and not its content.
    file.close();
    const modal_porteur::PivotOwner owner{wearer, "Jane Roe", {}};
    EXPECT_EQ(QFileInfo(modal_porteur::find_nearest_pivots(folder, date, owner).od).fileName(), pivot);

    // A null value means TZ was not set at all. It is then removed, because an empty TZ is a
    // setting of its own and would not restore the local zone.
    if (zone.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", zone);
    tzset();
}

TEST_F(AddLens, SaveForAnUnknownWearerCreatesNoWearer)
{
    AddLensDialog dialog(nullptr, "Nobody Yet", AddLensDialog::example_lens_data());
    dialog.save_lens();
    // The entry is kept although no wearer matches, with a NULL link. Sending an order behaves
    // differently and adds the wearer.
    EXPECT_TRUE(only_entry().value("wearer_id").isNull());
    EXPECT_TRUE(db().query("SELECT * FROM wearers").empty());
}

TEST_F(AddLens, SaveCopiesSlotImagesAndDifferentialFigures)
{
    // Entry ids continue from 41, so the new entry is 42.
    {
        auto c = db();
        c.run("INSERT INTO historique (id, nom) VALUES (41, 'old')");
    }
    // The upper-case suffix must be kept in the name of the copy, while the next picture has no
    // suffix and its copy must get none.
    const QString photo = make_png("photo.JPG");
    const QString baseline = make_png("baseline");
    {
        QFile file(photo);
        // Qt sets a file's time through an open file. The old date lets the check below tell a
        // preserved time from the moment of copying.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime(QDate(2024, 3, 1), QTime(10, 0)), QFileDevice::FileModificationTime));
    }

    AddLensDialog dialog(nullptr, "Jane Roe", AddLensDialog::example_lens_data());
    // The slots are filled by setting their fields, which is the state an import leaves behind; no
    // file dialog is involved.
    dialog.od_image_label2->image_path = photo;
    dialog.od_image_label2->image_type = QString("fluo");
    dialog.od_image_label1->image_path = baseline;
    dialog.od_image_label1->image_type = QString("baseline_topo");
    // The path of a file that does not exist. It must yield neither a row nor a copy, and must not
    // stop the other images.
    dialog.os_image_label2->image_path = QDir(test_support::test_workdir()).filePath("vanished.png");
    dialog.os_image_label2->image_type = QString("fluo");

    ImageSlotLabel* followup = dialog.os_image_label1;
    const QString followup_png = make_png("followup.png");
    followup->image_path = followup_png;
    followup->image_type = QString("differential_topo");
    // Beside the slot's own picture, this list yields one stored image per usable entry. Not
    // stored are "differential_map", the entry with an empty path and the one whose name contains
    // a path separator. The follow-up picture appears twice, as the slot image and as a list
    // entry.
    followup->all_images = DifferentialImages{
        {"followup_topography", followup_png},
        {"differential_map", make_png("map.png")},
        {"keratometry_changes", make_png("kc.png")},
        {"empty_one", ""},
        {"elevation_diff", make_png("elev.png")},
        {"../escape", make_png("escape.png")},
        {"statistics", make_png("stats.png")},
    };

    dialog.save_lens();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);

    const auto rows = image_rows(42);
    // Names are built from entry id, eye and kind, with the suffix of the source file. The type
    // baseline_topo is stored as "topo" and differential_topo as "differential", while fluo keeps
    // its name.
    const std::vector<std::pair<QString, QString>> expected{
        {"42_OD_topo", "OD topo"},
        {"42_OD_fluo.JPG", "OD fluo"},
        {"42_OS_differential.png", "OS differential"},
        {"42_OS_differential_followup_topography.png", "OS differential_followup_topography"},
        {"42_OS_differential_keratometry_changes.png", "OS differential_keratometry_changes"},
        {"42_OS_differential_elevation_diff.png", "OS differential_elevation_diff"},
        {"42_OS_differential_statistics.png", "OS differential_statistics"},
    };
    EXPECT_EQ(rows, expected);

    const QDir images(QFileInfo(database::DB_PATH()).dir().filePath("images"));
    // As many files as rows: no copy was left behind for an image that has no row.
    EXPECT_EQ(images.entryList(QDir::Files).size(), static_cast<int>(expected.size()));
    const QFileInfo copy(images.filePath("42_OD_fluo.JPG"));
    EXPECT_EQ(copy.lastModified(), QFileInfo(photo).lastModified());
    QFile original(photo), copied(copy.filePath());
    ASSERT_TRUE(original.open(QIODevice::ReadOnly) && copied.open(QIODevice::ReadOnly));
    EXPECT_EQ(original.readAll(), copied.readAll());
    auto c = db();
    EXPECT_TRUE(QFileInfo(c.query("SELECT path FROM images LIMIT 1").front().value(0).toString()).isAbsolute());
}

TEST_F(AddLens, FailedSaveLeavesNoEntryNoCopyAndKeepsTheDialogOpen)
{
    {
        auto c = db();
        // With the table renamed, the insert of the entry fails, which stands for any database
        // error during Save.
        c.run("ALTER TABLE historique RENAME TO historique_old");
    }
    AddLensDialog dialog(nullptr, "Jane Roe", AddLensDialog::example_lens_data());
    dialog.od_image_label2->image_path = make_png("photo.png");
    dialog.od_image_label2->image_type = QString("fluo");
    MessageRecorder boxes;
    dialog.save_lens();
    ASSERT_EQ(boxes.messages().size(), 1u);
    EXPECT_EQ(boxes.last().kind, dialog_seam::MessageKind::Critical);
    EXPECT_EQ(boxes.last().title, "Save Error");
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    // Images refer to an entry, so without one there must be neither image rows nor copied files.
    EXPECT_TRUE(db().query("SELECT * FROM images").empty());
    EXPECT_TRUE(QDir(QFileInfo(database::DB_PATH()).dir().filePath("images")).entryList(QDir::Files).isEmpty());
}

TEST_F(AddLens, WithoutAnImagesFolderTheEntryIsStillSaved)
{
    const QString blocker = QFileInfo(database::DB_PATH()).dir().filePath("images");
    // A file of this name keeps the folder from being created, so copying must fail while the
    // database still works.
    QFile file(blocker);  // a file where the folder should be
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    AddLensDialog dialog(nullptr, "Jane Roe", AddLensDialog::example_lens_data());
    dialog.od_image_label2->image_path = make_png("photo.png");
    dialog.od_image_label2->image_type = QString("fluo");
    MessageRecorder boxes;
    dialog.save_lens();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // Losing the images does not count as a failed save: no box appears and the dialog closes as
    // accepted.
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(image_rows(only_entry().value("id").toLongLong()).empty());
    // reset_db() clears a folder of this name and would leave a plain file, which would block the
    // images of later tests.
    QFile::remove(blocker);
}

TEST_F(AddLens, ACopyWhoseRowCannotBeWrittenIsRemoved)
{
    {
        auto c = db();
        // The trigger refuses only types ending in " fluo", such as "OD fluo". The topography row
        // still goes in, which shows that one refused image does not undo the others.
        c.exec("CREATE TRIGGER no_fluo BEFORE INSERT ON images WHEN NEW.image_type LIKE '% fluo' "
               "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
    AddLensDialog dialog(nullptr, "Jane Roe", AddLensDialog::example_lens_data());
    dialog.od_image_label1->image_path = make_png("topo.png");
    dialog.od_image_label1->image_type = QString("baseline_topo");
    dialog.od_image_label2->image_path = make_png("fluo.png");
    dialog.od_image_label2->image_type = QString("fluo");
    dialog.save_lens();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    const qint64 id = only_entry().value("id").toLongLong();
    const std::vector<std::pair<QString, QString>> expected{{QString::number(id) + "_OD_topo.png", "OD topo"}};
    EXPECT_EQ(image_rows(id), expected);
    // The copy is made before its row is refused, so it has to be deleted again; otherwise a file
    // without a row would stay in the folder.
    EXPECT_EQ(QDir(QFileInfo(database::DB_PATH()).dir().filePath("images")).entryList(QDir::Files),
              QStringList{QString::number(id) + "_OD_topo.png"});
}

// ------------------------------------------------------------------ Send Order

class AddLensSend : public AddLens {
protected:
    // Adds a local ordering service to the base fixture. The options and the configuration must be
    // in place before a dialog sends, because the client is one shared instance.
    void SetUp() override
    {
        AddLens::SetUp();
        QDir(QDir(database::get_data_dir()).filePath("order")).removeRecursively();
        QFile::remove(secure_config::instance().config_file());
        secure_config::instance().set_credential_store(std::make_shared<secure_config::NoCredentialStore>());
        secure_api_client::SecureAPIClient::Options options;
        // The test server uses its own certificate, so the client is given that certificate to
        // verify the TLS connection against.
        options.ca_bundle = server.certificate_file();
        // Replaces the client's waiting by nothing, so that repeated attempts after a refusal do
        // not slow the tests down.
        options.wait = [](int) {};
        secure_api_client::instance().set_options(options);
        // The account number given here comes back in the order, both as account_number and as the
        // start of order_reference.
        secure_config::save_api_config("k3y-test-secret", server.url("/api/orders"), "ACC-9");
    }
    // The client instance outlives the test, so its options are reset; otherwise later tests would
    // keep the certificate file of a server that is gone.
    void TearDown() override { secure_api_client::instance().set_options({}); }

    static ScriptedReply reply(int status, const QByteArray& body = "{}")
    {
        ScriptedReply r;
        r.status = status;
        r.body = body;
        r.headers = {{"Content-Type", "application/json"}};
        return r;
    }

    // Parses the body of the one request expected. With no request it returns a null Json, so the
    // comparisons fail instead of front() being called on an empty list.
    Json sent_order() const
    {
        const auto requests = server.requests();
        EXPECT_EQ(requests.size(), 1u);
        return requests.empty() ? Json() : Json::parse(requests.front().body.toStdString());
    }

    // A member of the fixture, so it exists before SetUp() asks it for its address and certificate
    // file.
    TestHttpServer server{TestHttpServer::Mode::Tls};
};

TEST_F(AddLensSend, SuccessfulSendPostsTheNewPairAndMarksTheEntrySent)
{
    // A wearer without a pair: the starting values go out only once confirmed,
    // and the non-toric right lens goes without the T its hidden row holds.
    server.queue(reply(201, R"({"order_id": "B-2"})"));
    // Two spaces between the names: the reference must reach the order and the wearers table
    // exactly as typed.
    AddLensDialog dialog(nullptr, "Jane  Roe");
    // The unit is dropped on the way out but kept in the history: "6" is sent and "6mm" is stored.
    dialog.edit_OD["Zo"]->setText("6mm");
    dialog.edit_OD["M"]->setText("");
    dialog.combo_os_new->setCurrentText("VYR Night T");
    MessageRecorder boxes;
    boxes.answer_next(QMessageBox::Yes);
    QTest::mouseClick(dialog.send_button, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);

    Json expected = Json::object();
    expected["order_reference"] = ("ACC-9_Jane  Roe_" + QDate::currentDate().toString("yyyyMMdd")).toStdString();
    expected["account_number"] = "ACC-9";
    // The right eye has no T key at all, whereas its cleared M is sent as an empty string.
    expected["OD"] = {{"P", "0.50"}, {"M", ""}, {"S", "-0.25"}, {"Diameter", "11.0"}, {"Zo", "6"}};
    expected["OS"] = {{"P", "0.25"}, {"M", "1.00"}, {"T", "8.70"}, {"S", "-1.00"}, {"Diameter", "11.0"}, {"Zo", "6"}};
    EXPECT_EQ(sent_order().dump(), expected.dump());

    // Stored as chosen: the selector's type, T only for the toric lens.
    const sqlite_db::Row row = only_entry();
    EXPECT_EQ(row.value("statut").toString(), "sent");
    // The entry leaves nom empty and refers to the wearer by id. The wearers table was empty
    // before, so the row read below was added by sending.
    EXPECT_EQ(row.value("nom").toString(), "");
    EXPECT_EQ(row.value("type_od").toString(), "VYR Night");
    EXPECT_EQ(row.value("t_od").toString(), "");
    EXPECT_EQ(row.value("type_os").toString(), "VYR Night T");
    EXPECT_EQ(row.value("t_os").toString(), "8.70");
    EXPECT_EQ(row.value("zo_od").toString(), "6mm");
    EXPECT_TRUE(row.value("user_comment").toString().startsWith("Lens order "));
    auto c = db();
    EXPECT_EQ(c.query("SELECT reference FROM wearers WHERE id = ?", {row.value("wearer_id")}).front().value(0).toString(),
              "Jane  Roe");

    // The order of the boxes follows the steps: confirm the starting values, report the accepted
    // order, then report that it was sent and saved.
    ASSERT_EQ(boxes.messages().size(), 3u);
    EXPECT_EQ(boxes.messages()[0].title, "Example starting values");
    EXPECT_EQ(boxes.messages()[1].title, u8("✅ Success"));
    EXPECT_EQ(boxes.messages()[1].parent, nullptr);  // the stand-in calculator is no widget
    EXPECT_EQ(boxes.messages()[2].title, "Lens Order Sent");
    EXPECT_EQ(boxes.messages()[2].text, u8("✅ Lens order successfully sent and saved to history."));
}

TEST_F(AddLensSend, UnconfirmedStartingValuesAreNeitherStoredNorSent)
{
    AddLensDialog dialog(nullptr, "Jane Roe");
    MessageRecorder boxes;  // answers the question with its default, No
    dialog.send_lens_order();
    ASSERT_EQ(boxes.messages().size(), 1u);
    EXPECT_EQ(boxes.last().kind, dialog_seam::MessageKind::Question);
    // The question comes before both the database and the network, so a No leaves no trace in
    // either.
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(db().query("SELECT * FROM historique").empty());
    EXPECT_NE(dialog.result(), QDialog::Accepted);
}

TEST_F(AddLensSend, AnEyeWithoutPIsLeftOutOfTheOrder)
{
    server.queue(reply(200));
    AddLensDialog dialog(nullptr, "Jane Roe", AddLensDialog::example_lens_data());
    // Without P the left eye counts as having no lens, whatever its other fields hold.
    dialog.edit_OS["P"]->setText("");
    dialog.combo_od_new->setCurrentText("VYR Night T");
    dialog.edit_OD["T"]->setText("");
    MessageRecorder boxes;
    dialog.send_lens_order();
    const Json order = sent_order();
    EXPECT_TRUE(order.contains("OD"));
    EXPECT_FALSE(order.contains("OS"));
    // A toric lens with an empty T is still sent with the key, which sets it apart from a plain
    // lens that has no T key.
    EXPECT_EQ(order["OD"]["T"], "");
    const sqlite_db::Row row = only_entry();
    EXPECT_EQ(row.value("type_os").toString(), "VYR Night");
    EXPECT_EQ(row.value("type_od").toString(), "VYR Night T");
    EXPECT_EQ(row.value("p_os").toString(), "");
    // The left S field still held its value, but an eye left out of the order is stored with blank
    // values; only its type is kept.
    EXPECT_EQ(row.value("sphere_os").toString(), "");
}

TEST_F(AddLensSend, SendingAgainAfterAFailureResendsTheSameEntry)
{
    // A default reply answers any number of requests, so repeated attempts by the client are
    // refused as well.
    server.set_default_reply(reply(500, R"({"error": "down"})"));
    AddLensDialog dialog(nullptr, "Jane Roe");
    MessageRecorder boxes;
    // Only one Yes is prepared. A second question would get the default No and show up in the loop
    // below.
    boxes.answer_next(QMessageBox::Yes);
    dialog.send_lens_order();
    dialog.send_lens_order();  // the same pair again, still refused: no second question
    // Sending the unchanged pair again uses the entry written by the first attempt, so repeated
    // failures do not fill the history with copies.
    EXPECT_EQ(db().query("SELECT * FROM historique").size(), 1u);
    EXPECT_EQ(boxes.messages().front().kind, dialog_seam::MessageKind::Question);
    for (size_t i = 1; i < boxes.messages().size(); ++i)
        EXPECT_NE(boxes.messages()[i].kind, dialog_seam::MessageKind::Question);

    // A changed pair is another entry; the same one, once accepted, is sent.
    dialog.edit_OD["P"]->setText("0.75");
    dialog.send_lens_order();
    ASSERT_EQ(db().query("SELECT * FROM historique").size(), 2u);
    server.set_default_reply(reply(201));
    dialog.send_lens_order();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    auto c = db();
    const auto rows = c.query("SELECT statut, p_od FROM historique ORDER BY id");
    ASSERT_EQ(rows.size(), 2u);
    // The first pair was never accepted and stays "saved"; only the entry matching the accepted
    // pair becomes "sent".
    EXPECT_EQ(rows[0].value(0).toString(), "saved");
    EXPECT_EQ(rows[1].value(0).toString(), "sent");
    EXPECT_EQ(rows[1].value(1).toString(), "0.75");
}

TEST_F(AddLensSend, FailuresAreReportedAndTheEntryStaysSaved)
{
    // One way for an order to fail: edit prepares the dialog, status tells whether the service is
    // reached, and the remaining fields describe the last box shown.
    struct Case {
        const char* name;
        std::function<void(AddLensDialog&)> edit;
        int status;  // 0: the service is never reached
        dialog_seam::MessageKind kind;
        const char* title;
        const char* text_start;
    };
    const Case cases[] = {
        {"refused by the service", [](AddLensDialog&) {}, 500, dialog_seam::MessageKind::Warning, "Send Failed",
         "⚠️ Order sending failed, but parameters have been saved to history."},
        {"no diameter", [](AddLensDialog& d) { d.edit_OD["Diameter"]->clear(); d.edit_OS["Diameter"]->clear(); }, 0,
         dialog_seam::MessageKind::Warning, "Send Failed",
         "⚠️ Order sending failed, but parameters have been saved to history."},
        {"S not a number", [](AddLensDialog& d) { d.edit_OD["S"]->setText("abc"); }, 0,
         dialog_seam::MessageKind::Critical, "Send Error", "Error sending lens order: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases run within one test, so the database is emptied by hand; only_entry() would
        // otherwise find the entries of earlier cases.
        reset_db();
        // A server per case starts without recorded requests, so requests() tells whether this
        // very case reached the service. Options and configuration are pointed at it in place of
        // the fixture's server.
        TestHttpServer local(TestHttpServer::Mode::Tls);
        secure_api_client::SecureAPIClient::Options options;
        options.ca_bundle = local.certificate_file();
        options.wait = [](int) {};
        secure_api_client::instance().set_options(options);
        secure_config::save_api_config("k3y-test-secret", local.url("/api/orders"), "ACC-9");
        // Cases that must not reach the service still get a refusal prepared, so an unexpected
        // request cannot end as a successful order.
        local.set_default_reply(reply(c.status ? c.status : 500, R"({"error": "down"})"));

        AddLensDialog dialog(nullptr, "Jane Roe", AddLensDialog::example_lens_data());
        c.edit(dialog);
        MessageRecorder boxes;
        dialog.send_lens_order();

        EXPECT_NE(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(only_entry().value("statut").toString(), "saved");
        EXPECT_EQ(local.requests().empty(), c.status == 0);
        ASSERT_FALSE(boxes.empty());
        EXPECT_EQ(boxes.last().kind, c.kind);
        EXPECT_EQ(boxes.last().title, c.title);
        // Only the start is compared, because the text for a send error continues with details of
        // the error.
        EXPECT_TRUE(boxes.last().text.startsWith(u8(c.text_start))) << boxes.last().text.toStdString();
        EXPECT_EQ(boxes.last().parent, &dialog);
    }
}

TEST_F(AddLens, TheOrderSessionCarriesTheNewPairAsTyped)
{
    AddLensDialog dialog(nullptr, "Jane Roe", AddLensDialog::example_lens_data());
    dialog.combo_od_new->setCurrentText("VYR Night T");
    dialog.edit_OD["M"]->setText(" 1.50 ");
    dialog.edit_OS["P"]->setText("");
    // Builds the session from the fields as they are now, without saving or sending, so the
    // conversion can be checked on its own.
    const fitting::FittingSession session = dialog.order_session();
    EXPECT_EQ(session.patient_name, "Jane Roe");
    ASSERT_TRUE(session.od.result.has_value());
    EXPECT_EQ(session.od.lens_type, "VYR Night T");
    // Typed spaces are removed here too: " 1.50 " becomes "1.50".
    EXPECT_EQ(session.od.result->M, "1.50");
    // T and Zo must agree with new_pair(), so that the stored pair and the ordered one cannot
    // drift apart.
    EXPECT_EQ(session.od.result->T, dialog.new_pair("OD").value("T").toString());
    EXPECT_EQ(session.od.result->Zo, dialog.new_pair("OD").value("Zo").toString());
    // An eye without P has no lens to store or order.
    EXPECT_FALSE(session.os.result.has_value());

    // A plain lens keeps no T, whatever its hidden field holds.
    dialog.combo_od_new->setCurrentText("VYR Night");
    // The session is built anew for each call, so the change of type takes effect at once,
    // although the T field itself was not cleared.
    EXPECT_TRUE(dialog.order_session().od.result->T.isEmpty());
    EXPECT_EQ(dialog.order_session().od.lens_type, "VYR Night");
}

}  // namespace
