#include "core/translation_manager.h"
#include "tools/resultats_calculs.h"

#include "test_support.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLayoutItem>
#include <QLineEdit>
#include <QScrollArea>
#include <QSpinBox>
#include <QTest>
#include <QToolTip>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <memory>

namespace {

// These tests read the texts in their source language.
class SourceTexts : public ::testing::Environment {
    void SetUp() override { core::translation_manager().set_current_language("fr"); }
};
::testing::Environment* const source_texts = ::testing::AddGlobalTestEnvironment(new SourceTexts);

using calculation_engine::LensResult;

// Goes through from_map, so the expected records are made the same way as records read from a map,
// and keys left out stay unset.
LensResult record(std::initializer_list<std::pair<const char*, const char*>> entries)
{
    QVariantMap map;
    for (const auto& [key, value] : entries) map.insert(QString::fromUtf8(key), QString::fromUtf8(value));
    return LensResult::from_map(map);
}

// One toric and one spherical result: T 0.75 must enable the T field and T 0.00 must leave it
// disabled.
const LensResult kRightToric = record({{"S", "42.25"}, {"M", "1.50"}, {"Diameter", "10.60"}, {"T", "0.75"},
                                        {"P", "43.00"}, {"Zo", "6mm"}});
const LensResult kLeftSpherical =
    record({{"S", "43.50"}, {"M", "2.00"}, {"Diameter", "10.80"}, {"T", "0.00"}, {"P", "44.00"}, {"Zo", "6mm"}});

// Stands in for the main window: records what the page runs on it, in order.
class FakeHost : public ResultPageHost {
public:
    FakeHost() { window.resize(400, 300); }

    QWidget* host_window() override { return &window; }
    fitting::FittingSession& session() override { return fitting; }
    // An eye without a choice is told by nullopt, which is not the same as a choice text holding
    // neither 5 nor 6.
    std::optional<QString> zo_choice_text(const QString& eye) override
    {
        return eye == QLatin1String("OD") ? zo_od : zo_os;
    }
    std::optional<qint64> save_results_to_db(const QString& status) override
    {
        calls << "save:" + status;
        // A copy is kept at the moment of saving, so a test can see exactly what would have been
        // stored even if the record changes afterwards.
        saved_od = od;
        return save_id;
    }
    bool send_and_export() override
    {
        calls << "send";
        return send_ok;
    }
    void print_results_to_pdf() override { calls << "print"; }
    void clear_all_fields() override { calls << "clear"; }
    void refresh_result_page() override { calls << "refresh"; }

    QWidget window;
    // Must stay above the references below. Members are set up in the order they are declared, and
    // od, os and name point into this session.
    fitting::FittingSession fitting;
    std::optional<LensResult>& od = fitting.od.result;
    std::optional<LensResult>& os = fitting.os.result;
    QString& name = fitting.patient_name;
    std::optional<LensResult> saved_od;
    std::optional<QString> zo_od = QStringLiteral("Zo 5mm");
    std::optional<QString> zo_os = QStringLiteral("Zo 5mm");
    // Empty by default, so a save counts as failed until a test gives it an id.
    std::optional<qint64> save_id;
    bool send_ok = false;
    QStringList calls;
};

// Message boxes land in the host's call list, so their order shows.
class BoxesIntoCalls {
public:
    // Puts in a handler that notes each box and answers OK at once, so no modal dialog can block
    // the test. The handler refers to both this object and the host, so the host must be declared
    // first and outlive it.
    explicit BoxesIntoCalls(FakeHost& host)
    {
        previous_ = dialog_seam::set_message_handler([&host, this](const dialog_seam::MessageRequest& request) {
            host.calls << "box:" + request.title;
            boxes.push_back(request);
            return QMessageBox::Ok;
        });
    }
    // Putting the previous handler back keeps later tests from calling into an object that is
    // gone.
    ~BoxesIntoCalls() { dialog_seam::set_message_handler(previous_); }
    std::vector<dialog_seam::MessageRequest> boxes;

private:
    dialog_seam::MessageHandler previous_;
};

struct Page {
    explicit Page(FakeHost& host) : scroll(resultats_calculs::build_result_page(host, widgets, &host.window)) {}
    // Must be declared before scroll: building the page fills these widgets while scroll is being
    // initialised, so they have to exist by then.
    ResultPageWidgets widgets;
    QScrollArea* scroll;
};

TEST(ResultPage, StartUpShowsRangeMinimaAndZoChoices)
{
    FakeHost host;
    host.zo_od = QStringLiteral("Zo 5mm");
    host.zo_os = QStringLiteral("Zo 6mm");
    Page page(host);
    const ResultPageWidgets& w = page.widgets;
    ASSERT_NE(page.scroll, nullptr);
    EXPECT_TRUE(page.scroll->widgetResizable());

    for (const auto* field : {w.od_p_field.data(), w.od_m_field.data(), w.od_s_field.data(), w.od_t_field.data(),
                              w.od_diameter_field.data(), w.os_p_field.data(), w.os_m_field.data(),
                              w.os_s_field.data(), w.os_t_field.data(), w.os_diameter_field.data()})
        ASSERT_NE(field, nullptr);
    ASSERT_TRUE(w.od_zo_field && w.os_zo_field && w.od_dynamic_label && w.os_dynamic_label &&
                w.od_astigmatisme_label && w.os_astigmatisme_label && w.result_layout_od && w.result_layout_os &&
                w.results_title_label && w.save_btn && w.send_btn && w.print_btn && w.copy_btn);

    // With no record the fields stand at the bottom of their ranges, and T is disabled because
    // there is no toric value to show.
    for (const bool right : {true, false}) {
        SCOPED_TRACE(right ? "OD" : "OS");
        EXPECT_EQ((right ? w.od_p_field : w.os_p_field)->value(), "39.0");
        EXPECT_EQ((right ? w.od_m_field : w.os_m_field)->value(), "0.0");
        EXPECT_EQ((right ? w.od_s_field : w.os_s_field)->value(), "39.0");
        EXPECT_EQ((right ? w.od_t_field : w.os_t_field)->value(), "0.0");
        EXPECT_FALSE((right ? w.od_t_field : w.os_t_field)->isEnabled());
        EXPECT_EQ((right ? w.od_diameter_field : w.os_diameter_field)->value(), "10.0");
        EXPECT_TRUE((right ? w.od_astigmatisme_label : w.os_astigmatisme_label)->isHidden());
    }
    EXPECT_EQ(w.od_zo_field->value(), "5mm");
    EXPECT_EQ(w.os_zo_field->value(), "6mm");
    EXPECT_EQ(w.od_dynamic_label->text(), "Right Eye (OD)");
    EXPECT_EQ(w.os_dynamic_label->text(), "Left Eye (OS)");
    EXPECT_EQ(w.results_title_label->objectName(), "results_title_label");
    EXPECT_EQ(w.results_title_label->text(), "Results for");
    EXPECT_EQ(page.scroll->findChild<QLabel*>("results_title_label"), w.results_title_label.data());
    EXPECT_EQ(w.save_btn->text(), "Save Results");
    EXPECT_EQ(w.send_btn->text(), "Send Order");
    EXPECT_EQ(w.print_btn->text(), "Export PDF");
    EXPECT_EQ(w.copy_btn->text(), "Copy Values");
    EXPECT_EQ(w.send_btn->button_type(), "primary");
    EXPECT_EQ(w.save_btn->button_type(), "secondary");
    // The heading stays first in the card's layout: the window's clear keeps it.
    EXPECT_EQ(w.result_layout_od->itemAt(0)->widget(), w.od_dynamic_label.data());
}

TEST(ResultPage, BuiltFromLastResults)
{
    FakeHost host;
    host.od = kRightToric;
    host.os = kLeftSpherical;
    host.zo_od = QStringLiteral("Zo 5mm");  // the record's Zo wins
    Page page(host);
    const ResultPageWidgets& w = page.widgets;
    // The fields drop trailing zeros but keep at least one decimal: 43.00 reads 43.0, while 42.25
    // stays as it is.
    EXPECT_EQ(w.od_p_field->value(), "43.0");
    EXPECT_EQ(w.od_m_field->value(), "1.5");
    EXPECT_EQ(w.od_s_field->value(), "42.25");
    EXPECT_EQ(w.od_t_field->value(), "0.75");
    EXPECT_TRUE(w.od_t_field->isEnabled());
    EXPECT_EQ(w.od_diameter_field->value(), "10.6");
    EXPECT_EQ(w.od_zo_field->value(), "6mm");
    EXPECT_FALSE(w.os_t_field->isEnabled());
    EXPECT_EQ(w.os_p_field->value(), "44.0");
}

TEST(ResultPage, ZoAtBuildPrefersSix)
{
    struct Case {
        const char* label;
        std::optional<LensResult> record;
        std::optional<QString> choice;
        const char* expected;
    };
    // A Zo in the record wins over the choice. Otherwise any choice text with a 6, or with neither
    // digit, gives 6mm, and only a 5 without a 6 gives 5mm. With neither record nor choice the
    // field keeps its own starting value, 5mm.
    const std::vector<Case> cases = {
        {"choice 5", LensResult(), QStringLiteral("Zo 5mm"), "5mm"},
        {"choice 6", LensResult(), QStringLiteral("Zo 6mm"), "6mm"},
        {"choice with neither", LensResult(), QStringLiteral("Zo"), "6mm"},
        {"choice with both", LensResult(), QStringLiteral("5 or 6"), "6mm"},
        {"no choice, no record", std::nullopt, std::nullopt, "5mm"},
        {"record without Zo falls back to the choice", record({{"P", "43.00"}}), QStringLiteral("Zo 6mm"), "6mm"},
        {"record Zo 5", record({{"P", "43.00"}, {"Zo", "5mm"}}), QStringLiteral("Zo 6mm"), "5mm"},
        {"record Zo bare digit", record({{"P", "43.00"}, {"Zo", "6"}}), QStringLiteral("Zo 5mm"), "6mm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FakeHost host;
        host.od = c.record;
        host.zo_od = c.choice;
        Page page(host);
        EXPECT_EQ(page.widgets.od_zo_field->value(), c.expected);
    }
}

TEST(ResultPage, UpdateResultValuesSetsZoFromChoices)
{
    struct Case {
        const char* label;
        std::optional<LensResult> before;
        std::optional<QString> choice;
        LensResult after;
    };
    // The rule here is the reverse of the one used when the page is built: a choice with both
    // digits gives 5mm, and the choice replaces a Zo already in the record. Without a choice a
    // record stays as it is, down to a bare 6 that is not rewritten as 6mm.
    const std::vector<Case> cases = {
        {"skipped eye becomes a record holding only Zo", std::nullopt, QStringLiteral("Zo 5mm"),
         record({{"Zo", "5mm"}})},
        {"skipped eye without a choice becomes empty", std::nullopt, std::nullopt, LensResult()},
        {"choice 6 replaces the formula's Zo", record({{"P", "43.00"}, {"Zo", "5mm"}}), QStringLiteral("Zo 6mm"),
         record({{"P", "43.00"}, {"Zo", "6mm"}})},
        {"neither digit gives 6mm", record({{"P", "43.00"}}), QStringLiteral("Zo"),
         record({{"P", "43.00"}, {"Zo", "6mm"}})},
        {"both digits give 5mm", record({{"P", "43.00"}}), QStringLiteral("6 or 5"),
         record({{"P", "43.00"}, {"Zo", "5mm"}})},
        {"no choice leaves the record", record({{"P", "43.00"}, {"Zo", "6"}}), std::nullopt,
         record({{"P", "43.00"}, {"Zo", "6"}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FakeHost host;
        host.os = c.before;
        host.zo_os = c.choice;
        host.od = kRightToric;
        // The right eye has a record but no choice, so it must come through unchanged while the
        // left eye is updated.
        host.zo_od = std::nullopt;
        resultats_calculs::update_result_values(host);
        // Even a skipped eye without a choice ends up holding an empty record. Afterwards, having
        // a record does not mean that the eye was calculated.
        ASSERT_TRUE(host.os.has_value());
        EXPECT_EQ(*host.os, c.after);
        EXPECT_EQ(*host.od, kRightToric);
    }
}

TEST(ResultPage, SaveClearsAndReportsOnlyWhenSaved)
{
    FakeHost host;
    host.od = kRightToric;
    host.zo_od = QStringLiteral("Zo 5mm");
    Page page(host);
    BoxesIntoCalls boxes(host);
    // Differs from the stored P of 43.00, so the test can tell a typed value from a stored one.
    page.widgets.od_p_field->setValue(40.0);

    host.save_id = std::nullopt;  // empty patient name, or the write failed
    QTest::mouseClick(page.widgets.save_btn, Qt::LeftButton);
    EXPECT_EQ(host.calls, QStringList{"save:saved"});
    EXPECT_TRUE(boxes.boxes.empty());
    // After a failed save the page is neither cleared nor refreshed, so nothing the user entered
    // is lost.
    EXPECT_EQ(page.widgets.od_p_field->value(), "40.0");
    // The record was prepared before saving; the typed P never reaches it.
    ASSERT_TRUE(host.saved_od.has_value());
    // The record held 6mm; the window's choice of 5mm replaced it before the save was called.
    EXPECT_EQ(host.saved_od->Zo, "5mm");
    EXPECT_EQ(host.saved_od->P, "43.00");

    host.calls.clear();
    host.save_id = 12;
    QTest::mouseClick(page.widgets.save_btn, Qt::LeftButton);
    // On success the fields are cleared before the box appears, and the page is refreshed once the
    // box is closed.
    EXPECT_EQ(host.calls, (QStringList{"save:saved", "clear", "box:Order Saved", "refresh"}));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].kind, dialog_seam::MessageKind::Information);
    EXPECT_EQ(boxes.boxes[0].parent, &host.window);
    EXPECT_EQ(boxes.boxes[0].text, "Order successfully saved. You can now view it in the History tab. All fields "
                                   "have been cleared for the next calculation.");
}

TEST(ResultPage, SendReportsOnlyAcceptedOrders)
{
    FakeHost host;
    Page page(host);
    BoxesIntoCalls boxes(host);

    host.send_ok = false;
    QTest::mouseClick(page.widgets.send_btn, Qt::LeftButton);
    EXPECT_EQ(host.calls, QStringList{"send"});
    EXPECT_TRUE(boxes.boxes.empty());

    host.calls.clear();
    host.send_ok = true;
    QTest::mouseClick(page.widgets.send_btn, Qt::LeftButton);
    // The order differs from saving: the box comes first here, and the fields are cleared after
    // it.
    EXPECT_EQ(host.calls, (QStringList{"send", "box:Order Sent", "clear", "refresh"}));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "Order successfully sent to the Cadrelle Order API.");

    host.calls.clear();
    QTest::mouseClick(page.widgets.print_btn, Qt::LeftButton);
    EXPECT_EQ(host.calls, QStringList{"print"});
}

TEST(ResultPage, CopyPutsStoredResultsOnClipboard)
{
    FakeHost host;
    host.name = "Jane Roe";
    host.od = kRightToric;
    host.os = std::nullopt;
    host.zo_od = QStringLiteral("Zo 5mm");
    host.zo_os = QStringLiteral("Zo 6mm");
    host.window.show();
    Page page(host);
    test_support::MessageRecorder boxes;
    // Typed values are not what gets copied.
    page.widgets.od_p_field->setValue(46.0);
    page.widgets.od_zo_field->setValue("6mm");

    QTest::mouseClick(page.widgets.copy_btn, Qt::LeftButton);
    EXPECT_TRUE(boxes.empty());
    // The left eye has no P and S, so it gets no line at all. T 0.75 puts the T into VYRNT, and Zo
    // reads 5mm because the choice is applied to the record before copying.
    EXPECT_EQ(QApplication::clipboard()->text(),
              "Jane Roe\n\nOD: VYRNT XOV\n"
              "Parameters: P: 43.00, M: 1.50, S: 42.25, T: 0.75, \u2300: 10.60, Zo: 5mm");
    // QToolTip::text() is empty when no tip is showing, so this also proves that the tip appeared.
    EXPECT_EQ(QToolTip::text(), "✓ Values copied to clipboard");
    // The skipped left eye now holds only the Zo of its choice.
    EXPECT_EQ(*host.os, record({{"Zo", "6mm"}}));
    QToolTip::hideText();
}

TEST(ResultPage, CopyWithoutLensValuesWarnsAndKeepsClipboard)
{
    struct Case {
        const char* label;
        std::optional<LensResult> od;
        std::optional<LensResult> os;
        const char* text;
    };
    // The first message is for no results at all, and an empty left record counts as none. The
    // second is for records that are there but incomplete: the right eye has only M, and the left
    // has P without S, which is still not enough. The default 5mm choice of both eyes does not
    // count as a result either.
    const std::vector<Case> cases = {
        {"no results at all", std::nullopt, LensResult(),
         "No calculation results to copy.\nPlease calculate lens parameters first."},
        {"results without P and S", record({{"M", "1.50"}}), record({{"P", "43.00"}}),
         "No valid lens parameters to copy.\nMake sure P and S values are calculated."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FakeHost host;
        host.name = "Jane Roe";
        host.od = c.od;
        host.os = c.os;
        host.window.show();
        Page page(host);
        QToolTip::hideText();
        // Known text goes in first, so the check below can tell an untouched clipboard from one
        // that was emptied.
        QApplication::clipboard()->setText("kept");
        test_support::MessageRecorder boxes;
        QTest::mouseClick(page.widgets.copy_btn, Qt::LeftButton);
        EXPECT_EQ(QApplication::clipboard()->text(), "kept");
        ASSERT_EQ(boxes.messages().size(), 1u);
        EXPECT_EQ(boxes.last().kind, dialog_seam::MessageKind::Warning);
        EXPECT_EQ(boxes.last().title, "No Data");
        EXPECT_EQ(boxes.last().text, c.text);
        EXPECT_NE(QToolTip::text(), "✓ Values copied to clipboard");
    }
}

TEST(ResultPage, WidgetsReadNullOnceTheWindowDeletesThem)
{
    FakeHost host;
    Page page(host);
    ResultPageWidgets& w = page.widgets;
    // What the window's clear does to each card: everything after the heading goes.
    for (QVBoxLayout* layout : {w.result_layout_od.data(), w.result_layout_os.data()}) {
        // Item 0 is the heading. Taking item 1 again and again empties the rest, since later items
        // move down by one each time.
        while (layout->count() > 1) {
            QLayoutItem* item = layout->takeAt(1);
            // takeAt hands over the layout item but leaves its widget alive, so both are deleted.
            // Deleting a null widget, as with a spacer, does nothing.
            delete item->widget();
            delete item;
        }
    }
    EXPECT_TRUE(w.od_p_field.isNull());
    EXPECT_TRUE(w.os_zo_field.isNull());
    EXPECT_TRUE(w.od_astigmatisme_label.isNull());
    EXPECT_FALSE(w.od_dynamic_label.isNull());
    // The copy button sits outside the two card layouts, so clearing the cards must not take it
    // away.
    EXPECT_FALSE(w.copy_btn.isNull());
}

TEST(ParameterField, InputKindsAndValues)
{
    // The range is 39 to 47 in steps of 0.25. Values outside it are cut to the nearer end, as 48.0
    // becomes 47.0 below.
    ParameterField decimal("P", "42.5", "#7c3aed", true, 2, 39.0, 47.0, 0.25);
    ASSERT_NE(qobject_cast<QDoubleSpinBox*>(decimal.input()), nullptr);
    EXPECT_EQ(decimal.label()->text(), "P:");
    EXPECT_EQ(decimal.value(), "42.5");
    decimal.setValue("43");
    EXPECT_EQ(decimal.value(), "43.0");
    decimal.setValue("abc");  // does not convert: 0, brought into range
    EXPECT_EQ(decimal.value(), "39.0");
    decimal.setValue(48.0);
    EXPECT_EQ(decimal.value(), "47.0");
    EXPECT_DOUBLE_EQ(qobject_cast<QDoubleSpinBox*>(decimal.input())->singleStep(), 0.25);

    ParameterField defaults("X", "12.345");
    auto* box = qobject_cast<QDoubleSpinBox*>(defaults.input());
    EXPECT_DOUBLE_EQ(box->minimum(), -999.99);
    EXPECT_DOUBLE_EQ(box->maximum(), 999.99);
    // Two decimals are the default, so 12.345 is rounded to 12.35.
    EXPECT_EQ(defaults.value(), "12.35");

    // Zero decimals turn the field into an integer spin box instead of one for decimals.
    ParameterField whole("Axis", "90", "#2563eb", true, 0);
    auto* spin = qobject_cast<QSpinBox*>(whole.input());
    ASSERT_NE(spin, nullptr);
    EXPECT_EQ(spin->minimum(), -9999);
    EXPECT_EQ(whole.value(), "90");
    whole.setValue("12.5");
    // Text must be a whole number to convert, so "12.5" gives 0. The number 12.7 in the next step
    // is cut to 12, not rounded to 13.
    EXPECT_EQ(whole.value(), "0");
    whole.setValue(12.7);
    EXPECT_EQ(whole.value(), "12");

    // A field that is not numeric is a plain line edit and returns its text unchanged.
    ParameterField text("Name", "Jane", "#2563eb", false);
    ASSERT_NE(qobject_cast<QLineEdit*>(text.input()), nullptr);
    EXPECT_EQ(text.value(), "Jane");
    text.setValue("Roe");
    EXPECT_EQ(text.value(), "Roe");

    ZoField zo("#7c3aed");
    EXPECT_EQ(zo.value(), "5mm");
    zo.setValue("6mm");
    EXPECT_EQ(zo.value(), "6mm");
    zo.setValue("5.5mm");  // unknown: selection kept
    EXPECT_EQ(zo.value(), "6mm");
}

}  // namespace
