/*
 * Translates interface texts and relabels registered widgets when the language changes. One shared
 * manager holds a table per language, the current code, the registered widgets and a set of
 * missing keys for English and Chinese. translate reads the tables and notes gaps, while
 * register_widget and switch_language both pass through translate_widget to write the result into
 * a widget property. French has an empty table and is answered from the fallback or the key
 * itself. The free functions at the end forward to the shared manager.
 */
#include "core/translation_manager.h"

#include "utils/json_file.h"
#include "utils/logger_config.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMetaProperty>
#include <QVariant>

#include <algorithm>
#include <chrono>
#include <exception>

namespace core {

namespace {

// The two lists below are built from these codes, so the codes must stay above them: objects in
// one source file are initialised from top to bottom.
const QString kEn = QStringLiteral("en");
const QString kZh = QStringLiteral("zh");
const QString kFr = QStringLiteral("fr");
// The tables in the order they are reported.
const QStringList kTableOrder = {kEn, kZh, kFr};
// French is absent because translate answers it without a table lookup, so no French key can be
// found missing.
const QStringList kMissingOrder = {kEn, kZh};

const logger_config::ModuleLogger log("core.modern_translation_manager", logger_config::ModuleLogger::Plain);

void info(const QString& text) { log()->info(text.toStdString()); }
void error(const QString& text) { log()->error(text.toStdString()); }
void debug(const QString& text) { log()->debug(text.toStdString()); }

std::string utf8(const QString& text) { return text.toStdString(); }

// QSet has no dependable order; sorting makes reports and exports come out alike for the same
// content.
QStringList sorted(const QSet<QString>& set)
{
    QStringList list(set.begin(), set.end());
    std::sort(list.begin(), list.end());
    return list;
}

// Local date and time with microseconds, the fraction left out when zero.
QString export_timestamp()
{
    using namespace std::chrono;
    const auto us = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(us / 1000);
    QString text = local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // The text above stops at whole seconds, so the rest is appended, padded to six digits:
    // 1700000000000042 microseconds leave 42, written as ".000042".
    const auto fraction = us % 1000000;
    if (fraction != 0) text += QStringLiteral(".%1").arg(fraction, 6, 10, QLatin1Char('0'));
    return text;
}

}  // namespace

// The order matters: the empty missing sets exist before loading fills them, and the saved
// language is read last. Only the language code is set here; the toolkit translations are
// installed by set_current_language or switch_language.
ModernTranslationManager::ModernTranslationManager() : QObject(nullptr)
{
    missing_translations_.insert(kEn, {});
    missing_translations_.insert(kZh, {});
    load_all_translations();
    load_saved_language();
}

void ModernTranslationManager::load_all_translations()
{
    try {
        translations_.insert(kEn, translations::translations_en());
        info(QStringLiteral("✅ Traductions EN chargées: %1 entrées").arg(translations_.value(kEn).size()));
        translations_.insert(kZh, translations::translations_zh());
        info(QStringLiteral("✅ Traductions ZH chargées: %1 entrées").arg(translations_.value(kZh).size()));
        // The empty table keeps French listed in the statistics and lets add_translation accept
        // French texts.
        translations_.insert(kFr, {});
        detect_missing_translations();
    } catch (const std::exception& e) {
        error(QStringLiteral("❌ Erreur chargement traductions: ") + QString::fromUtf8(e.what()));
        // After a failure the three codes get empty tables instead of a partly loaded set, and
        // translate falls back to the fallback or the key.
        translations_.clear();
        for (const QString& code : kTableOrder) translations_.insert(code, {});
    }
}

// Compares each table with the union of keys. If English has a and b and Chinese has b and c, the
// union is a, b, c: English lacks c and Chinese lacks a. Keys are only added to the missing sets
// here, never removed.
void ModernTranslationManager::detect_missing_translations()
{
    QSet<QString> all_keys;
    for (const QString& code : kTableOrder)
        for (auto it = translations_[code].cbegin(); it != translations_[code].cend(); ++it) all_keys.insert(it.key());
    for (const QString& code : kMissingOrder) {
        const translations::Table& t = translations_[code];
        QSet<QString>& missing = missing_translations_[code];
        for (const QString& key : all_keys)
            if (!t.contains(key)) missing.insert(key);
    }
    info(QStringLiteral("📊 Traductions manquantes - EN: %1, ZH: %2")
             .arg(missing_translations_[kEn].size())
             .arg(missing_translations_[kZh].size()));
}

void ModernTranslationManager::load_saved_language()
{
    try {
        const QString code = translations::load_language();
        // An unsupported code is ignored, so current_language_ keeps the value it had.
        if (translations::is_language_code(code)) {
            current_language_ = code;
            info(QStringLiteral("🌐 Langue chargée: ") + code);
        }
    } catch (const std::exception& e) {
        log()->warn(utf8(QStringLiteral("⚠️ Impossible de charger la langue sauvegardée: ") + QString::fromUtf8(e.what())));
    }
}

void ModernTranslationManager::set_current_language(const QString& lang_code)
{
    // Unlike switch_language, this neither checks the code nor relabels widgets, saves the choice
    // or emits the signal.
    current_language_ = lang_code;
    translations::install_toolkit_translations(lang_code);
}

const translations::Table* ModernTranslationManager::table(const QString& lang_code) const
{
    const auto it = translations_.constFind(lang_code);
    // The pointer refers to the table inside the map, so it should not be kept across a change to
    // translations_. Null means the language has no table.
    return it == translations_.constEnd() ? nullptr : &it.value();
}

// Looks the key up in the current table, then falls back to the fallback and last to the key.
// French skips the lookup: with key "Save" and fallback "Enregistrer" it gives "Enregistrer", and
// with no fallback "Save".
QString ModernTranslationManager::translate(const QString& key, const QString& fallback)
{
    const bool has_fallback = !fallback.isEmpty();
    if (current_language_ == kFr) return has_fallback ? fallback : key;

    if (const translations::Table* t = table(current_language_)) {
        const auto it = t->constFind(key);
        if (it != t->constEnd()) return it.value();
    }
    const QString result = has_fallback ? fallback : key;
    // A key is noted as missing only when the caller gets the key itself back; a differing
    // fallback leaves no trace.
    if (result == key) {
        const auto missing = missing_translations_.find(current_language_);
        // Only English and Chinese have a set, so for any other language nothing is recorded.
        if (missing != missing_translations_.end()) missing->insert(key);
    }
    return result;
}

QString ModernTranslationManager::get_widget_text(const QObject* widget, const QString& property_name)
{
    if (!widget) return QString();
    const QVariant value = widget->property(property_name.toUtf8().constData());
    // An unknown property, or one that has no text form, reads as empty, the same as a null
    // widget.
    if (!value.isValid() || !value.canConvert<QString>()) return QString();
    return value.toString();
}

void ModernTranslationManager::set_widget_text(QObject* widget, const QString& property_name, const QString& text)
{
    if (!widget) return;
    const QMetaObject* meta = widget->metaObject();
    const int index = meta->indexOfProperty(property_name.toUtf8().constData());
    if (index < 0) return;  // no such property: left alone, no dynamic property made
    const QMetaProperty property = meta->property(index);
    // A read-only property or a refused write is logged but not reported to the caller, so
    // translate_widget still returns true.
    if (!property.isWritable() || !property.write(widget, text))
        error(QStringLiteral("❌ Erreur mise à jour widget %1: property cannot be written").arg(property_name));
}

bool ModernTranslationManager::translate_widget(const Registration& record)
{
    QObject* widget = record.widget.data();
    // Null means the widget has been destroyed since it was registered; false lets switch_language
    // log it instead of touching freed memory.
    if (!widget) return false;
    // The translation starts from the stored key, not from the text on screen, so repeated
    // switches do not build on each other. The text captured at registration serves as fallback,
    // and that is what French shows.
    set_widget_text(widget, record.property, translate(record.key, record.original_text));
    return true;
}

bool ModernTranslationManager::register_widget(QObject* widget, const QString& translation_key,
                                               const QString& property_name, bool auto_detect)
{
    if (!widget) {
        error(QStringLiteral("❌ Erreur enregistrement widget %1: no widget").arg(translation_key));
        return false;
    }
    // The current text must be read before translate_widget overwrites it below, because it
    // becomes the fallback for later switches.
    Registration record{widget, translation_key, property_name, get_widget_text(widget, property_name)};
    // A live record of the same widget is replaced in place, keeping its rank.
    const auto same = std::find_if(widget_registry_.begin(), widget_registry_.end(),
                                   [widget](const Registration& r) { return r.widget.data() == widget; });
    // Matching is by widget alone, so registering the same widget for another property replaces
    // the earlier record. The pointer is not null here, so records of destroyed widgets cannot
    // match and stay in the list.
    if (same != widget_registry_.end())
        *same = record;
    else
        widget_registry_.push_back(record);

    // Both the argument and the manager's own setting must allow it; otherwise the widget keeps
    // its text until the next language switch.
    if (auto_detect && auto_detect_enabled_) translate_widget(record);
    debug(QStringLiteral("✅ Widget enregistré: ") + translation_key);
    return true;
}

// Exceptions stop here, so a failed save costs only the stored choice: switch_language carries on
// and still emits its signal.
void ModernTranslationManager::save_language_file(const QString& lang_code)
{
    try {
        translations::save_language(lang_code);
    } catch (const std::exception& e) {
        error(QStringLiteral("❌ Erreur sauvegarde langue: ") + QString::fromUtf8(e.what()));
    }
}

bool ModernTranslationManager::switch_language(const QString& lang_code)
{
    // The code is checked before anything changes, so a rejected switch leaves language, widgets
    // and file as they were.
    if (!translations::is_language_code(lang_code)) {
        error(QStringLiteral("❌ Langue non supportée: ") + lang_code);
        return false;
    }
    try {
        // This must precede the loop, since translate picks its table by current_language_.
        current_language_ = lang_code;
        translations::install_toolkit_translations(lang_code);
        info(QStringLiteral("🌐 Changement de langue vers: ") + lang_code);

        int updated = 0;
        // By index on a copy: relabelling a widget may run slots that
        // register further widgets and grow the list.
        for (std::size_t i = 0; i < widget_registry_.size(); ++i) {
            // The size is read again on every pass, so widgets registered during the loop are
            // reached too. The copy keeps the record usable if the list moves its storage while
            // growing.
            const Registration record = widget_registry_[i];
            if (translate_widget(record))
                ++updated;
            else
                error(QStringLiteral("❌ Erreur traduction widget %1: widget no longer exists").arg(record.key));
        }

        save_language_file(lang_code);
        // Emitted after the relabelling and the save, so directly connected slots find registered
        // widgets already in the new language.
        emit language_changed(lang_code);
        info(QStringLiteral("✅ Langue changée: %1 (%2 widgets mis à jour)").arg(lang_code).arg(updated));
        return true;
    } catch (const std::exception& e) {
        error(QStringLiteral("❌ Erreur changement langue %1: %2").arg(lang_code, QString::fromUtf8(e.what())));
        return false;
    }
}

// Returns a translation without writing it to the widget. An empty base text is replaced by the
// widget's "text" property or, if that is empty too, by its "windowTitle".
QString ModernTranslationManager::auto_translate_widget(QObject* widget, const QString& base_text)
{
    QString text = base_text;
    if (text.isEmpty()) {
        text = get_widget_text(widget, QStringLiteral("text"));
        if (text.isEmpty()) text = get_widget_text(widget, QStringLiteral("windowTitle"));
    }
    // The text is both key and fallback, so an unknown text comes back unchanged and, in English
    // or Chinese, is noted as missing.
    return translate(text, text);
}

QMap<QString, QStringList> ModernTranslationManager::get_missing_translations() const
{
    QMap<QString, QStringList> result;
    for (const QString& code : kMissingOrder) result.insert(code, sorted(missing_translations_.value(code)));
    return result;
}

bool ModernTranslationManager::add_translation(const QString& key, const LanguageTexts& texts)
{
    try {
        for (const auto& [code, text] : texts) {
            const auto t = translations_.find(code);
            // A code without a table is skipped and the other texts are still stored; the call
            // returns true either way.
            if (t == translations_.end()) continue;
            t->insert(key, text);
            const auto missing = missing_translations_.find(code);
            // Removing the key keeps the missing set in step with the table. Languages not named
            // in texts are not checked for the new key.
            if (missing != missing_translations_.end()) missing->remove(key);
        }
        info(QStringLiteral("✅ Traduction ajoutée: ") + key);
        return true;
    } catch (const std::exception& e) {
        error(QStringLiteral("❌ Erreur ajout traduction %1: %2").arg(key, QString::fromUtf8(e.what())));
        return false;
    }
}

bool ModernTranslationManager::export_missing_translations(const QString& filepath) const
{
    const QFileInfo target(filepath);
    // The target's folder must already exist, as it is not created here; an empty path or one
    // naming a folder is refused before any JSON is built.
    if (filepath.isEmpty() || !target.absoluteDir().exists() || target.isDir()) {
        error(QStringLiteral("❌ Erreur export traductions: cannot write ") + filepath);
        return false;
    }
    json_file::Json missing = json_file::Json::object();
    int total = 0;
    for (const QString& code : kMissingOrder) {
        json_file::Json texts = json_file::Json::array();
        for (const QString& text : sorted(missing_translations_.value(code))) texts.push_back(utf8(text));
        // This counts per language, so a key missing in both English and Chinese adds two to the
        // total.
        total += missing_translations_.value(code).size();
        missing[utf8(code)] = std::move(texts);
    }
    json_file::Json doc = json_file::Json::object();
    doc["missing_translations"] = std::move(missing);
    doc["total_missing"] = total;
    doc["export_date"] = utf8(export_timestamp());

    QString why;
    if (!json_file::write_json(filepath, doc, {2, false, 0644}, &why)) {
        error(QStringLiteral("❌ Erreur export traductions: ") + why);
        return false;
    }
    info(QStringLiteral("✅ Traductions manquantes exportées: ") + filepath);
    return true;
}

void ModernTranslationManager::debug_translations() const
{
    debug(QStringLiteral("=== DEBUG TRANSLATIONS ==="));
    debug(QStringLiteral("Langue courante: ") + current_language_);
    debug(QStringLiteral("Widgets enregistrés: %1").arg(widget_registry_.size()));
    QStringList codes;
    for (const QString& code : kTableOrder)
        if (translations_.contains(code)) codes << QStringLiteral("'%1'").arg(code);
    debug(QStringLiteral("Traductions chargées: [%1]").arg(codes.join(QStringLiteral(", "))));
    for (const QString& code : kTableOrder)
        if (const translations::Table* t = table(code))
            debug(QStringLiteral("  %1: %2 traductions").arg(code).arg(t->size()));
    for (const QString& code : kMissingOrder) {
        const QSet<QString> missing = missing_translations_.value(code);
        debug(QStringLiteral("Traductions manquantes (%1): %2").arg(code).arg(missing.size()));
        if (missing.isEmpty()) continue;
        debug(QStringLiteral("  Premières 5:"));
        // Sorting first makes the five entries the same on each run for the same set; a set with
        // fewer than five gives what it has.
        const QStringList first = sorted(missing).mid(0, 5);
        for (const QString& text : first) debug(QStringLiteral("    - ") + text);
    }
}

json_file::Json ModernTranslationManager::get_translation_stats() const
{
    // The total counts distinct keys: one present in two tables counts once.
    QSet<QString> all_keys;
    for (const QString& code : kTableOrder)
        if (const translations::Table* t = table(code))
            for (auto it = t->cbegin(); it != t->cend(); ++it) all_keys.insert(it.key());
    const int total = all_keys.size();

    json_file::Json by_lang = json_file::Json::object();
    for (const QString& code : kTableOrder) {
        const translations::Table* t = table(code);
        by_lang[utf8(code)] = t ? t->size() : 0;
    }
    json_file::Json missing = json_file::Json::object();
    json_file::Json rates = json_file::Json::object();
    for (const QString& code : kMissingOrder) {
        // These sets also hold keys that translate was asked for and found in no table, so the
        // count can exceed total_keys minus the table's size.
        missing[utf8(code)] = missing_translations_.value(code).size();
        const translations::Table* t = table(code);
        const int size = t ? t->size() : 0;
        // The cast comes before the division, which would otherwise truncate: 150 of 200 keys
        // gives 75.0, not 0. With no keys at all the rate is 0.0 and the division by zero is
        // avoided.
        rates[utf8(code)] = total > 0 ? static_cast<double>(size) / total * 100.0 : 0.0;
    }

    json_file::Json stats = json_file::Json::object();
    stats["current_language"] = utf8(current_language_);
    stats["total_keys"] = total;
    stats["registered_widgets"] = widget_registry_.size();
    stats["translations_by_lang"] = std::move(by_lang);
    stats["missing_by_lang"] = std::move(missing);
    stats["completion_rate"] = std::move(rates);
    return stats;
}

// The manager is built on the first call, so loading the tables and the saved language happens
// then, whichever helper below asks first.
ModernTranslationManager& translation_manager()
{
    // Never destroyed: it outlives every widget and the application object.
    static ModernTranslationManager* const instance = new ModernTranslationManager();
    return *instance;
}

QString translate_text(const QString& key, const QString& fallback)
{
    return translation_manager().translate(key, fallback);
}

// Passes true for auto_detect, so the widget is relabelled at once if the manager's setting
// permits.
bool register_widget(QObject* widget, const QString& translation_key, const QString& property_name)
{
    return translation_manager().register_widget(widget, translation_key, property_name, true);
}

bool switch_language(const QString& lang_code)
{
    return translation_manager().switch_language(lang_code);
}

}  // namespace core
