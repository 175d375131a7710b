// The main window on real widgets: the Zozorivov flow from typed fields to
// result cards and stored records, its refusals, the window's labels in the
// three interface languages, clearing, and filling from an imported topography.
#include "ui/main_window/calculator.h"
#include "core/translation_manager.h"
#include "ui/topography/topography_controller.h"
#include "test_support.h"
#include "ui/actions/action_handler.h"
#include "ui/widgets/modern_menu_button.h"
#include "ui/widgets/result_card.h"
#include "utils/translations.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>

namespace {

using test_support::MessageRecorder;

// Prefixes of the field keys. They stay the same under each interface language, so fill() also
// works on a Chinese window, whose visible headings read differently.
const QString OD = QStringLiteral("Right Eye (OD)");
const QString OS = QStringLiteral("Left Eye (OS)");

// A window built under the given interface language (the language file in
// the working folder and the shared manager both say so).
std::unique_ptr<VYRNCalculator> make_window(const QString& lang)
{
    // Both the saved file and the shared manager are set before the constructor runs, because the
    // window takes its language while it is being built. Setting one alone would leave the two in
    // disagreement.
    translations::save_language(lang);
    core::translation_manager().set_current_language(lang);
    auto w = std::make_unique<VYRNCalculator>();
    // A fixed size keeps the layout comparable between runs. The scrolling check needs a page
    // taller than this window.
    w->resize(1400, 750);
    return w;
}

// The defaults equal what an untouched eye shows: K 30, "Zo 5mm" and no diameter. A case written
// as {} therefore means that nothing was typed for that eye.
struct EyeEntry {
    double sphere = 0, cylinder = 0;
    int axis = 0;
    QString diameter;
    QString zo = "Zo 5mm";
    double k_flat = 30, k_steep = 30;
    QString axis_flat;
    double exc_flat = 0, exc_steep = 0;
};

// Goes through the widgets' own setters, so the window receives the same change signals as from
// typing, including those that mark a result as outdated. The results of field_as are used
// directly, so each key has to name an existing widget of that type.
void fill(VYRNCalculator& w, const QString& eye, const EyeEntry& e)
{
    w.field_as<QDoubleSpinBox>(eye + "_sphere")->setValue(e.sphere);
    w.field_as<QDoubleSpinBox>(eye + "_cylinder")->setValue(e.cylinder);
    w.field_as<QSpinBox>(eye + "_axis")->setValue(e.axis);
    w.field_as<QLineEdit>(eye + QString::fromUtf8("_Corneal ø 30°"))->setText(e.diameter);
    w.field_as<QComboBox>(eye + "_Zo_combo")->setCurrentText(e.zo);
    w.field_as<QDoubleSpinBox>(eye + "_KFlat")->setValue(e.k_flat);
    w.field_as<QDoubleSpinBox>(eye + "_K steep")->setValue(e.k_steep);
    w.field_as<QLineEdit>(eye + "_Axis flat")->setText(e.axis_flat);
    w.field_as<QDoubleSpinBox>(eye + "_Exc Flat")->setValue(e.exc_flat);
    w.field_as<QDoubleSpinBox>(eye + "_Exc steep")->setValue(e.exc_steep);
}

// A toric right eye with internal astigmatism, and a steep left eye whose
// lens is brought into range.
const EyeEntry kRightEntry{-2.25, -0.75, 90, "11,8", "Zo 6mm", 42.0, 43.0, "0", 0.45, 0.45};
// Ks of 48.00 give S and P of 48.00, which come out as 47.00 with one warning each. Equal Ks also
// mean that this lens has no T, in contrast to the right eye.
const EyeEntry kLeftEntry{-1.0, 0.0, 0, "11.5", "Zo 5mm", 48.0, 48.0, "", 0.0, 0.0};

// A shown window with both eyes filled for "Client 12" and calculated.
std::unique_ptr<VYRNCalculator> calculated_window(const QString& lang)
{
    // The window is shown before the calculation because isVisible is true only when the ancestors
    // are visible as well; on a hidden window the visibility checks would fail whatever the cards
    // did.
    auto w = make_window(lang);
    w->show();
    fill(*w, OD, kRightEntry);
    fill(*w, OS, kLeftEntry);
    w->ui().name_input->setText("Client 12");
    w->ui().calculate_btn->click();
    return w;
}

// Reads the number as the card displays it. It suits the P, M, S, T and Diameter fields but not
// Zo, which is a combo box on the card.
double card_value(ResultCard* card, const QString& parameter)
{
    return qobject_cast<QDoubleSpinBox*>(card->value_field(parameter))->value();
}

// Falls back to the text itself when the language has no entry. The expected values therefore
// follow the translation table, including labels that stay English in French.
QString tr(const QString& lang, const QString& text) { return translations::get_translations(lang).value(text, text); }

TEST(ZozorivovFlow, BothEyesFillCardsAndRecords)
{
    auto w = make_window("en");
    w->show();
    fill(*w, OD, kRightEntry);
    fill(*w, OS, kLeftEntry);
    w->ui().name_input->setText("Client 12");
    MessageRecorder boxes;
    w->ui().calculate_btn->click();
    // The limited left lens is reported on its card; it must not interrupt the calculation with a
    // message box.
    EXPECT_TRUE(boxes.empty());

    ASSERT_TRUE(w->session().od.result.has_value());
    const QVariantMap od = w->session().od.result->to_map();
    // The whole map is compared, so an additional key such as "_warnings" would fail the test too.
    // M is the sphere without its sign, 2.25, and T is the K difference, 43.00 - 42.00 = 1.00. The
    // inputs are echoed as entered: the corneal diameter keeps its comma, "11,8".
    const QVariantMap od_expected = {
        {"S", "42.00"},         {"M", "2.25"},           {"Diameter", "11.00"},   {"T", "1.00"},
        {"P", "42.00"},         {"Zo", "6mm"},           {"sphere_input", "-2.25"}, {"cylinder_input", "-0.75"},
        {"axis_input", "90"},   {"kflat", "42.0"},       {"ksteep", "43.0"},      {"axis_flat", "0"},
        {"exc_flat", "0.45"},   {"exc_steep", "0.45"},   {"diam_corneen", "11,8"},
    };
    EXPECT_EQ(od, od_expected);

    ASSERT_TRUE(w->session().os.result.has_value());
    const QVariantMap os = w->session().os.result->to_map();
    EXPECT_EQ(os.value("S"), "47.00");
    EXPECT_EQ(os.value("P"), "47.00");
    EXPECT_EQ(os.value("M"), "1.00");
    EXPECT_EQ(os.value("Diameter"), "10.80");
    // For equal Ks the key is missing altogether instead of holding "0.00"; code that reads the
    // map has to allow for that.
    EXPECT_FALSE(os.contains("T"));
    EXPECT_EQ(os.value("Zo"), "5mm");
    // The list has one entry for each value that was changed, in the order S, P. The warning label
    // on the card joins the same texts with a comma.
    EXPECT_EQ(os.value("_warnings").toStringList(), QStringList({"S: 48.00 → 47.00", "P: 48.00 → 47.00"}));
    EXPECT_EQ(os.value("kflat"), "48.0");
    // Echoed inputs carry one decimal here, "-1.0", while computed lens values carry two, "47.00".
    EXPECT_EQ(os.value("sphere_input"), "-1.0");
    EXPECT_EQ(os.value("cylinder_input"), "0.0");
    EXPECT_EQ(os.value("axis_flat"), "");

    ASSERT_TRUE(w->session().od.internal_astigmatism.has_value());
    // The typed cylinder of -0.75 at axis 90 and the corneal difference of 1.00 with its flat axis
    // at 0 lie at right angles, so they add up: -0.75 - 1.00 = -1.75 at 90.
    EXPECT_DOUBLE_EQ(w->session().od.internal_astigmatism->cylinder, -1.75);
    EXPECT_EQ(w->session().od.internal_astigmatism->axis, 90);
    ASSERT_TRUE(w->session().os.internal_astigmatism.has_value());
    // The left eye has a value here, and it is zero. That is different from no value at all,
    // although the card hides its label in both cases.
    EXPECT_EQ(w->session().os.internal_astigmatism->cylinder, 0.0);

    ResultCard* right = w->ui().od_result_card;
    ResultCard* left = w->ui().os_result_card;
    EXPECT_TRUE(right->isVisible());
    EXPECT_TRUE(left->isVisible());
    // The badge follows the result: the lens with a T is named "VYR Night T", the one without it
    // "VYR Night". The ending differs by eye.
    EXPECT_EQ(right->badge_label()->text(), "VYR Night T XOV");
    EXPECT_EQ(left->badge_label()->text(), "VYR Night XOB");
    EXPECT_EQ(right->title_label()->text(), "OD");
    EXPECT_DOUBLE_EQ(card_value(right, "P"), 42.0);
    EXPECT_DOUBLE_EQ(card_value(right, "M"), 2.25);
    EXPECT_DOUBLE_EQ(card_value(right, "T"), 1.0);
    EXPECT_DOUBLE_EQ(card_value(right, "Diameter"), 11.0);
    EXPECT_EQ(qobject_cast<QComboBox*>(right->value_field("Zo"))->currentText(), "6mm");
    EXPECT_DOUBLE_EQ(card_value(left, "S"), 47.0);
    EXPECT_EQ(qobject_cast<QComboBox*>(left->value_field("Zo"))->currentText(), "5mm");
    // The T box exists on both cards. It is hidden for a lens without T, so visibility has to be
    // tested and not mere existence.
    EXPECT_TRUE(right->findChild<QWidget*>("od_t_container")->isVisible());
    EXPECT_FALSE(left->findChild<QWidget*>("os_t_container")->isVisible());

    EXPECT_TRUE(right->astigmatism_label()->isVisible());
    EXPECT_EQ(right->astigmatism_label()->text(), QString::fromUtf8("Internal Astigmatism: -1.75 @ 90°"));
    EXPECT_FALSE(left->astigmatism_label()->isVisible());
    EXPECT_FALSE(right->warning_label()->isVisible());
    EXPECT_TRUE(left->warning_label()->isVisible());
    EXPECT_EQ(left->warning_label()->text(),
              QString::fromUtf8("⚠️ Adjusted values: S: 48.00 → 47.00, P: 48.00 → 47.00"));

    // Result cards only display the computed lens.
    for (ResultCard* card : {right, left})
        for (const char* p : {"P", "M", "S", "T", "Diameter"})
            EXPECT_TRUE(qobject_cast<QDoubleSpinBox*>(card->value_field(QString::fromLatin1(p)))->isReadOnly()) << p;

    EXPECT_TRUE(w->ui().results_section->isVisible());
    EXPECT_TRUE(w->ui().action_buttons_container->isVisible());
    EXPECT_EQ(w->ui().top_save_btn->text(), QString::fromUtf8("💾 Save Order"));
    EXPECT_TRUE(w->ui().top_pdf_btn->isVisible());

    // The classic result page got the same lens and the wearer's title.
    EXPECT_EQ(qobject_cast<ParameterField*>(w->result_widget("od_t_field"))->value(), "1.0");
    // The older result page is filled from the same calculation as the cards and has to agree with
    // them, though it shows T as "1.0" where the record has "1.00".
    EXPECT_EQ(qobject_cast<ZoField*>(w->result_widget("od_zo_field"))->value(), "6mm");
    EXPECT_EQ(w->ui().od_dynamic_label->text(), "Right Eye (OD) - VYR Night T");
    EXPECT_EQ(w->ui().os_dynamic_label->text(), "Left Eye (OS) - VYR Night");
    EXPECT_EQ(w->ui().results_title_label->text(), "Results for Client 12");

    // The page scrolls to the results a moment later.
    EXPECT_EQ(w->ui().main_scroll_area->verticalScrollBar()->value(), 0);
    // qWait keeps the event loop running, which the delayed scroll needs; a plain sleep would
    // block it. The wait has to stay longer than the delay and the movement together.
    QTest::qWait(600);
    EXPECT_GT(w->ui().main_scroll_area->verticalScrollBar()->value(), 0);
}

TEST(ZozorivovFlow, RefusalsEndTheClickAfterTheirMessage)
{
    struct Case {
        const char* name;
        EyeEntry od, os;
        const char* title;
        const char* text;
    };
    // The empty case fails because neither eye has data. In the other two, K steep is 42.75
    // against a K flat of 43.00, and the opposite eye is valid, so the checks below also show that
    // one refused eye holds back the good one.
    const Case cases[] = {
        {"nothing typed", {}, {}, "No Data",
         "No valid data found for either eye.\nPlease enter values for at least one eye."},
        {"right K steep below K flat", {0, 0, 0, "11.5", "Zo 5mm", 43.0, 42.75}, kLeftEntry,
         "Right Eye Keratometry (OD)", "K Steep must be greater than K Flat for the right eye (OD)."},
        {"left K steep below K flat", kRightEntry, {0, 0, 0, "11.5", "Zo 5mm", 43.0, 42.75},
         "Left Eye Keratometry (OS)", "K Steep must be greater than K Flat for the left eye (OS)."},
    };
    for (const QString lang : {"en", "zh"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(lang.toStdString() + " " + c.name);
            auto w = make_window(lang);
            w->show();
            // An earlier calculation, whose results must not come back.
            fill(*w, OD, kRightEntry);
            fill(*w, OS, kLeftEntry);
            w->ui().calculate_btn->click();
            // Clearing after a successful calculation sets the trap: the refused click must not
            // bring the earlier lens or its cards back.
            w->clear_all_fields();
            // Taken after the clear, so it is the cleared state that the session must still hold
            // once the click has been refused.
            const auto before_od = w->session().od.result;

            fill(*w, OD, c.od);
            fill(*w, OS, c.os);
            MessageRecorder boxes;
            w->ui().calculate_btn->click();
            ASSERT_EQ(boxes.messages().size(), 1u);
            EXPECT_EQ(boxes.last().kind, dialog_seam::MessageKind::Warning);
            EXPECT_EQ(boxes.last().title, tr(lang, c.title));
            // The two sentences of the "No Data" text are separate entries in the translation
            // table. The expected text is therefore split at the line break, translated piece by
            // piece and joined again.
            QStringList lines;
            for (const QString& line : QString::fromUtf8(c.text).split('\n')) lines << tr(lang, line);
            EXPECT_EQ(boxes.last().text, lines.join('\n'));
            EXPECT_EQ(w->session().od.result, before_od);
            // Neither card may appear, even in the cases where just one eye was refused.
            EXPECT_FALSE(w->ui().od_result_card->isVisible());
            EXPECT_FALSE(w->ui().os_result_card->isVisible());
            EXPECT_FALSE(w->ui().action_buttons_container->isVisible());
            EXPECT_FALSE(w->ui().top_save_btn->isVisible());
        }
    }
    // Spot-check the Chinese texts themselves.
    auto w = make_window("zh");
    // The loop above builds its expected texts from the same table as the window, so a wrong entry
    // there would go unnoticed. These literals compare the Chinese wording independently.
    MessageRecorder boxes;
    w->ui().calculate_btn->click();
    ASSERT_EQ(boxes.messages().size(), 1u);
    EXPECT_EQ(boxes.last().title, QString::fromUtf8("无数据"));
    EXPECT_EQ(boxes.last().text, QString::fromUtf8("双眼均未找到有效数据。\n请至少输入一只眼睛的数值。"));
}

TEST(ZozorivovFlow, EqualKPassAndAnInactiveEyeIsNotChecked)
{
    auto w = make_window("en");
    w->show();
    // Right eye: equal K, no toric lens. Left eye: K inverted but no diameter.
    fill(*w, OD, {0, 0, 0, "11.5", "Zo 5mm", 43.0, 43.0});
    // Without a corneal diameter the eye counts as inactive and is skipped before the K check. Its
    // K steep of 42.75 below the K flat of 43.00 would otherwise raise the keratometry message.
    fill(*w, OS, {0, 0, 0, "", "Zo 5mm", 43.0, 42.75});
    MessageRecorder boxes;
    w->ui().calculate_btn->click();
    EXPECT_TRUE(boxes.empty());
    ASSERT_TRUE(w->session().od.result.has_value());
    // Equal Ks are accepted, since the rule refuses only a K steep below K flat, and the
    // difference of zero leaves the lens without a T.
    EXPECT_FALSE(w->session().od.result->to_map().contains("T"));
    EXPECT_EQ(w->ui().od_result_card->badge_label()->text(), "VYR Night XOV");
    EXPECT_FALSE(w->session().os.result.has_value());
    EXPECT_FALSE(w->ui().os_result_card->isVisible());
}

TEST(ZozorivovFlow, SkippedEyeLosesItsRecordPairAndCard)
{
    auto w = make_window("en");
    w->show();
    fill(*w, OD, kRightEntry);
    // The Ks are equal at 43.00, so the cylinder of -1.0 is all internal astigmatism. The label is
    // therefore visible first, and its removal can be checked.
    fill(*w, OS, {-1.0, -1.0, 90, "11.5", "Zo 5mm", 43.0, 43.0, "0"});
    w->ui().calculate_btn->click();
    ASSERT_TRUE(w->ui().os_result_card->isVisible());
    ASSERT_TRUE(w->session().os.internal_astigmatism.has_value());
    ASSERT_TRUE(w->ui().os_result_card->astigmatism_label()->isVisible());

    // The left eye is skipped, then the right one.
    w->field_as<QLineEdit>(OS + QString::fromUtf8("_Corneal ø 30°"))->clear();
    MessageRecorder boxes;
    w->ui().calculate_btn->click();
    EXPECT_TRUE(boxes.empty());
    // Skipping an eye has to erase its previous result and internal astigmatism as well as hide
    // the card; a leftover record could still be saved with the other eye.
    EXPECT_FALSE(w->session().os.result.has_value());
    EXPECT_FALSE(w->session().os.internal_astigmatism.has_value());
    EXPECT_FALSE(w->ui().os_result_card->isVisible());
    EXPECT_TRUE(w->ui().od_result_card->isVisible());

    // The left eye returns while the right one is skipped, which checks the same clean-up in the
    // other direction and that a hidden card can be shown again.
    fill(*w, OS, {-1.0, 0, 0, "11.5", "Zo 5mm", 43.0, 43.0});
    w->field_as<QLineEdit>(OD + QString::fromUtf8("_Corneal ø 30°"))->clear();
    w->ui().calculate_btn->click();
    EXPECT_FALSE(w->session().od.result.has_value());
    EXPECT_FALSE(w->session().od.internal_astigmatism.has_value());
    EXPECT_FALSE(w->ui().od_result_card->isVisible());
    EXPECT_TRUE(w->ui().os_result_card->isVisible());
}

TEST(ZozorivovFlow, ChangedFieldsHoldBackTheirEyesResultUntilTheNextCalculation)
{
    struct Case {
        const char* what;
        // Each change touches the left eye alone, through a different route: an import, a text
        // edit and a combo choice. The right card must not become outdated in any of them.
        std::function<void(VYRNCalculator&)> change_left_eye;
    };
    const Case cases[] = {
        {"topography import",
         [](VYRNCalculator& w) {
             w._on_topography_imported("OS", QString(), models::KeratometryRecord::from_map({{"K flat", 43.5}, {"K steep", "44.25"}}), "");
         }},
        {"typing", [](VYRNCalculator& w) { w.field_as<QLineEdit>(OS + "_Axis flat")->setText("15"); }},
        {"Zo choice", [](VYRNCalculator& w) { w.field_as<QComboBox>(OS + "_Zo_combo")->setCurrentText("Zo 6mm"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto w = calculated_window("en");
        ASSERT_FALSE(w->ui().os_result_card->is_outdated());

        c.change_left_eye(*w);
        EXPECT_TRUE(w->ui().os_result_card->outdated_label()->isVisible());
        EXPECT_FALSE(w->ui().od_result_card->is_outdated());
        // The buttons act on both eyes together, so one outdated eye disables them even though the
        // right result still matches its fields.
        for (QPushButton* button : {w->ui().top_save_btn.data(), w->ui().top_send_btn.data(), w->ui().top_copy_btn.data(),
                                    w->ui().top_pdf_btn.data()})
            EXPECT_FALSE(button->isEnabled());

        // Whatever asks for them (buttons, function keys), the outdated
        // results are neither saved, sent, copied nor printed.
        for (const auto& [name, action] : w->ui().action_handler->get_all_actions().toStdMap()) {
            // Recorder and file answerer are created anew for each action, so exactly one refusal
            // has to come from that action and nothing carries over.
            MessageRecorder boxes;
            test_support::FileDialogAnswerer files;
            // Called directly and not through a button, because a disabled button would not fire.
            // This shows that the action itself refuses outdated results.
            action();
            ASSERT_EQ(boxes.messages().size(), 1u) << name.toStdString();
            EXPECT_EQ(boxes.last().title, "Results out of date");
            EXPECT_TRUE(boxes.last().text.contains("Left Eye (OS)"));
            // The message names the eye that needs a new calculation and leaves out the one that
            // is still current.
            EXPECT_FALSE(boxes.last().text.contains("Right Eye (OD)"));
            // No file dialog was requested, so the refusal comes before the user is asked where to
            // write anything.
            EXPECT_TRUE(files.requests().empty());
        }
        for (const Qt::Key key : {Qt::Key_F5, Qt::Key_F6}) {
            MessageRecorder boxes;
            test_support::FileDialogAnswerer files;
            QTest::keyClick(w.get(), key);
            ASSERT_EQ(boxes.messages().size(), 1u) << key;
            EXPECT_EQ(boxes.last().title, "Results out of date");
            EXPECT_TRUE(files.requests().empty());
        }
        EXPECT_EQ(w->ui().name_input->text(), "Client 12");  // nothing was saved and cleared

        // Zozorivov again: the result matches its fields and may go out.
        MessageRecorder boxes;
        // The recorder in this scope is separate from those in the loops above, so the last check
        // covers only this new calculation.
        w->ui().calculate_btn->click();
        EXPECT_FALSE(w->ui().os_result_card->is_outdated());
        EXPECT_TRUE(w->ui().top_save_btn->isEnabled());
        EXPECT_TRUE(w->results_match_fields());
        EXPECT_TRUE(boxes.empty());
    }
}

TEST(ZozorivovFlow, UnreadableFlatAxisLeavesNoInternalAstigmatism)
{
    auto w = make_window("en");
    w->show();
    fill(*w, OD, kRightEntry);
    w->ui().calculate_btn->click();
    ASSERT_TRUE(w->ui().od_result_card->astigmatism_label()->isVisible());

    // The axis is a free text field, so it can hold something that is not a number. The lens does
    // not depend on it, but the internal astigmatism does.
    w->field_as<QLineEdit>(OD + "_Axis flat")->setText("1O");  // a letter O
    // Changing the sphere as well makes the second calculation recognisable: M has to go from
    // "2.25" to "3.00", so a result left over from the first click cannot pass.
    w->field_as<QDoubleSpinBox>(OD + "_sphere")->setValue(-3.0);
    w->ui().calculate_btn->click();
    ASSERT_TRUE(w->session().od.result.has_value());
    EXPECT_EQ(w->session().od.result->to_map().value("M"), "3.00");  // the lens is still computed
    // The unreadable text is echoed in the record exactly as typed and is neither dropped nor
    // replaced by a number.
    EXPECT_EQ(w->session().od.result->to_map().value("axis_flat"), "1O");
    // The earlier internal astigmatism has to be removed, because it was worked out from an axis
    // that no longer stands in the field.
    EXPECT_FALSE(w->session().od.internal_astigmatism.has_value());
    EXPECT_FALSE(w->ui().od_result_card->astigmatism_label()->isVisible());
    EXPECT_TRUE(w->ui().od_result_card->isVisible());
}

TEST(ZozorivovFlow, ResultPageTitleFollowsLanguageAndName)
{
    struct Case {
        const char* lang;
        const char* name;
        const char* title;
    };
    // Spaces around the name are trimmed for the title. Without a name, English and French show a
    // warning, while Chinese shows its plain heading.
    const Case cases[] = {
        {"en", "", "⚠️ No reference"},
        {"en", "  Client 12 ", "Results for Client 12"},
        {"zh", "Client 12", "计算结果 – Client 12"},
        {"zh", "", "计算结果"},
        {"fr", "", "⚠️ No reference"},
        {"fr", "Dupont", "Results for Dupont"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.lang) + " '" + c.name + "'");
        auto w = make_window(c.lang);
        fill(*w, OD, kRightEntry);
        w->ui().name_input->setText(QString::fromUtf8(c.name));
        w->ui().calculate_btn->click();
        EXPECT_EQ(w->ui().results_title_label->text(), QString::fromUtf8(c.title));
        // Only the caption of the label is translated; the value and the axis keep the same form
        // in each language.
        EXPECT_EQ(w->ui().od_result_card->astigmatism_label()->text(),
                  tr(c.lang, "Internal Astigmatism") + QString::fromUtf8(": -1.75 @ 90°"));
    }
}

TEST(WindowLayout, LabelsInEachLanguage)
{
    struct Case {
        const char* lang;
        const char* placeholder;
        const char* calculate;
        const char* save;
        const char* right_heading;
        const char* cyl_label;
        const char* zo_label;
        const char* preview;
        const char* preview_box;
        const char* right_group;
        const char* home_tip;
    };
    // The French row is deliberately mixed: the topography texts are French, while headings such
    // as "Right Eye (OD)" stay English. A change to the French table has to be followed here.
    const Case cases[] = {
        {"zh", "患者姓名", "计算", "保存", "右眼 (OD) - 夜戴型", "柱镜", "光学区", "右眼地形图\n\n右键点击导入",
         "右眼地形图", "右眼 (OD)", "计算"},
        {"en", "Patient Name", "Zozorivov", "Save", "Right Eye (OD) - VYR Night", "Cyl", "Zo",
         "Topography OD\n\nRight-click to import", "Topography OD", "Right Eye (OD)", "Calculation"},
        {"fr", "Name", "Zozorivov", "💾 Save Order", "Right Eye (OD) - VYR Night", "Cyl", "Zo",
         "Topographie OD\n\nClick droit pour importer", "Topographie OD", "Right Eye (OD)", "Calculation"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lang);
        auto w = make_window(c.lang);
        EXPECT_EQ(w->current_language(), c.lang);
        // The window title and the title label are expected to be empty in each of the three
        // languages.
        EXPECT_EQ(w->windowTitle(), "");
        EXPECT_EQ(w->ui().title->text(), "");
        EXPECT_EQ(w->ui().name_input->placeholderText(), QString::fromUtf8(c.placeholder));
        EXPECT_EQ(w->ui().calculate_btn->text(), QString::fromUtf8(c.calculate));
        EXPECT_EQ(w->ui().save_btn->text(), QString::fromUtf8(c.save));
        EXPECT_EQ(w->ui().od_dynamic_label->text(), QString::fromUtf8(c.right_heading));
        // Field labels are looked up by object name, with the eye as suffix, so the lookup does
        // not depend on the translated text being checked.
        EXPECT_EQ(w->field_label("field_label_Cyl_od")->text(), QString::fromUtf8(c.cyl_label));
        EXPECT_EQ(w->field_label("field_label_Zo_os")->text(), QString::fromUtf8(c.zo_label));
        EXPECT_EQ(w->ui().topo_image_od->text(), QString::fromUtf8(c.preview));
        EXPECT_EQ(w->findChild<QGroupBox*>("groupbox_topo_od")->title(), QString::fromUtf8(c.preview_box));
        EXPECT_EQ(w->ui().od_input_group->title(), QString::fromUtf8(c.right_group));
        EXPECT_EQ(w->ui().home_btn->toolTip(), QString::fromUtf8(c.home_tip));
        // Every field label of both eyes is the table's entry for its text.
        for (const QString& name : w->field_label_names())
            EXPECT_EQ(w->field_label(name)->text(), tr(c.lang, w->field_label_original(name))) << name.toStdString();
    }
}

TEST(WindowLayout, SwitchingLanguageRelabelsAndSavesIt)
{
    auto w = make_window("zh");
    w->show();
    fill(*w, OD, kRightEntry);
    w->ui().calculate_btn->click();
    ASSERT_EQ(w->ui().top_save_btn->text(), QString::fromUtf8("💾 保存订单"));

    w->switch_language("en");
    // Reading the file back shows that the switch was saved to disk, so a later start would use it
    // as well.
    EXPECT_EQ(translations::load_language(), "en");
    EXPECT_EQ(w->current_language(), "en");
    EXPECT_EQ(w->ui().calculate_btn->text(), "Zozorivov");
    EXPECT_EQ(w->ui().top_save_btn->text(), QString::fromUtf8("💾 Save Order"));  // the row is visible
    EXPECT_EQ(w->ui().od_input_group->title(), "Right Eye (OD)");
    EXPECT_EQ(w->field_label("field_label_K_Flat_od")->text(), "K Flat");
    EXPECT_EQ(w->ui().history_btn->toolTip(), "Order History");
    EXPECT_EQ(w->ui().floating_btn->toolTip(), "View patients and lenses");
    // Tooltips are checked too, because buttons without a caption have no other text that would
    // show a missed translation.
    EXPECT_EQ(w->ui().clear_button->toolTip(), "Clear fields");

    // A second switch in the same window checks that labels are looked up from their original text
    // and not from whatever the previous language left on screen.
    w->switch_language("fr");
    EXPECT_EQ(w->ui().name_input->placeholderText(), "Name");
    EXPECT_EQ(w->field_label("field_label_Sphere_os")->text(), "Sphere");
    EXPECT_EQ(w->ui().send_btn->text(), QString::fromUtf8("🚀 Send Order"));
    EXPECT_EQ(w->ui().topo_image_od->text(), "Topographie OD\n\nClick droit pour importer");
    EXPECT_EQ(w->findChild<QGroupBox*>("groupbox_topo_os")->title(), "Topographie OS");
    EXPECT_EQ(w->current_language(), "fr");
}

TEST(WindowLayout, ClearingReturnsToTheInputState)
{
    auto w = calculated_window("en");
    ASSERT_TRUE(w->ui().od_result_card->isVisible());

    w->clear_all_fields();
    EXPECT_EQ(w->ui().name_input->text(), "");
    EXPECT_FALSE(w->session().od.result.has_value());
    EXPECT_FALSE(w->session().os.result.has_value());
    EXPECT_FALSE(w->session().od.internal_astigmatism.has_value());
    // The fields return to the values that an untouched window shows: 30.0 for K and "Zo 5mm".
    EXPECT_DOUBLE_EQ(w->field_as<QDoubleSpinBox>(OD + "_KFlat")->value(), 30.0);
    EXPECT_EQ(w->field_as<QComboBox>(OD + "_Zo_combo")->currentText(), "Zo 5mm");
    EXPECT_FALSE(w->ui().od_result_card->isVisible());
    EXPECT_FALSE(w->ui().os_result_card->isVisible());
    EXPECT_FALSE(w->ui().results_section->isVisible());
    EXPECT_FALSE(w->ui().action_buttons_container->isVisible());
    // The classic page's cards keep only their heading; its fields are gone.
    EXPECT_EQ(w->ui().result_layout_od->count(), 1);
    // The lookup has to give a null pointer after the clear; returning the old address would hand
    // out a widget that is gone.
    EXPECT_EQ(w->result_widget("od_p_field"), nullptr);

    // A calculation after the clear still works and shows the chip on the card.
    fill(*w, OD, kRightEntry);
    MessageRecorder boxes;
    // The clear removed widgets that the next calculation fills again, so this click checks that
    // they are rebuilt or their absence is tolerated.
    w->ui().calculate_btn->click();
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(w->ui().od_result_card->isVisible());
    EXPECT_TRUE(w->ui().od_result_card->astigmatism_label()->isVisible());
}

TEST(WindowLayout, ImportedTopographyFillsNameAndFields)
{
    auto w = make_window("en");
    // The keys mix several spellings, and K flat is present twice with different values, 42.5 and
    // 41.0, so the record has to choose one. Numbers and numeric text are mixed as well.
    const QVariantMap k = {
        {"K flat", 42.5}, {"KFlat", 41.0}, {"K steep", "43.25"}, {"AxisFlat", 12.0},
        {"Exc flat", 0.35}, {"exc_steep", 0.72}, {"Axis steep", 102.0},
    };
    w->_on_topography_imported("OS", QString(), models::KeratometryRecord::from_map(k), "Unknown Patient");
    // "Unknown Patient" is a placeholder, so it must not be written into the empty name field.
    EXPECT_EQ(w->ui().name_input->text(), "");
    // Of the two spellings, "K flat" wins over "KFlat", so the box shows 42.5 and not 41.0.
    EXPECT_DOUBLE_EQ(w->field_as<QDoubleSpinBox>(OS + "_KFlat")->value(), 42.5);
    EXPECT_DOUBLE_EQ(w->field_as<QDoubleSpinBox>(OS + "_K steep")->value(), 43.25);
    EXPECT_EQ(w->field_as<QLineEdit>(OS + "_Axis flat")->text(), "12.0");
    // The imported eccentricities do not arrive unchanged: 0.35 is raised to 0.40, and 0.72 below
    // is lowered to 0.60.
    EXPECT_DOUBLE_EQ(w->field_as<QDoubleSpinBox>(OS + "_Exc Flat")->value(), 0.40);
    EXPECT_DOUBLE_EQ(w->field_as<QDoubleSpinBox>(OS + "_Exc steep")->value(), 0.60);

    w->_on_topography_imported("OD", QString(), models::KeratometryRecord::from_map({{"Exc flat", "abc"}}), "Client 7");
    EXPECT_EQ(w->ui().name_input->text(), "Client 7");
    // The unreadable eccentricity leaves the box at 0.0 and is not raised to 0.40 as a readable
    // low value was.
    EXPECT_DOUBLE_EQ(w->field_as<QDoubleSpinBox>(OD + "_Exc Flat")->value(), 0.0);
    w->_on_topography_imported("OD", QString(), {}, "Someone Else");
    // The name set by the previous import now counts as a real one, so a later import with another
    // name does not replace it.
    EXPECT_EQ(w->ui().name_input->text(), "Client 7");

    // A thumbnail fits the preview with its shape kept, whatever size the
    // preview has; a missing file changes nothing.
    QImage thumbnail(400, 300, QImage::Format_RGB32);
    thumbnail.fill(Qt::red);
    const QString path = QDir(test_support::test_workdir()).filePath("thumb.png");
    ASSERT_TRUE(thumbnail.save(path));
    // The picture is 4:3 and both previews are relatively taller, so the width limits the size.
    // Without a frame, 200 x 200 gives 200 x 150, and 203 x 155 gives about 203 x 152.
    for (const QSize preview : {QSize(200, 200), QSize(203, 155)}) {
        w->ui().topo_image_od->setFixedSize(preview);
        w->_on_topography_imported("OD", path, {}, "");
        const QSize shown = w->ui().topo_image_od->pixmap(Qt::ReturnByValue).size();
        // The ratio is 1 when width to height is exactly 4:3. The tolerance covers rounding to
        // whole pixels: 203 x 152 gives 609 / 608, about 1.002.
        EXPECT_NEAR(shown.width() * 3.0 / (shown.height() * 4.0), 1.0, 0.02) << shown.width() << "x" << shown.height();
        const QSize room = w->ui().topo_image_od->contentsRect().size();
        // At least one side has to fill the available room, so a picture that is merely small
        // enough does not pass.
        EXPECT_TRUE(shown.width() == room.width() || shown.height() == room.height());
        EXPECT_LE(shown.width(), room.width());
        EXPECT_LE(shown.height(), room.height());
    }
    w->_on_topography_imported("OS", path + ".missing", {}, "");
    // Returned by value, the pixmap of a label without a picture is a null pixmap, which makes
    // this check possible without testing a pointer first.
    EXPECT_TRUE(w->ui().topo_image_os->pixmap(Qt::ReturnByValue).isNull());

    // A language switch keeps the imported map; the empty preview follows the language.
    for (const QString lang : {"zh", "fr", "en"}) {
        w->switch_language(lang);
        // Setting a text on a QLabel removes its pixmap, so relabelling has to leave a preview
        // that holds a map alone.
        EXPECT_FALSE(w->ui().topo_image_od->pixmap(Qt::ReturnByValue).isNull()) << lang.toStdString();
        EXPECT_EQ(w->ui().topo_image_os->text(), tr(lang, "Topographie OS\n\nClick droit pour importer"));
    }

    MessageRecorder boxes;
    // The signal is raised by hand, so the path from controller to message box is tested without a
    // file that fails to read.
    emit w->topography_controller()->error_occurred("fichier illisible");
    ASSERT_EQ(boxes.messages().size(), 1u);
    EXPECT_EQ(boxes.last().kind, dialog_seam::MessageKind::Critical);
    EXPECT_EQ(boxes.last().title, "Topography Error");
    EXPECT_EQ(boxes.last().text, "fichier illisible");
}

TEST(WindowLayout, WheelOverAnUnfocusedFieldLeavesItsValueToThePage)
{
    auto w = make_window("en");
    w->show();
    // hasFocus is true only inside the active window, so the window has to be made active before
    // the focus checks can mean anything.
    QApplication::setActiveWindow(w.get());
    fill(*w, OD, kRightEntry);

    // Brings the three kinds of widget to one comparable value. The combo box comes last and is
    // not tested for null, so a new kind of field needs its own branch before it.
    auto value_of = [&](QWidget* f) -> QVariant {
        if (auto* d = qobject_cast<QDoubleSpinBox*>(f)) return d->value();
        if (auto* i = qobject_cast<QSpinBox*>(f)) return i->value();
        return qobject_cast<QComboBox*>(f)->currentIndex();
    };
    // Three notches up; true when the field took them (an event it leaves
    // goes on to its parents, up to the scrolling page).
    auto wheel = [](QWidget* f) {
        bool taken = false;
        for (int notch = 0; notch < 3; ++notch) {
            const QPointF centre(f->width() / 2.0, f->height() / 2.0);
            // A delta of 120 is one notch of a standard wheel, and the positive sign means
            // upwards. The event is built anew for each notch, so its accepted state is not
            // inherited from the previous one.
            QWheelEvent event(centre, f->mapToGlobal(centre.toPoint()), QPoint(), QPoint(0, 120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(f, &event);
            taken = taken || event.isAccepted();
        }
        return taken;
    };
    // Wheeling up moves a combo box towards its first entry. At index 0 it could not change
    // anyway, and the check would pass without proving anything.
    w->field_as<QComboBox>(OD + "_Zo_combo")->setCurrentIndex(1);
    for (const char* suffix : {"KFlat", "K steep", "Exc Flat", "sphere", "axis", "Zo_combo"}) {
        SCOPED_TRACE(suffix);
        QWidget* f = w->field(OD + "_" + suffix);
        ASSERT_NE(f, nullptr);
        // Focus is moved to the name field each time, so the field under test is known to be
        // without focus when the wheel reaches it.
        w->ui().name_input->setFocus();
        const QVariant before = value_of(f);
        EXPECT_FALSE(wheel(f));
        EXPECT_EQ(value_of(f), before);
        // The wheel alone never gives the field focus.
        EXPECT_NE(f->focusPolicy() & Qt::WheelFocus, Qt::WheelFocus);
    }

    // A field the practitioner has clicked into takes the wheel.
    auto* k_flat = w->field_as<QDoubleSpinBox>(OD + "_KFlat");
    k_flat->setFocus();
    ASSERT_TRUE(k_flat->hasFocus());
    EXPECT_TRUE(wheel(k_flat));
    // Three notches at a step of 0.25 from 42.0 give 42.75.
    EXPECT_DOUBLE_EQ(k_flat->value(), 42.0 + 3 * 0.25);
}

TEST(WindowLayout, ExitButtonIconShrinksUnderThePointer)
{
    auto w = make_window("en");
    EXPECT_EQ(w->ui().exit_btn->iconSize(), QSize(40, 40));
    // The event is sent directly to the button, so the test does not depend on a real pointer or
    // on where the window lies.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(w->ui().exit_btn, &enter);
    EXPECT_EQ(w->ui().exit_btn->iconSize(), QSize(20, 20));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(w->ui().exit_btn, &leave);
    EXPECT_EQ(w->ui().exit_btn->iconSize(), QSize(20, 20));
}

TEST(WindowLayout, HistoryPageIsRebuiltOnEachVisit)
{
    auto w = make_window("en");
    // Kept for its address alone, to compare with the page found at the same index after the
    // click; it is not dereferenced afterwards.
    QWidget* first = w->ui().stack->widget(1);
    w->ui().history_btn->click();
    // The count stays at 3 because the new page takes the place of the old one at index 1. A page
    // appended on each visit would make the stack grow.
    EXPECT_EQ(w->ui().stack->count(), 3);
    EXPECT_EQ(w->ui().stack->currentIndex(), 1);
    EXPECT_NE(w->ui().stack->widget(1), first);
    EXPECT_TRUE(w->ui().history_btn->is_active());
    EXPECT_FALSE(w->ui().home_btn->is_active());
    w->ui().home_btn->click();
    EXPECT_EQ(w->ui().stack->currentIndex(), 0);
    // Going back also moves the highlight to the home button, so the menu and the visible page
    // agree.
    EXPECT_TRUE(w->ui().home_btn->is_active());
}

TEST(WindowLayout, WearersButtonAndPdfExportOpenTheirDialogs)
{
    auto w = make_window("en");
    w->show();
    fill(*w, OD, kRightEntry);
    w->ui().calculate_btn->click();
    {
        // The wearers button runs the wearer browser modally over the window.
        MessageRecorder boxes;
        QString title;
        // Armed before the click, since the click does not return until the modal dialog is
        // closed. The callback runs inside the dialog's event loop, notes the title and rejects
        // it.
        QTimer::singleShot(0, [&] {
            if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                title = d->windowTitle();
                d->reject();
            }
        });
        w->ui().floating_btn->click();
        // The title is still empty if no dialog opened, so this also proves that the dialog
        // appeared.
        EXPECT_EQ(title, QString::fromUtf8("👁️ Patients and Lenses"));
        EXPECT_TRUE(boxes.empty());
    }
    EXPECT_TRUE(w->session().od.result.has_value());  // nothing was cleared

    // The PDF export is in this build: it asks where to save the report.
    MessageRecorder boxes;
    // Stands in for the file dialog, which would otherwise block the test, and keeps each request
    // for checking.
    test_support::FileDialogAnswerer files;
    w->ui().top_pdf_btn->click();
    // The left eye was never filled here, so the export also has to work with a result for one
    // eye.
    ASSERT_EQ(files.requests().size(), 1u);
    EXPECT_EQ(files.requests().front().caption, "Save PDF Report");
    EXPECT_TRUE(boxes.empty());
}

TEST(WindowLayout, SettingsButtonHighlightsWhileItsDialogIsOpen)
{
    auto w = make_window("en");
    w->show();
    // Taken before the click as the reference for both later comparisons: the style has to differ
    // while the dialog is open and be identical again afterwards.
    const QString normal_style = w->ui().lock_btn->styleSheet();
    QString style_while_open;
    bool dialog_seen = false;
    QTimer::singleShot(0, [&] {
        style_while_open = w->ui().lock_btn->styleSheet();
        if (QWidget* modal = QApplication::activeModalWidget()) {
            dialog_seen = true;
            // Closing the dialog ends its event loop and lets the click below return. If no dialog
            // appears, dialog_seen stays false and the test fails on that.
            modal->close();
        }
    });
    w->ui().lock_btn->click();
    EXPECT_TRUE(dialog_seen);
    EXPECT_NE(style_while_open, normal_style);
    EXPECT_EQ(w->ui().lock_btn->styleSheet(), normal_style);
    EXPECT_FALSE(w->ui().lock_btn->is_active());
    EXPECT_NE(w->account_settings_dialog(), nullptr);
}

// Every colour a stylesheet of the window names is one the theme knows: a
// misspelt name would reach Qt as "@name" and the rule would be dropped.
TEST(MainWindowTheme, EveryStylesheetColourNameIsKnown)
{
    auto w = calculated_window("en");
    // An empty stylesheet would contain no unknown names and pass the next check without testing
    // anything.
    ASSERT_FALSE(w->styleSheet().isEmpty());
    const QStringList unresolved = test_support::unresolved_colour_names(w.get());
    EXPECT_TRUE(unresolved.isEmpty()) << unresolved.join("\n").toStdString();
}

// Renders the calculated window to PNG files when VYRN_GRAB_DIR names a folder
// (for looking at the layout); otherwise skipped.
TEST(MainWindowScreens, GrabCalculatedWindow)
{
    const char* out = std::getenv("VYRN_GRAB_DIR");
    // Skipping keeps ordinary runs from writing files and shows up as skipped instead of passed.
    if (!out) GTEST_SKIP() << "set VYRN_GRAB_DIR to write the screenshots";
    for (const QString lang : {"zh", "en"}) {
        auto w = calculated_window(lang);
        // Lets pending layout and paint events run first, so the grab shows the finished window
        // and not an intermediate state.
        QApplication::processEvents();
        const QString base = QDir(QString::fromLocal8Bit(out)).filePath("calculated_" + lang);
        EXPECT_TRUE(w->grab().save(base + "_top.png"));
        // Scrolls the results into view for the second picture, because grabbing the window
        // captures just the part of the page that is visible.
        w->ui().main_scroll_area->ensureWidgetVisible(w->ui().results_section);
        QApplication::processEvents();
        EXPECT_TRUE(w->grab().save(base + "_results.png"));
        // The whole calculation page at once.
        QWidget* page = w->ui().main_scroll_area->widget();
        // Grabbing the scroll area's inner widget instead of the window also captures the parts
        // that are scrolled out of sight.
        EXPECT_TRUE(page->grab().save(base + "_page.png"));
        // The smallest window.
        w->resize(w->minimumSize());
        // The resize posts layout work; without running the events, the picture could still show
        // the previous arrangement.
        QApplication::processEvents();
        EXPECT_TRUE(w->grab().save(base + "_minimum.png"));
    }
}

}  // namespace
