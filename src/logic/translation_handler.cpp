/*
 * Rewrites the texts of an open main window in place, either through a translation table or back
 * to the built-in source texts. translate_app picks the branch, and both branches share the
 * helpers for titles, history buttons and topography previews. Two of those helpers take a lookup
 * function, so the source branch passes one that returns its argument. Lookups start from the
 * source text, not from what a widget shows now, so the language can be switched repeatedly. Many
 * missing widgets are skipped, but a missing result page, history page or title throws and ends
 * the relabelling.
 */
#include "logic/translation_handler.h"

#include "core/calculator.h"
#include "core/ui_helpers.h"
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
    // These texts serve both as table keys and as the raw material of the label names, so changing
    // one here also changes which label is looked up.
    static const QStringList texts = {"Sphere", "Cyl", "Axis", QString::fromUtf8("Corneal ø"), "Zo",
                                      "K Flat", "K Steep", "Axis Flat", "Exc Flat", "Exc Steep"};
    return texts;
}

// Derives a label's key from its source text and eye prefix: spaces become underscores and "ø"
// becomes "o". "Corneal ø" with "od" gives "field_label_Corneal_o_od", and "K Flat" with "os"
// gives "field_label_K_Flat_os".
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

// An absent page throws, but an absent label comes back as null, so callers must test the result.
QLabel* results_title(VYRNCalculator& w)
{
    if (!w.result_page) throw std::runtime_error("result_page absent");
    return w.result_page->findChild<QLabel*>("results_title_label");
}

// The page is found by its position in the stack, so index 1 must remain the history page. A
// missing stack and a missing page end in the same exception.
QWidget* history_page(VYRNCalculator& w)
{
    QWidget* page = w.stack ? w.stack->widget(1) : nullptr;
    if (!page) throw std::runtime_error("page 1 of the stack absent");
    return page;
}

// Goes through the buttons at any depth below the history page, so each card that carries one of
// the known object names is relabelled, however many cards there are. Buttons with other names
// keep their text.
void relabel_history_buttons(VYRNCalculator& w, const std::function<QString(const QString&)>& text_for)
{
    for (QPushButton* button : history_page(w)->findChildren<QPushButton*>()) {
        for (const auto& [name, source] : kHistoryButtons)
            if (button->objectName() == QLatin1String(name)) button->setText(text_for(QString::fromUtf8(source)));
    }
}

void relabel_previews(VYRNCalculator& w, const std::function<QString(const QString&)>& text_for)
{
    for (const QString eye : {"OD", "OS"}) {
        QLabel* preview = eye == "OD" ? w.topo_image_od.data() : w.topo_image_os.data();
        // An imported map stays: only an empty preview shows the placeholder.
        if (preview && preview->pixmap(Qt::ReturnByValue).isNull()) {
            // The whole string, with its blank line and the eye code, is the lookup key. A table
            // needs one entry per eye, matching to the character, or the French text is shown.
            const QString text = text_for("Topographie " + eye + "\n\nClick droit pour importer");
            preview->setText(text);
            say(QString::fromUtf8("✅ Topographie ") + eye + QString::fromUtf8(" traduite → ") + text);
        }
    }
    for (const QString eye : {"OD", "OS"}) {
        // The box names use the lower-case eye code, as in "groupbox_topo_od". Titles are set
        // whether or not a map has been imported, unlike the placeholders above.
        if (QGroupBox* box = w.findChild<QGroupBox*>("groupbox_topo_" + eye.toLower())) {
            const QString title = text_for("Topographie " + eye);
            box->setTitle(title);
            say(QString::fromUtf8("✅ Titre GroupBox ") + eye + QString::fromUtf8(" traduit → ") + title);
        }
    }
}

// Both titles end up blank in either branch. The window title is cleared before the check, so it
// is already blank when an absent title label throws.
void clear_titles(VYRNCalculator& w)
{
    w.setWindowTitle(QString());
    if (!w.title) throw std::runtime_error("title absent");
    w.title->setText(QString());
}

// The table branch. An exception from the titles, the results label or the history buttons leaves
// this function and skips the rest, while the three groups further down catch their own.
void translated(VYRNCalculator& w, const translations::Table& t)
{
    const QString lang = w.current_language;
    // Two fallbacks for a text the table lacks: tr shows the source text itself, whereas
    // tr_or_keep leaves the label with whatever it shows now.
    auto tr = [&](const QString& text) { return t.value(text, text); };
    auto tr_or_keep = [&](QLabel* label, const QString& text) {
        if (label && t.contains(text)) label->setText(t.value(text));
    };

    clear_titles(w);
    tr_or_keep(w.od_dynamic_label, "Right Eye (OD) - VYR Night");
    tr_or_keep(w.os_dynamic_label, "Left Eye (OS) - VYR Night");
    tr_or_keep(results_title(w), QString::fromUtf8("📊 Calculation Results"));
    relabel_history_buttons(w, tr);

    if (w.save_btn) w.save_btn->setText(tr("Save"));
    if (w.send_btn) w.send_btn->setText(tr(QString::fromUtf8("Send Order 📤")));
    if (w.copy_btn) w.copy_btn->setText(tr(QString::fromUtf8("Copy Parameters 📋")));
    if (w.print_btn) w.print_btn->setText(tr("Print (PDF)"));

    // Each of these blocks catches its own failure, so a problem with the input fields does not
    // keep the field labels or the previews from being relabelled.
    try {
        if (w.calculate_btn) w.calculate_btn->setText(tr("Zozorivov"));
        if (w.name_input) w.name_input->setPlaceholderText(tr("Patient Name"));
    } catch (const std::exception& e) {
        say(QString::fromUtf8("Erreur de traduction sécurisée : ") + QString::fromUtf8(e.what()));
    }

    try {
        for (const QString prefix : {"od", "os"})
            for (const QString& text : field_label_texts())
                if (QLabel* label = w.field_label(field_label_name(text, prefix))) {
                    label->setText(tr(text));
                    // Fitting comes after setText because it has to work with the new text, whose
                    // length differs between languages.
                    ui_helpers::fit_field_label(label);
                }
        say(QString::fromUtf8("✅ Labels de champs dynamiques traduits en ") + lang);
    } catch (const std::exception& e) {
        say(QString::fromUtf8("Erreur traduction labels de champs : ") + QString::fromUtf8(e.what()));
    }

    try {
        relabel_previews(w, tr);
    } catch (const std::exception& e) {
        say(QString::fromUtf8("Erreur traduction topographies : ") + QString::fromUtf8(e.what()));
    }
}

void source_texts(VYRNCalculator& w)
{
    clear_titles(w);
    if (w.name_input) w.name_input->setPlaceholderText("Name");
    if (w.od_dynamic_label) w.od_dynamic_label->setText("Right Eye (OD) - VYR Night");
    if (w.os_dynamic_label) w.os_dynamic_label->setText("Left Eye (OS) - VYR Night");
    if (QLabel* label = results_title(w)) label->setText(QString::fromUtf8("📊 Calculation Results"));
    relabel_history_buttons(w, [](const QString& text) { return text; });

    // These captions are not the keys used by the table branch: the save button reads "💾 Save
    // Order" here but is looked up as "Save" there. The first string of each pair only names the
    // button in the printed line.
    const std::pair<QPushButton*, std::pair<const char*, const char*>> buttons[] = {
        {w.save_btn, {"save_btn", "💾 Save Order"}},
        {w.send_btn, {"send_btn", "🚀 Send Order"}},
        {w.copy_btn, {"copy_btn", "📋 Copy Values"}},
        {w.print_btn, {"print_btn", "📄 Export PDF"}},
        {w.calculate_btn, {"calculate_btn", "Zozorivov"}},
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
        relabel_previews(w, [](const QString& text) { return text; });
    } catch (const std::exception& e) {
        say(QString::fromUtf8("Erreur traduction topographies : ") + QString::fromUtf8(e.what()));
    }
}

}  // namespace

const translations::Table& get_translations(const QString& lang_code)
{
    return translations::get_translations(lang_code);
}

void translate_app(VYRNCalculator& window)
{
    const translations::Table& table = get_translations(window.current_language);
    // An empty table sends even "en" or "zh" down the source branch, which then changes the
    // language to "fr".
    const bool use_table = (window.current_language == "en" || window.current_language == "zh") && !table.isEmpty();
    try {
        if (use_table) {
            translated(window, table);
        } else {
            source_texts(window);
            // Set only once source_texts has returned. If it throws, the language code keeps its
            // former value.
            window.current_language = "fr";
        }
    } catch (const std::exception& e) {
        say(QString::fromUtf8("Erreur de traduction : ") + QString::fromUtf8(e.what()));
    }
}

}  // namespace translation_handler
