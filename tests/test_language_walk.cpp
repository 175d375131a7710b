// One language per screen: each window of the main flow, built in English
// and in Chinese, shows no text of another interface language (French
// source texts, English in Chinese, Chinese in English), and Qt's own
// dialogs and buttons follow the language.
#include "ui/main_window/calculator.h"
#include "core/translation_manager.h"
#include "language_check.h"
#include "ui/network/network_config_dialog.h"
#include "test_support.h"
#include "ui/api_config_dialog.h"
#include "ui/chat_widget.h"
#include "ui/settings_dialog.h"
#include "ui/setup_wizard.h"
#include "ui/update_dialog.h"
#include "ui/widgets/modern_menu_button.h"
#include "utils/database.h"
#include "utils/translations.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QWizard>
#include <gtest/gtest.h>

#include <memory>

namespace {

using language_check::Findings;
using test_support::MessageRecorder;

// The two eye names double as field-name prefixes: fill_eye appends a suffix such as "_sphere" to
// find a widget, so they must match the window's own keys exactly.
const QString OD = QStringLiteral("Right Eye (OD)");
const QString OS = QStringLiteral("Left Eye (OS)");
// The wearer the fixtures use, allowed in every language.
const QSet<QString> kNames = {"wang", "fang"};

// Sets the language in both the translations module and the translation manager, so that the two
// agree for whatever is built next. Call it before constructing a widget whose texts are to be
// checked.
void use_language(const QString& lang)
{
    translations::save_language(lang);
    core::translation_manager().set_current_language(lang);
}

// Fields are looked up by name, and the template argument must be the real widget type: the
// corneal diameter and flat axis are line edits that take text, the rest are spin boxes. Sphere,
// axis and eccentricities are the same for both eyes; only the K values and the cylinder vary.
void fill_eye(VYRNCalculator& w, const QString& eye, double k_flat, double k_steep, double cylinder)
{
    w.field_as<QDoubleSpinBox>(eye + "_sphere")->setValue(-2.25);
    w.field_as<QDoubleSpinBox>(eye + "_cylinder")->setValue(cylinder);
    w.field_as<QSpinBox>(eye + "_axis")->setValue(90);
    w.field_as<QLineEdit>(eye + QString::fromUtf8("_Corneal ø 30°"))->setText("11.8");
    w.field_as<QDoubleSpinBox>(eye + "_KFlat")->setValue(k_flat);
    w.field_as<QDoubleSpinBox>(eye + "_K steep")->setValue(k_steep);
    w.field_as<QLineEdit>(eye + "_Axis flat")->setText("0");
    w.field_as<QDoubleSpinBox>(eye + "_Exc Flat")->setValue(0.45);
    w.field_as<QDoubleSpinBox>(eye + "_Exc steep")->setValue(0.45);
}

// A shown window with both eyes calculated (a toric right eye with internal
// astigmatism) and the results saved once.
std::unique_ptr<VYRNCalculator> calculated_window(const QString& lang)
{
    // The language comes first because the constructor builds the window's labels.
    use_language(lang);
    auto w = std::make_unique<VYRNCalculator>();
    w->resize(1400, 750);
    w->show();
    // The K values differ by 43.5 - 42.0 = 1.5 while the cylinder is only 0.75, so cornea and
    // refraction disagree and the astigmatism texts have something to show. The left eye, with
    // 0.25 against 0, is the nearly spherical counterpart.
    fill_eye(*w, OD, 42.0, 43.5, -0.75);
    fill_eye(*w, OS, 43.0, 43.25, 0.0);
    w->ui().name_input->setText("Wang Fang");
    // click() runs the connected slots before it returns; processEvents() then delivers what they
    // queued, so the caller gets a window with its results laid out.
    w->ui().calculate_btn->click();
    QApplication::processEvents();
    return w;
}

// The check itself: what it takes as another language, and what it lets by.
TEST(LanguageCheck, FlagsOtherLanguagesAndLetsNamesUnitsAndPathsBy)
{
    // Here foreign holds the words expected to be reported, in order of appearance; an empty list
    // means that the text must pass whole.
    struct Case {
        const char* lang;
        const char* text;
        QStringList foreign;
    } cases[] = {
        {"en", "Aucune image disponible", {"Aucune", "disponible"}},
        {"en", "Résumé des Changements", {"Résumé", "des", "Changements"}},
        {"en", "💾 已保存", {"已保存"}},
        {"en", "Right-click to import", {}},
        {"zh", "💾 Saved", {"Saved"}},
        {"zh", "Diameter:", {"Diameter"}},
        {"zh", "Test Connexion", {"Test", "Connexion"}},
        {"zh", "右眼 (OD) - VYR Night T XOV  ∅: 10.80  6mm", {}},
        {"zh", "大小: 5.1 MB, /home/wang/Cadrelle_report.pdf", {}},
        {"zh", "<b>患者：</b> Wang Fang", {}},
    };
    // The lists are compared entire, so a missing, extra or reordered word fails. "Test Connexion"
    // under Chinese must yield both words, since either Latin word is foreign there, while "OD",
    // "mm" and a file path yield none.
    for (const Case& c : cases)
        EXPECT_EQ(language_check::foreign_words(QString::fromUtf8(c.text), c.lang, kNames), c.foreign) << c.text;
}

class LanguageWalk : public ::testing::TestWithParam<const char*> {
protected:
    QString lang() const { return QString::fromLatin1(GetParam()); }
    // The language is process-wide state, so each test puts French back for the next one. TearDown
    // also runs when an ASSERT has left the test body early.
    void TearDown() override { use_language("fr"); }
};

TEST_P(LanguageWalk, MainWindowHistoryAndResultPages)
{
    // Declared before the window, the recorder is in place for boxes raised while it is built and
    // is destroyed after it.
    MessageRecorder messages;
    Findings findings(lang(), kNames);
    auto w = calculated_window(lang());
    findings.check(w.get(), "main window");
    // The history page needs a stored record to show, so a failed save ends the test here instead
    // of letting an empty page pass.
    ASSERT_TRUE(w->save_results_to_db().has_value());

    w->ui().history_btn->click();
    QApplication::processEvents();
    findings.check(w.get(), "history page");
    w->ui().stack->setCurrentIndex(2);
    QApplication::processEvents();
    findings.check(w.get(), "result page");
    // Boxes raised at any point above are checked together at the end. Findings accumulate, so one
    // failure report lists the words of both pages and boxes.
    for (const auto& request : messages.messages()) findings.check(request, "main window box");
    EXPECT_TRUE(findings.empty()) << findings.report().toStdString();
}

// A live switch relabels what the last calculation showed (the astigmatism
// chips, the lens headings, the cards' words) and the footer, without a new
// calculation.
TEST(LanguageWalkSwitch, LiveSwitchLeavesNothingOfTheFormerLanguage)
{
    // French appears only as a starting language: its source texts must be gone after a switch as
    // well.
    for (const auto& [from, to] : {std::pair<QString, QString>{"en", "zh"}, {"zh", "en"}, {"fr", "en"}}) {
        SCOPED_TRACE((from + " -> " + to).toStdString());
        MessageRecorder messages;
        auto w = calculated_window(from);
        w->switch_language(to);
        QApplication::processEvents();
        // The checker is built for the new language, so a label left over from the former one
        // counts as foreign. Nothing clicks the calculate button again after the switch.
        Findings findings(to, kNames);
        findings.check(w.get(), "main window");
        w->ui().stack->setCurrentIndex(2);
        findings.check(w.get(), "result page");
        EXPECT_TRUE(findings.empty()) << findings.report().toStdString();
    }
    // This test has no fixture to restore French, so it does so itself.
    use_language("fr");
}

TEST_P(LanguageWalk, SettingsApiLanAndUpdateDialogs)
{
    MessageRecorder messages;
    Findings findings(lang(), kNames);
    use_language(lang());
    auto w = std::make_unique<VYRNCalculator>();
    {
        // The dialog is handed back without being executed, so show() does not block. Each block
        // destroys its dialog before the next is built and before the window w goes.
        std::unique_ptr<SettingsDialog> settings = w->modal_account_number();
        settings->show();
        findings.check(settings.get(), "settings");
    }
    {
        api_config_dialog::APIConfigDialog api(w.get());
        api.show();
        findings.check(&api, "API settings");
    }
    {
        NetworkConfigDialog lan(w.get());
        lan.show();
        findings.check(&lan, "LAN dialog");
    }
    {
        // The offer carries its change notes in both languages, so showing the wrong one is
        // caught: the Chinese word in the English run, "Fixes" in the Chinese run.
        const QVariantMap offer{{"update_available", true}, {"version", "1.3.0"}, {"size_mb", 5.06},
                                {"changelog_cn", QString::fromUtf8("修复")}, {"changelog_en", "Fixes"},
                                {"critical", false}, {"release_date", "2026-01-02"}};
        UpdateDialog update(offer, lang());
        update.show();
        findings.check(&update, "update dialog");
    }
    for (const auto& request : messages.messages()) findings.check(request, "settings box");
    EXPECT_TRUE(findings.empty()) << findings.report().toStdString();
}

TEST_P(LanguageWalk, ChatWindow)
{
    Findings findings(lang(), kNames);
    use_language(lang());
    database::init_db();
    ChatWidget chat(nullptr, nullptr);
    chat.show();
    // Runs the event loop for a moment so that texts set by timers or queued calls are in place
    // before the check.
    QTest::qWait(200);
    findings.check(&chat, "chat");
    EXPECT_TRUE(findings.empty()) << findings.report().toStdString();
}

// The wizard after its language is picked, on every page and both roles.
TEST_P(LanguageWalk, SetupWizardAfterTheLanguageIsPicked)
{
    MessageRecorder messages;
    Findings findings(lang(), kNames);
    // Before any language exists the interface's is Chinese.
    use_language("zh");
    for (const char* role : {"mode_server", "mode_client"}) {
        SetupWizard wizard;
        wizard.show();
        wizard.findChild<QRadioButton*>(lang() == "zh" ? "language_chinese" : "language_english")->click();
        // The checks come after each click on Next: click 0 leads to the welcome page, click 1 to
        // the mode page, click 2 to the page of the chosen role. The opening page, where the
        // language is picked, is thus not checked. The role must be selected before the third
        // click, because it decides which page follows.
        for (int page = 0; page < 3; ++page) {
            wizard.button(QWizard::NextButton)->click();
            if (page == 1) {
                findings.check(&wizard, "wizard mode page");
                wizard.findChild<QRadioButton*>(role)->click();
            } else if (page == 0) {
                findings.check(&wizard, "wizard welcome page");
            }
        }
        findings.check(&wizard, QStringLiteral("wizard ") + role + " page");
        if (QString(role) == "mode_client") {
            // Refusals and a failed test, in the wizard's language.
            wizard.findChild<QPushButton*>("test_button")->click();
            // The first test click came before any address was entered; this one has a loopback
            // address, so the attempt stays on this machine.
            wizard.findChild<QLineEdit*>("server_ip_input")->setText("127.0.0.1");
            wizard.findChild<QPushButton*>("test_button")->click();
            wizard.button(QWizard::FinishButton)->click();
        }
        wizard.button(QWizard::CancelButton)->click();
    }
    // Cancelling can leave a connection test running, so wait for it before reading the recorded
    // boxes.
    setup_wizard::wait_for_abandoned_tests();
    // Without a recorded box the loop below would check nothing and still pass.
    EXPECT_FALSE(messages.empty());
    for (const auto& request : messages.messages()) findings.check(request, "wizard box");
    EXPECT_TRUE(findings.empty()) << findings.report().toStdString();
}

// Qt's own message box buttons and file dialog, as the program shows them.
TEST_P(LanguageWalk, StandardMessageBoxAndFileDialog)
{
    Findings findings(lang(), kNames);
    use_language(lang());
    dialog_seam::MessageRequest request;
    request.kind = dialog_seam::MessageKind::Question;
    request.title = core::translate_text("Confirm Deletion");
    request.text = core::translate_text("This action cannot be undone.");
    // The labels of these seven buttons come from Qt's translations, not from the program's table,
    // so asking for them together checks that Qt follows the language too.
    request.buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel | QMessageBox::Ok |
                      QMessageBox::Save | QMessageBox::Open | QMessageBox::Close;
    std::unique_ptr<QMessageBox> box = dialog_seam::make_message_box(request);
    box->show();
    findings.check(box.get(), "message box");

    // A fresh, empty folder keeps stray file names out of the listing. Declared before the dialog,
    // it is removed only after the dialog is gone.
    QTemporaryDir dir;
    QFileDialog files(nullptr, core::translate_text("Select topography folder"), dir.path(), "JSON (*.json)");
    // A native dialog is drawn by the platform and has no Qt child widgets whose texts could be
    // read.
    files.setOption(QFileDialog::DontUseNativeDialog);
    // The side bar lists the test's own folders by name.
    files.setSidebarUrls({});
    files.show();
    QApplication::processEvents();
    findings.check(&files, "file dialog");
    EXPECT_TRUE(findings.empty()) << findings.report().toStdString();
}

// Each of the five LanguageWalk tests runs twice, once per value.
INSTANTIATE_TEST_SUITE_P(Languages, LanguageWalk, ::testing::Values("en", "zh"));

}  // namespace
