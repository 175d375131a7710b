/*
 * Looks up interface texts in per-language tables and keeps the chosen language in a file. A key
 * is itself the text shown when a table has no entry for it, so get_translations() gives an empty
 * table for languages other than en and zh, and text_in() then returns the key. load_language()
 * and save_language() read and write the stored code, while install_toolkit_translations()
 * switches Qt's own texts. Unreadable tables and files are reported and replaced by a default, not
 * thrown.
 */
#include "utils/translations.h"

#include "utils/json_file.h"
#include "utils/logger_config.h"
#include "utils/progress_lines.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QTextCodec>
#include <QTranslator>

#include <iostream>
#include <memory>
#include <mutex>

// Resources of a static library are not registered on their own; this must
// stay outside any namespace.
static void init_translation_resources()
{
    static std::once_flag once;
    std::call_once(once, [] { Q_INIT_RESOURCE(translations); });
}

namespace translations {

namespace {

// A failure is logged and gives an empty table, so texts fall back to their keys. An entry whose
// value is not a string becomes an empty text.
Table read_table(const QString& resource)
{
    init_translation_resources();
    auto log = logger_config::plain_logger("utils.translations");
    QFile file(resource);
    if (!file.open(QIODevice::ReadOnly)) {
        log->error(("Cannot open translation table " + resource + ": " + file.errorString()).toStdString());
        return {};
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        log->error(("Malformed translation table " + resource + ": " + error.errorString()).toStdString());
        return {};
    }
    const QJsonObject object = doc.object();
    Table table;
    table.reserve(object.size());
    for (auto it = object.constBegin(); it != object.constEnd(); ++it)
        table.insert(it.key(), it.value().toString());
    return table;
}

using progress_lines::say;

}  // namespace

bool is_language_code(const QString& code)
{
    return code == QLatin1String("fr") || code == QLatin1String("en") || code == QLatin1String("zh");
}

QString label_separator(const QString& lang_code)
{
    if (lang_code == QLatin1String("en")) return QStringLiteral(": ");
    if (lang_code == QLatin1String("zh")) return QStringLiteral("：");
    return QStringLiteral(" : ");
}

QString text_in(const Table& table, const QString& key) { return table.value(key, key); }

QString fill_placeholders(QString text, const QMap<QString, QString>& values)
{
    // Keys are filled in one after another in sorted order, so a value holding a later placeholder
    // is filled too: with a = "{b}" and b = "x", "{a}" ends as "x". Placeholders without a value
    // stay as written.
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        text.replace(QLatin1Char('{') + it.key() + QLatin1Char('}'), it.value());
    return text;
}

const Table& translations_en()
{
    // Read at the first call and kept for the whole run; threads arriving together wait for that
    // one read. A failed read is kept as well, as an empty table.
    static const Table table = read_table(QStringLiteral(":/translations/en.json"));
    return table;
}

const Table& translations_zh()
{
    static const Table table = read_table(QStringLiteral(":/translations/zh.json"));
    return table;
}

const Table& get_translations(const QString& lang_code)
{
    static const Table empty;
    if (lang_code == QLatin1String("zh")) return translations_zh();
    if (lang_code == QLatin1String("en")) return translations_en();
    return empty;
}

QString load_language()
{
    const QString fallback = QStringLiteral("zh");
    QFileInfo info(LANGUAGE_FILE);
    if (!info.exists()) return fallback;

    QFile file(LANGUAGE_FILE);
    if (info.isDir() || !file.open(QIODevice::ReadOnly)) {
        const QString why = info.isDir() ? QStringLiteral("is a directory: ") + QString::fromUtf8(LANGUAGE_FILE) : file.errorString();
        say(QStringLiteral("Erreur lecture langue: ") + why);
        return fallback;
    }
    const QByteArray bytes = file.readAll();
    // readAll() returns whatever it got without a sign of failure, so the error is checked
    // separately.
    if (file.error() != QFileDevice::NoError) {
        say(QStringLiteral("Erreur lecture langue: ") + file.errorString());
        return fallback;
    }
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    const QString text = QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    // invalidChars counts malformed bytes, remainingChars those of a character cut off at the end
    // of the file.
    if (state.invalidChars > 0 || state.remainingChars > 0) {
        say(QStringLiteral("Erreur lecture langue: invalid UTF-8 in ") + QString::fromUtf8(LANGUAGE_FILE));
        return fallback;
    }
    // A final line break is accepted: "en\n" gives en. An unknown code gives the fallback without
    // a message.
    const QString code = text.trimmed();
    return is_language_code(code) ? code : fallback;
}

void save_language(const QString& lang_code)
{
    QString error;
    if (!json_file::write_file_atomic(LANGUAGE_FILE, lang_code.toUtf8(), 0644, &error))
        say(QStringLiteral("Erreur sauvegarde langue: ") + error);
}

bool install_toolkit_translations(const QString& lang_code)
{
    auto* app = QCoreApplication::instance();
    if (!app) return false;
    // The one catalogue installed, and the language it was installed for.
    static std::unique_ptr<QTranslator> installed;
    static QString installed_code;
    // After a failed load the code matches but installed is empty, so the next call tries again.
    // English needs no catalogue, as Qt's built-in texts are English.
    if (installed_code == lang_code && (installed || lang_code == QLatin1String("en"))) return true;
    // The old catalogue goes before the new one is looked for, so if none is found Qt shows its
    // built-in texts, not those of the previous language.
    if (installed) {
        QCoreApplication::removeTranslator(installed.get());
        installed.reset();
    }
    installed_code = lang_code;

    QString locale;
    if (lang_code == QLatin1String("zh"))
        locale = QStringLiteral("zh_CN");
    else if (lang_code == QLatin1String("fr"))
        locale = QStringLiteral("fr");
    else
        return true;
    const QString folder = QLibraryInfo::location(QLibraryInfo::TranslationsPath);
    auto translator = std::make_unique<QTranslator>();
    // Qt 5 keeps the widgets' texts in qtbase_*; older installations had
    // them all in qt_*.
    if (!translator->load(QStringLiteral("qtbase_") + locale, folder) &&
        !translator->load(QStringLiteral("qt_") + locale, folder)) {
        logger_config::plain_logger("utils.translations")
            ->warn(("No Qt translations for " + locale + " in " + folder).toStdString());
        return false;
    }
    QCoreApplication::installTranslator(translator.get());
    // Qt keeps only the pointer it was given, so the translator must live on after this call. The
    // move changes its owner, not its address.
    installed = std::move(translator);
    return true;
}

}  // namespace translations
