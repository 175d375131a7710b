#pragma once
// The translation manager: looks every user-facing text up in the table of
// the interface language, and relabels the widgets registered with it when
// the language changes.
//
// Registered widgets are held through QPointer: one destroyed after its
// registration reads as absent and is skipped, never dereferenced. The
// manager only needs QObject properties ("text", "title", "windowTitle",
// "placeholderText"...), so GUI-free code can use it too.

#include "utils/json_fwd.h"
#include "utils/translations.h"

#include <QHash>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace core {

// The language file functions, gathered here for the core package's users.
using translations::load_language;
using translations::save_language;

// Kept for callers that catch translation failures; nothing raises it.
class TranslationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ModernTranslationManager : public QObject {
    Q_OBJECT
public:
    // A widget registered for relabelling.
    struct Registration {
        QPointer<QObject> widget;  // null once the widget is destroyed
        QString key;               // translation key
        QString property;          // text property, "text" by default
        QString original_text;     // the property's text at registration
    };
    // Language code -> text, applied in this order.
    using LanguageTexts = std::vector<std::pair<QString, QString>>;

    // Copies both tables and reads the saved language; needs neither an
    // application object nor an event loop.
    ModernTranslationManager();

    void load_all_translations();
    void load_saved_language();

    bool register_widget(QObject* widget, const QString& translation_key,
                         const QString& property_name = QStringLiteral("text"), bool auto_detect = true);

    // The lookup. Under "fr" no table is consulted: fallback, else the key.
    // Under "en"/"zh": the table's value, else the fallback, else the key;
    // a key given back as itself joins that language's missing set.
    // An empty fallback counts as none.
    QString translate(const QString& key, const QString& fallback = QString());

    QString get_language() const { return current_language_; }
    // Sets the language without relabelling, saving or signalling (the main
    // window's own language switch saves the file itself). Qt's own texts
    // follow, as they do on switch_language().
    void set_current_language(const QString& lang_code);

    // Changes the language, relabels the registered widgets, saves the
    // language file and emits language_changed. False for an unknown code.
    bool switch_language(const QString& lang_code);

    // The translation of a widget's text ("text", else "windowTitle") or of
    // base_text; the widget is not changed.
    QString auto_translate_widget(QObject* widget, const QString& base_text = QString());

    // "en" and "zh" -> the texts looked up in vain or missing from that table.
    QMap<QString, QStringList> get_missing_translations() const;

    // Stores the texts in this instance's own tables only ("en", "zh", "fr";
    // other codes are skipped).
    bool add_translation(const QString& key, const LanguageTexts& texts);

    // Writes the missing texts as JSON; false when the file cannot be written
    // (its folder is never created).
    bool export_missing_translations(const QString& filepath) const;

    void debug_translations() const;

    // {"current_language", "total_keys", "registered_widgets",
    //  "translations_by_lang", "missing_by_lang", "completion_rate"}
    json_file::Json get_translation_stats() const;

    const std::vector<Registration>& registrations() const { return widget_registry_; }
    bool auto_detect_enabled() const { return auto_detect_enabled_; }

signals:
    void language_changed(const QString& lang_code);

private:
    void detect_missing_translations();
    static QString get_widget_text(const QObject* widget, const QString& property_name);
    void set_widget_text(QObject* widget, const QString& property_name, const QString& text);
    void save_language_file(const QString& lang_code);
    // False when the widget no longer exists.
    bool translate_widget(const Registration& record);
    const translations::Table* table(const QString& lang_code) const;

    QString current_language_ = QStringLiteral("zh");
    QHash<QString, translations::Table> translations_;   // "en", "zh", "fr"
    std::vector<Registration> widget_registry_;          // in order of first registration
    QMap<QString, QSet<QString>> missing_translations_;  // "en", "zh"
    bool auto_detect_enabled_ = true;
};

// The one shared manager, created on first use and kept until the process
// ends. GUI thread only (a lookup records missing texts).
ModernTranslationManager& translation_manager();

// The lookup the whole system uses: translate() of the shared manager.
QString translate_text(const QString& key, const QString& fallback = QString());

// register_widget() of the shared manager, translating the widget at once.
bool register_widget(QObject* widget, const QString& translation_key,
                     const QString& property_name = QStringLiteral("text"));

bool switch_language(const QString& lang_code);

// Wraps a widget-making function: the widget it returns is registered with
// the shared manager under the key and property (and so translated at
// once); whatever it returns is handed back unchanged.
//   auto make = translatable("Save")(&make_button);
inline auto translatable(const QString& translation_key, const QString& property_name = QStringLiteral("text"))
{
    return [translation_key, property_name](auto factory) {
        return [translation_key, property_name, factory](auto&&... args) -> decltype(auto) {
            using Result = decltype(factory(std::forward<decltype(args)>(args)...));
            if constexpr (std::is_void_v<Result>) {
                factory(std::forward<decltype(args)>(args)...);
            } else {
                Result result = factory(std::forward<decltype(args)>(args)...);
                using Pointee = std::remove_cv_t<std::remove_pointer_t<std::decay_t<Result>>>;
                if constexpr (std::is_pointer_v<std::decay_t<Result>> && std::is_base_of_v<QObject, Pointee>) {
                    if (result && result->isWidgetType())
                        register_widget(const_cast<Pointee*>(result), translation_key, property_name);
                }
                return result;
            }
        };
    };
}

}  // namespace core
