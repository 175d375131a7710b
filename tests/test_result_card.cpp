/*
 * Checks the card that shows one eye's lens result: its values, designation badge, astigmatism
 * chip, range notes and T row. Each test makes a card under a host window that is on screen, feeds
 * it records through update_values and reads the child widgets back by parameter or object name. A
 * card starts hidden and is shown by a record that is not empty, so visibility checks depend on
 * the calls made before them. The interface language is shared by the whole process and is set
 * before the first test runs.
 */
#include "core/translation_manager.h"
#include "ui/widgets/result_card.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <memory>

namespace {

// These tests read the texts in their source language.
class SourceTexts : public ::testing::Environment {
    void SetUp() override { core::translation_manager().set_current_language("fr"); }
};
::testing::Environment* const source_texts = ::testing::AddGlobalTestEnvironment(new SourceTexts);

// Builds the kind of map the card is fed with. If a key were listed twice, the later value would
// replace the earlier one.
QVariantMap record(std::initializer_list<std::pair<const char*, QVariant>> entries)
{
    QVariantMap map;
    for (const auto& [key, value] : entries) map.insert(QString::fromUtf8(key), value);
    return map;
}

// The T of 1.25 brings out the T row and the toric name, and the Zo of 5mm differs from the card's
// default of 6mm, so a field that was not filled would show.
const QVariantMap kToric = record({{"S", "42.25"}, {"M", "1.50"}, {"Diameter", "10.60"}, {"T", "1.25"},
                                   {"P", "43.00"}, {"Zo", "5mm"}, {"kflat", "42.5"}});
const QVariantMap kSpherical =
    record({{"S", "43.50"}, {"M", "2.00"}, {"Diameter", "10.80"}, {"P", "44.00"}, {"Zo", "6mm"}});

// The cast gives null for anything but a spin box, and the result is used unchecked. Use this for
// P, M, S, T and Diameter only; Zo has its own helper.
double spin_value(const ResultCard& card, const char* parameter)
{
    return qobject_cast<QDoubleSpinBox*>(card.value_field(QString::fromLatin1(parameter)))->value();
}

QComboBox* zo(const ResultCard& card)
{
    return qobject_cast<QComboBox*>(card.value_field(QStringLiteral("Zo")));
}

// The row is found by object name, such as od_t_container for the right eye, so renaming it in the
// card breaks these tests.
QWidget* t_row(const ResultCard& card)
{
    return card.findChild<QWidget*>(card.eye().toLower() + "_t_container");
}

class ResultCardTest : public ::testing::Test {
protected:
    // A top-level host, shown, so that visibility reads as on screen.
    void SetUp() override
    {
        host_ = std::make_unique<QWidget>();
        host_->show();
    }
    // The host is the card's parent and deletes it along with itself, so tests must not delete the
    // pointer. Several cards may live under the host in one test.
    ResultCard* make_card(const QString& eye)
    {
        auto* card = new ResultCard(eye, host_.get());
        return card;
    }
    std::unique_ptr<QWidget> host_;
};

TEST_F(ResultCardTest, BuiltHiddenWithNamedParts)
{
    for (const QString& eye : {QStringLiteral("OD"), QStringLiteral("OS")}) {
        SCOPED_TRACE(eye.toStdString());
        ResultCard* card = make_card(eye);
        const QString p = eye.toLower();
        // isHidden tells whether the widget itself was hidden. isVisible would be false for every
        // part of a hidden card and so could not tell them apart.
        EXPECT_TRUE(card->isHidden());
        EXPECT_EQ(card->width(), 320);
        EXPECT_EQ(card->findChild<QLabel*>(p + "_card_title")->text(), eye);
        EXPECT_EQ(card->badge_label()->text(), "VYR Night");
        EXPECT_TRUE(t_row(*card)->isHidden());
        EXPECT_TRUE(card->findChild<QLabel*>(p + "_astigmatisme_label")->isHidden());
        EXPECT_TRUE(card->findChild<QLabel*>(p + "_clamping_warning")->isHidden());
        for (const char* name : {"p", "m", "s", "t", "diameter"})
            EXPECT_NE(card->findChild<QDoubleSpinBox*>(p + "_" + name + "_value"), nullptr) << name;
        QComboBox* combo = card->findChild<QComboBox*>(p + "_zo_value");
        ASSERT_NE(combo, nullptr);
        EXPECT_EQ(combo->count(), 2);
        EXPECT_EQ(combo->itemText(0), "6mm");
        EXPECT_EQ(combo->itemText(1), "5mm");
        // One pill for each of the five number fields and one for Zo. The T pill counts although
        // its row is hidden at first.
        EXPECT_EQ(card->findChildren<QFrame*>("value_pill").size(), 6);
    }
}

TEST_F(ResultCardTest, FillsValuesAndDesignationPerEye)
{
    // One record with all that the card should show for it. The numbers are those of the fields
    // after range limits, not those of the record.
    struct Case {
        const char* label;
        const char* eye;
        QVariantMap result;
        double p, m, s, t, diameter;
        const char* zo;
        bool t_shown;
        const char* badge;
    };
    // The eye picks the suffix, XOV for OD and XOB for OS, and a T other than zero adds the T to
    // the name. In the last case P 48.00 is cut to the upper limit 47, while unreadable texts
    // count as 0 and are then raised to the lower limit: 39 for S and 10 for Diameter. A missing M
    // or T simply gives 0.
    const std::vector<Case> cases = {
        {"toric right", "OD", kToric, 43.0, 1.5, 42.25, 1.25, 10.6, "5mm", true, "VYR Night T XOV"},
        {"toric left", "OS", kToric, 43.0, 1.5, 42.25, 1.25, 10.6, "5mm", true, "VYR Night T XOB"},
        {"spherical left", "OS", kSpherical, 44.0, 2.0, 43.5, 0.0, 10.8, "6mm", false, "VYR Night XOB"},
        {"spherical right", "OD", kSpherical, 44.0, 2.0, 43.5, 0.0, 10.8, "6mm", false, "VYR Night XOV"},
        {"T zero", "OS", record({{"P", "43.00"}, {"S", "42.00"}, {"T", "0.00"}}), 43.0, 0.0, 42.0, 0.0, 10.0,
         "6mm", false, "VYR Night XOB"},
        {"out of range and unreadable values", "OD",
         record({{"P", "48.00"}, {"M", "abc"}, {"S", "--"}, {"T", "xyz"}, {"Diameter", ""}}), 47.0, 0.0, 39.0, 0.0,
         10.0, "6mm", false, "VYR Night XOV"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case gets a new card, so no value can be left over from the case before.
        ResultCard* card = make_card(QString::fromLatin1(c.eye));
        card->update_values(c.result);
        EXPECT_TRUE(card->isVisible());
        EXPECT_DOUBLE_EQ(spin_value(*card, "P"), c.p);
        EXPECT_DOUBLE_EQ(spin_value(*card, "M"), c.m);
        EXPECT_DOUBLE_EQ(spin_value(*card, "S"), c.s);
        EXPECT_DOUBLE_EQ(spin_value(*card, "T"), c.t);
        EXPECT_DOUBLE_EQ(spin_value(*card, "Diameter"), c.diameter);
        EXPECT_EQ(zo(*card)->currentText(), c.zo);
        EXPECT_EQ(t_row(*card)->isVisible(), c.t_shown);
        EXPECT_EQ(card->badge_label()->text(), c.badge);
        EXPECT_EQ(card->title_label()->text(), c.eye);
        EXPECT_TRUE(card->astigmatism_label()->isHidden());
        EXPECT_TRUE(card->warning_label()->isHidden());
    }
}

TEST_F(ResultCardTest, ZoTextSelectsItem)
{
    // Text that means 5 picks 5mm, with or without unit, spaces or decimals, and so does the plain
    // number 5. Everything else falls back to 6mm, including 5.5mm, which must not be rounded or
    // cut to 5.
    const std::vector<std::pair<QVariant, const char*>> cases = {
        {"5mm", "5mm"}, {"5", "5mm"},     {" 5mm ", "5mm"}, {"5.0", "5mm"}, {"6mm", "6mm"},
        {"5.5mm", "6mm"}, {"abc", "6mm"}, {"", "6mm"},      {5, "5mm"},
    };
    ResultCard* card = make_card("OS");
    for (const auto& [text, item] : cases) {
        SCOPED_TRACE(text.toString().toStdString());
        // Start from the other item so that a selection that did not happen shows.
        zo(*card)->setCurrentIndex(QString::fromLatin1(item) == "6mm" ? 1 : 0);
        card->update_values(record({{"P", "43.00"}, {"Zo", text}}));
        EXPECT_EQ(zo(*card)->currentText(), item);
    }
}

TEST_F(ResultCardTest, AstigmatismChip)
{
    struct Case {
        double cyl;
        int axis;
        bool shown;
        bool red;
        const char* text;
    };
    // The chip turns red only beyond one dioptre: -1.00 is still plain and -1.01 is red. A
    // cylinder of zero hides the chip, and negative zero must count as zero too.
    const std::vector<Case> cases = {
        {-1.00, 90, true, false, "Internal Astigmatism: -1.00 @ 90°"},
        {-1.01, 180, true, true, "Internal Astigmatism: -1.01 @ 180°"},
        {-0.75, 5, true, false, "Internal Astigmatism: -0.75 @ 5°"},
        {0.0, 90, false, false, nullptr},
        {-0.0, 90, false, false, nullptr},
    };
    for (const QString& eye : {QStringLiteral("OD"), QStringLiteral("OS")}) {
        // One card runs through all the cases in order, so the zero cases also prove that a chip
        // already on show is hidden again.
        ResultCard* card = make_card(eye);
        for (const Case& c : cases) {
            SCOPED_TRACE(eye.toStdString() + " " + std::to_string(c.cyl));
            card->update_values(kSpherical, c.cyl, c.axis);
            QLabel* chip = card->astigmatism_label();
            EXPECT_EQ(chip->isVisible(), c.shown);
            // Hidden cases carry no expected text, so the checks below would read a null pointer
            // without this.
            if (!c.shown) continue;
            EXPECT_EQ(chip->text(), QString::fromUtf8(c.text));
            EXPECT_EQ(chip->styleSheet().contains("#dc3545"), c.red);
        }
    }
}

TEST_F(ResultCardTest, RangeNotesInFrench)
{
    ResultCard* card = make_card("OD");
    QVariantMap result = kSpherical;
    // Range notes travel inside the record under the key _warnings, as a list that the card joins
    // with commas behind one heading.
    result.insert("_warnings", QStringList{"S: 48.00 → 47.00", "P: 48.00 → 47.00"});
    card->update_values(result);
    EXPECT_TRUE(card->warning_label()->isVisible());
    EXPECT_EQ(card->warning_label()->text(), "⚠️ Valeurs ajustées: S: 48.00 → 47.00, P: 48.00 → 47.00");

    // A record without notes must hide those of the previous record; otherwise they would seem to
    // belong to the new values.
    card->update_values(kToric);
    EXPECT_TRUE(card->warning_label()->isHidden());
}

// The card's words follow a change of language without a new calculation.
TEST_F(ResultCardTest, RetranslateRelabelsWordsChipAndNotes)
{
    ResultCard* card = make_card("OD");
    QVariantMap result = kSpherical;
    result.insert("_warnings", QStringList{"S: 48.00 → 47.00"});
    card->update_values(result, -1.25, 90);

    // Switching the language alone is not enough here: the card is relabelled by the retranslate
    // call, from the cylinder, axis and notes it kept from the last update.
    core::translation_manager().set_current_language("zh");
    card->retranslate();
    EXPECT_EQ(card->astigmatism_label()->text(), QString::fromUtf8("内散光: -1.25 @ 90°"));
    EXPECT_EQ(card->warning_label()->text(), QString::fromUtf8("⚠️ 已调整的数值： S: 48.00 → 47.00"));
    // The parameter names are gathered from all labels of the card, because these labels are
    // checked by their text and not by an object name.
    QStringList names;
    for (QLabel* label : card->findChildren<QLabel*>()) names << label->text();
    EXPECT_TRUE(names.contains(QString::fromUtf8("直径："))) << names.join('|').toStdString();
    EXPECT_FALSE(names.contains("Diameter:"));

    core::translation_manager().set_current_language("en");
    card->retranslate();
    EXPECT_EQ(card->astigmatism_label()->text(), QString::fromUtf8("Internal Astigmatism: -1.25 @ 90°"));
    EXPECT_EQ(card->warning_label()->text(), QString::fromUtf8("⚠️ Adjusted values: S: 48.00 → 47.00"));
}

TEST_F(ResultCardTest, EmptyRecordChangesNothing)
{
    ResultCard* hidden = make_card("OD");
    // The cylinder of -2.0 would bring up the chip if it were looked at before the empty record is
    // turned away.
    hidden->update_values(QVariantMap(), -2.0, 10);
    EXPECT_TRUE(hidden->isHidden());
    EXPECT_TRUE(hidden->astigmatism_label()->isHidden());

    ResultCard* shown = make_card("OS");
    shown->update_values(kToric, -0.5, 30);
    // An empty record leaves everything as it was, even the chip, which a cylinder of 0.0 would
    // hide if the record held values.
    shown->update_values(QVariantMap(), 0.0, 0);
    EXPECT_TRUE(shown->isVisible());
    EXPECT_DOUBLE_EQ(spin_value(*shown, "T"), 1.25);
    EXPECT_EQ(shown->badge_label()->text(), "VYR Night T XOB");
    EXPECT_TRUE(shown->astigmatism_label()->isVisible());
}

TEST_F(ResultCardTest, ClearPutsDefaultsBackAndHides)
{
    ResultCard* card = make_card("OD");
    QVariantMap result = kToric;
    result.insert("_warnings", QStringList{"M: 5.00 → 4.00"});
    card->update_values(result, -1.5, 90);
    // Title and summary are set by hand because update_values is not what fills them here.
    // Clearing empties the summary but must leave the title alone.
    card->title_label()->setText("Right Eye (OD)\nVYR Night T XOV");
    card->summary_label()->setText("note");

    card->clear_values();
    EXPECT_TRUE(card->isHidden());
    EXPECT_DOUBLE_EQ(spin_value(*card, "P"), 43.0);
    // The defaults after clearing are not what missing values give: S goes to 43.0 and Diameter to
    // 10.5, whereas an unreadable S or Diameter in a record ends at 39.0 and 10.0.
    EXPECT_DOUBLE_EQ(spin_value(*card, "S"), 43.0);
    EXPECT_DOUBLE_EQ(spin_value(*card, "M"), 0.0);
    EXPECT_DOUBLE_EQ(spin_value(*card, "T"), 0.0);
    EXPECT_DOUBLE_EQ(spin_value(*card, "Diameter"), 10.5);
    EXPECT_EQ(zo(*card)->currentText(), "6mm");
    EXPECT_TRUE(card->astigmatism_label()->text().isEmpty());
    EXPECT_TRUE(card->astigmatism_label()->isHidden());
    EXPECT_TRUE(card->warning_label()->text().isEmpty());
    EXPECT_TRUE(card->warning_label()->isHidden());
    EXPECT_EQ(card->badge_label()->text(), "VYR Night");
    EXPECT_TRUE(card->summary_label()->text().isEmpty());
    // Left as they were.
    EXPECT_EQ(card->title_label()->text(), "Right Eye (OD)\nVYR Night T XOV");
    // The T row is not hidden by clearing. The check uses isHidden because the card itself is
    // hidden now, which would make isVisible false in any case.
    EXPECT_FALSE(t_row(*card)->isHidden());
}

TEST_F(ResultCardTest, ShowTParameterTogglesRow)
{
    ResultCard* card = make_card("OS");
    card->update_values(kSpherical);
    // The row can be forced open although this record has no T, so the caller's choice overrides
    // what update_values decided.
    card->show_t_parameter(true);
    EXPECT_TRUE(t_row(*card)->isVisible());
    card->show_t_parameter(false);
    EXPECT_FALSE(t_row(*card)->isVisible());
}

// Saving, sending and copying use the stored record, so nothing typed,
// wheeled or picked on the card may change what it shows.
TEST_F(ResultCardTest, ValueFieldsAcceptNoEdits)
{
    ResultCard* card = make_card("OD");
    card->update_values(kToric);
    for (const char* parameter_name : {"P", "M", "S", "T", "Diameter"}) {
        const QString parameter = QString::fromLatin1(parameter_name);
        SCOPED_TRACE(parameter.toStdString());
        auto* box = qobject_cast<QDoubleSpinBox*>(card->value_field(parameter));
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->isReadOnly());
        const double before = box->value();
        box->setFocus();
        QTest::keyClick(box, Qt::Key_Up);
        QTest::keyClicks(box, "1");
        // An angle of 120 is one notch of an ordinary mouse wheel. The event is sent straight to
        // the box, so the real pointer position does not matter.
        QWheelEvent wheel(QPointF(5, 5), box->mapToGlobal(QPoint(5, 5)), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(box, &wheel);
        EXPECT_DOUBLE_EQ(box->value(), before);
    }
    QComboBox* combo = zo(*card);
    ASSERT_EQ(combo->currentText(), "5mm");
    QTest::keyClick(combo, Qt::Key_Up);
    QTest::keyClick(combo, Qt::Key_Down);
    // 5mm is the second item, so one notch upwards would select 6mm if the combo box took the
    // wheel.
    QWheelEvent wheel(QPointF(5, 5), combo->mapToGlobal(QPoint(5, 5)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(combo, &wheel);
    QTest::mouseClick(combo, Qt::LeftButton);
    EXPECT_EQ(combo->currentText(), "5mm");
    // The click must not even open the list, since an item could then be picked from it.
    EXPECT_FALSE(combo->view()->isVisible());
    EXPECT_EQ(combo->focusPolicy(), Qt::NoFocus);
}

}  // namespace
