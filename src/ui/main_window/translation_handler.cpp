// The main window's texts in the chosen language: the English or Chinese
// table, or the source texts (the French setting).
#include "ui/main_window/calculator.h"
#include "ui/main_window/ui_helpers.h"
#include "utils/progress_lines.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>

#include <functional>
#include <iostream>
#include <stdexcept>
#include <utility>

namespace translation_handler {
namespace {

using progress_lines::say;

// Field label texts of an eye group, in group order.
const QStringList& field_label_texts()
{
    // Each text is both a translation key and, through field_label_name, part of a label's lookup
    // name, so changing one spelling here affects both lookups.
    static const QStringList texts = {"Sphere", "Cyl", "Axis", QString::fromUtf8("Corneal ø"), "Zo",
                                      "K Flat", "K Steep", "Axis Flat", "Exc Flat", "Exc Steep"};
    return texts;
}

// Builds the name under which an eye group's label is looked up: spaces become underscores and ø
// becomes a plain o, while the letter case stays. "Corneal ø" with prefix "od" gives
// "field_label_Corneal_o_od", and "Axis Flat" with "os" gives "field_label_Axis_Flat_os".
QString field_label_name(const QString& text, const QString& prefix)
{
    QString key = text;
    key.replace(QLatin1Char(' '), QLatin1Char('_')).replace(QString::fromUtf8("ø"), QStringLiteral("o"));
    return "field_label_" + key + "_" + prefix;
}

// Card buttons of the history page: object name -> source text.
const std::pair<const char*, const char*> kHistoryButtons[] = {
    {"pdf_button", "📄 PDF"},
    {"delete_button", "🗑 Delete"},
    {"send_order_button", "📤 Send Order"},
    {"edit_button", "📝 Edit"},
    {"import_button", "👁️🗨️ Photo documentation"},
};

// A missing page throws, which ends the language switch in update_language_ui. A page without the
// title label only gives null, which both callers accept.
QLabel* results_title(const MainWindowUi& ui)
{
    if (!ui.result_page) throw std::runtime_error("result_page absent");
    return ui.result_page->findChild<QLabel*>("results_title_label");
}

QWidget* history_page(const MainWindowUi& ui)
{
    // The history page is found by its position in the stack, so inserting a page before it would
    // send the relabelling to the wrong page.
    QWidget* page = ui.stack ? ui.stack->widget(1) : nullptr;
    if (!page) throw std::runtime_error("page 1 of the stack absent");
    return page;
}

// The caller supplies the lookup, so one walk serves both the table and the source texts. Buttons
// are matched by object name and the text is looked up from the source string, not from what the
// button shows, so switching works from whichever language is on screen.
void relabel_history_buttons(const MainWindowUi& ui, const std::function<QString(const QString&)>& text_for)
{
    for (QPushButton* button : history_page(ui)->findChildren<QPushButton*>()) {
        for (const auto& [name, source] : kHistoryButtons)
            if (button->objectName() == QLatin1String(name)) button->setText(text_for(QString::fromUtf8(source)));
    }
}

void relabel_previews(VYRNCalculator& w, const MainWindowUi& ui, const std::function<QString(const QString&)>& text_for)
{
    for (const QString eye : {"OD", "OS"}) {
        QLabel* preview = eye == "OD" ? ui.topo_image_od.data() : ui.topo_image_os.data();
        // An imported map stays: only an empty preview shows the placeholder.
        if (preview && preview->pixmap(Qt::ReturnByValue).isNull()) {
            // The whole placeholder, eye code and line breaks included, is the translation key, so
            // a table needs one entry for OD and another for OS.
            const QString text = text_for("Topographie " + eye + "\n\nClick droit pour importer");
            preview->setText(text);
            say(QString::fromUtf8("✅ Topographie ") + eye + QString::fromUtf8(" traduite → ") + text);
        }
    }
    for (const QString eye : {"OD", "OS"}) {
        // The object name carries the eye in lower case, as in "groupbox_topo_od". Unlike the
        // placeholder, the box title changes even when a map has been imported.
        if (QGroupBox* box = w.findChild<QGroupBox*>("groupbox_topo_" + eye.toLower())) {
            const QString title = text_for("Topographie " + eye);
            box->setTitle(title);
            say(QString::fromUtf8("✅ Titre GroupBox ") + eye + QString::fromUtf8(" traduit → ") + title);
        }
    }
}

// Both language paths call this first, so a missing title label throws before the other texts have
// been touched.
void clear_titles(VYRNCalculator& w, const MainWindowUi& ui)
{
    w.setWindowTitle(QString());
    if (!ui.title) throw std::runtime_error("title absent");
    ui.title->setText(QString());
}

// Applies a translation table. Failures in the titles, the history page or the order buttons go up
// to update_language_ui and skip what follows; the three later blocks catch their own, so one
// failing block does not stop the next.
void translated(VYRNCalculator& w, const MainWindowUi& ui, const translations::Table& t)
{
    const QString lang = w.current_language();
    // Two fallbacks for a text the table lacks: tr shows the source text itself, while tr_or_keep
    // leaves the label as it is. tr_or_keep also accepts a null label.
    auto tr = [&](const QString& text) { return t.value(text, text); };
    auto tr_or_keep = [&](QLabel* label, const QString& text) {
        if (label && t.contains(text)) label->setText(t.value(text));
    };

    clear_titles(w, ui);
    tr_or_keep(ui.od_dynamic_label, "Right Eye (OD) - VYR Night");
    tr_or_keep(ui.os_dynamic_label, "Left Eye (OS) - VYR Night");
    tr_or_keep(results_title(ui), QString::fromUtf8("📊 Calculation Results"));
    relabel_history_buttons(ui, tr);

    // These keys differ from the captions that source_texts sets: the save button is looked up as
    // "Save" but reads "💾 Save Order" in the source setting. Changing a caption there does not
    // change the key needed here.
    if (ui.save_btn) ui.save_btn->setText(tr("Save"));
    if (ui.send_btn) ui.send_btn->setText(tr(QString::fromUtf8("Send Order 📤")));
    if (ui.copy_btn) ui.copy_btn->setText(tr(QString::fromUtf8("Copy Parameters 📋")));
    if (ui.print_btn) ui.print_btn->setText(tr("Print (PDF)"));

    try {
        if (ui.calculate_btn) ui.calculate_btn->setText(tr("Zozorivov"));
        if (ui.name_input) ui.name_input->setPlaceholderText(tr("Patient Name"));
    } catch (const std::exception& e) {
        say(QString::fromUtf8("Erreur de traduction sécurisée : ") + QString::fromUtf8(e.what()));
    }

    try {
        // Ten texts for two eyes make twenty lookups. The name is built from the source text and
        // not from the translation, so the same label is found in every language; a label that
        // does not exist is skipped.
        for (const QString prefix : {"od", "os"})
            for (const QString& text : field_label_texts())
                if (QLabel* label = w.field_label(field_label_name(text, prefix))) {
                    label->setText(tr(text));
                    // Must follow setText, because the width is measured from the text the label
                    // holds at that moment.
                    ui_helpers::fit_field_label(label);
                }
        say(QString::fromUtf8("✅ Labels de champs dynamiques traduits en ") + lang);
    } catch (const std::exception& e) {
        say(QString::fromUtf8("Erreur traduction labels de champs : ") + QString::fromUtf8(e.what()));
    }

    try {
        relabel_previews(w, ui, tr);
    } catch (const std::exception& e) {
        say(QString::fromUtf8("Erreur traduction topographies : ") + QString::fromUtf8(e.what()));
    }
}

// Puts back the built-in texts without consulting a table. It covers the same widgets as
// translated, so a widget added to one of them needs a line in the other, or it keeps its old
// language after a switch.
void source_texts(VYRNCalculator& w, const MainWindowUi& ui)
{
    clear_titles(w, ui);
    if (ui.name_input) ui.name_input->setPlaceholderText("Name");
    if (ui.od_dynamic_label) ui.od_dynamic_label->setText("Right Eye (OD) - VYR Night");
    if (ui.os_dynamic_label) ui.os_dynamic_label->setText("Left Eye (OS) - VYR Night");
    if (QLabel* label = results_title(ui)) label->setText(QString::fromUtf8("📊 Calculation Results"));
    relabel_history_buttons(ui, [](const QString& text) { return text; });

    // The first string of each pair only names the button in the log line; the second is the
    // caption. A null button is skipped without a log line.
    const std::pair<QPushButton*, std::pair<const char*, const char*>> buttons[] = {
        {ui.save_btn, {"save_btn", "💾 Save Order"}},
        {ui.send_btn, {"send_btn", "🚀 Send Order"}},
        {ui.copy_btn, {"copy_btn", "📋 Copy Values"}},
        {ui.print_btn, {"print_btn", "📄 Export PDF"}},
        {ui.calculate_btn, {"calculate_btn", "Zozorivov"}},
    };
    for (const auto& [button, names] : buttons) {
        if (!button) continue;
        const QString text = QString::fromUtf8(names.second);
        button->setText(text);
        say(QString::fromUtf8("✅ Bouton ") + names.first + QString::fromUtf8(" traduit → ") + text);
    }

    try {
        for (const QString prefix : {"od", "os"})
            for (const QString& text : field_label_texts())
                if (QLabel* label = w.field_label(field_label_name(text, prefix))) {
                    label->setText(text);
                    ui_helpers::fit_field_label(label);
                }
        say(QString::fromUtf8("✅ Labels de champs dynamiques remis en anglais"));
    } catch (const std::exception& e) {
        say(QString::fromUtf8("Erreur retour labels de champs en anglais : ") + QString::fromUtf8(e.what()));
    }

    // The previews and their boxes follow too, so no table's text is left
    // behind after a switch back to the source texts.
    try {
        relabel_previews(w, ui, [](const QString& text) { return text; });
    } catch (const std::exception& e) {
        say(QString::fromUtf8("Erreur traduction topographies : ") + QString::fromUtf8(e.what()));
    }
}

}  // namespace

}  // namespace translation_handler

// Relabels the window from current_language_, which must be set before the call. Exceptions end
// here: they are logged, and texts changed before the failure stay changed.
void VYRNCalculator::update_language_ui()
{
    using namespace translation_handler;
    const translations::Table& table = translations::get_translations(current_language_);
    // The table is used only for "en" or "zh", and only if it has entries. Any other code, or one
    // of these two with an empty table, takes the source texts.
    const bool use_table = (current_language_ == "en" || current_language_ == "zh") && !table.isEmpty();
    try {
        if (use_table) {
            translated(*this, ui_, table);
        } else {
            source_texts(*this, ui_);
            // Records the language really shown: a request for "de", or for "zh" with an empty
            // table, ends up as "fr". It comes after the relabelling, so it is not reached if
            // source_texts throws.
            current_language_ = "fr";
        }
    } catch (const std::exception& e) {
        say(QString::fromUtf8("Erreur de traduction : ") + QString::fromUtf8(e.what()));
    }
}
