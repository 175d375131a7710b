// The main window on the offscreen platform: language of its labels,
// clearing, saving, floating buttons.
#include "ui/main_window/calculator.h"
#include "core/translation_manager.h"
#include "test_support.h"
#include "utils/database.h"
#include "utils/sqlite_db.h"

#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Checks the main window against its language file, its input fields, its session results and the
// history table. Each test builds its own window through make_window, which writes or removes
// user_lang.txt, loads the language into the shared translation manager and then constructs the
// window. The language file, the manager and the database outlive a single window, so a test sets
// the language it needs and the save test counts rows relative to a starting number.
void write_language(const char* code)
{
    QFile f("user_lang.txt");
    if (!code) {
        f.remove();
        return;
    }
    // ASSERT_TRUE returns from the enclosing function, so this helper has to return void, and a
    // failure here ends the helper but not the test that called it.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(code);
}

std::unique_ptr<VYRNCalculator> make_window(const char* language)
{
    write_language(language);
    // This has to follow the write, because load_language would otherwise pick up the choice left
    // by the previous window.
    core::translation_manager().set_current_language(translations::load_language());
    return std::make_unique<VYRNCalculator>();
}

TEST(MainWindow, LabelsFollowTheLanguageFile)
{
    struct Case {
        const char* file;
        const char* language;
        const char* kflat_label;
        const char* group_title;
    };
    // No file and the code "de" both end in "zh", while "fr" is kept as the language although
    // these two labels then show the English texts.
    const Case cases[] = {
        {"en", "en", "K Flat", "Right Eye (OD)"},
        {nullptr, "zh", "平坦K值", "右眼 (OD)"},
        {"de", "zh", "平坦K值", "右眼 (OD)"},
        {"fr", "fr", "K Flat", "Right Eye (OD)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file ? c.file : "(none)");
        auto w = make_window(c.file);
        EXPECT_EQ(w->current_language(), c.language);
        // A fatal check, since the next line dereferences the pointer.
        ASSERT_NE(w->field_label("field_label_K_Flat_od"), nullptr);
        EXPECT_EQ(w->field_label("field_label_K_Flat_od")->text(), QString::fromUtf8(c.kflat_label));
        EXPECT_EQ(w->field_label_original("field_label_Corneal_o_os"), QString::fromUtf8("Corneal ø"));
        EXPECT_EQ(w->ui().od_input_group->title(), QString::fromUtf8(c.group_title));
    }
    write_language(nullptr);
}

TEST(MainWindow, EyeFieldsHaveTheirNamesRangesAndEmptyLooks)
{
    auto w = make_window("fr");
    for (const QString& eye : {calculation_engine::kRightEyeTitle, calculation_engine::kLeftEyeTitle}) {
        for (const char* suffix : {"sphere", "cylinder", "axis", "Corneal ø 30°", "Zo_combo", "KFlat", "K steep",
                                   "Axis flat", "Exc Flat", "Exc steep"})
            EXPECT_NE(w->field(eye + "_" + QString::fromUtf8(suffix)), nullptr) << suffix;
        auto* kflat = w->field_as<QDoubleSpinBox>(eye + "_KFlat");
        EXPECT_DOUBLE_EQ(kflat->value(), 30.0);
        // The box holds 30.0 but shows nothing, so an untouched K field is recognised by its text
        // and not by its value; the axis, in contrast, shows its 0.
        EXPECT_EQ(kflat->text(), "");
        EXPECT_EQ(w->field_as<QSpinBox>(eye + "_axis")->text(), "0");
        EXPECT_EQ(w->field_as<QComboBox>(eye + "_Zo_combo")->currentText(), "Zo 5mm");
        // The lower-case key with the eye title must lead to the very same widget as the full
        // field name.
        EXPECT_EQ(w->get_widget(eye, "kflat"), kflat);
    }
}

TEST(MainWindow, ClearResetsFieldsAndResults)
{
    auto w = make_window("fr");
    w->ui().name_input->setText("Li Wei");
    w->field_as<QDoubleSpinBox>("Right Eye (OD)_KFlat")->setValue(42.5);
    w->field_as<QDoubleSpinBox>("Left Eye (OS)_sphere")->setValue(-2.25);
    w->field_as<QLineEdit>(QString::fromUtf8("Right Eye (OD)_Corneal ø 30°"))->setText("11.5");
    w->field_as<QComboBox>("Left Eye (OS)_Zo_combo")->setCurrentIndex(1);
    // Results are placed straight into the session, so no calculation is needed. The left eye
    // stays empty, to show that clearing copes with a result that is not there.
    w->session().od.result = calculation_engine::LensResult::from_map(QVariantMap{{"S", "42.50"}});
    w->session().os.result.reset();
    w->session().od.internal_astigmatism = ast_interne::InternalAstigmatism{-0.5, 180};

    w->clear_all_fields();
    EXPECT_EQ(w->ui().name_input->text(), "");
    // Cleared K fields return to 30.0, the value shown as blank, whereas the sphere returns to 0.
    EXPECT_DOUBLE_EQ(w->field_as<QDoubleSpinBox>("Right Eye (OD)_KFlat")->value(), 30.0);
    EXPECT_DOUBLE_EQ(w->field_as<QDoubleSpinBox>("Left Eye (OS)_sphere")->value(), 0.0);
    EXPECT_EQ(w->field_as<QLineEdit>(QString::fromUtf8("Right Eye (OD)_Corneal ø 30°"))->text(), "");
    EXPECT_EQ(w->field_as<QComboBox>("Left Eye (OS)_Zo_combo")->currentText(), "Zo 5mm");
    EXPECT_FALSE(w->session().od.result.has_value());
    EXPECT_FALSE(w->session().os.result.has_value());
    EXPECT_FALSE(w->session().od.internal_astigmatism.has_value());
}

// COUNT(*) yields one row even for an empty table, so the column can be read right after a single
// step.
qint64 history_rows()
{
    sqlite_db::Connection c(database::DB_PATH());
    auto st = c.prepare("SELECT COUNT(*) FROM historique");
    st.step();
    return st.column_int(0);
}

TEST(MainWindow, SaveNeedsAPatientNameAndStoresOneEye)
{
    auto w = make_window("fr");
    test_support::MessageRecorder messages;
    const qint64 before = history_rows();
    // Without a name the save gives no id, adds no row and leaves the message recorder empty.
    EXPECT_FALSE(w->save_results_to_db().has_value());
    EXPECT_EQ(history_rows(), before);
    EXPECT_TRUE(messages.empty());

    w->ui().name_input->setText("  Zhang San ");
    w->session().od.result = calculation_engine::LensResult::from_map(
        QVariantMap{{"S", "42.50"}, {"P", "44.00"}, {"M", "2.00"}, {"Diameter", "10.60"}, {"Zo", "5mm"}, {"kflat", "42.5"}});
    w->session().os.result.reset();
    const auto id = w->save_results_to_db();
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(history_rows(), before + 1);
    // A separate connection reads the row back by its id, so the check covers what reached the
    // database and not the window's own state. Parameters count from 1, columns from 0.
    sqlite_db::Connection c(database::DB_PATH());
    auto st = c.prepare("SELECT statut, sphere_od, sphere_os FROM historique WHERE id = ?");
    st.bind(1, *id);
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.column_text(0), "saved");
    EXPECT_EQ(st.column_text(1), "42.50");
    EXPECT_TRUE(st.is_null(2) || st.column_text(2).isEmpty());
}

TEST(MainWindow, FloatingButtonsKeepTheirDistances)
{
    auto w = make_window("fr");
    // At 1200 x 700 the lower button sits at x 1120 and y 620, the chat button at y 548 and the
    // clear button at y 476. The second size shows that they follow a resize.
    for (const QSize size : {QSize(1200, 700), QSize(1000, 660)}) {
        w->resize(size);
        w->show();
        // Resize and show events have to be handled before the positions are read.
        QApplication::processEvents();
        EXPECT_EQ(w->ui().floating_btn->x(), w->width() - 60 - 20);
        EXPECT_EQ(w->ui().floating_btn->y(), w->height() - 60 - 20);
        ASSERT_TRUE(w->ui().chat_button);
        EXPECT_EQ(w->ui().chat_button->x(), w->width() - 60 - 20);
        EXPECT_EQ(w->ui().chat_button->y(), w->ui().floating_btn->y() - 60 - 12);
        EXPECT_EQ(w->ui().clear_button->x(), w->width() - 60 - 20);
        EXPECT_EQ(w->ui().clear_button->y(), w->ui().chat_button->y() - 60 - 12);
    }
}

}  // namespace
