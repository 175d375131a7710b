/*
 * Reads and replaces the file that holds the interface language code, falling back to "zh" when
 * reading yields no known code.
 */
#include "core/language_manager.h"

#include "utils/json_file.h"

#include <QFile>

#include <iostream>

namespace language_manager {

QString load_language()
{
    QFile file(QString::fromLatin1(LANGUAGE_FILE));
    if (!file.exists()) return QStringLiteral("zh");
    if (!file.open(QIODevice::ReadOnly)) {
        std::cout << "Erreur lecture langue: " << file.errorString().toStdString() << std::endl;
        return QStringLiteral("zh");
    }
    // Trimming lets a file with a trailing newline still match; the comparison itself is
    // case-sensitive, so "FR" gives "zh".
    const QString code = QString::fromUtf8(file.readAll()).trimmed();
    if (code == QLatin1String("fr") || code == QLatin1String("en") || code == QLatin1String("zh")) return code;
    return QStringLiteral("zh");
}

void save_language(const QString& lang_code)
{
    QString error;
    if (!json_file::write_file_atomic(QString::fromLatin1(LANGUAGE_FILE), lang_code.toUtf8(), 0644, &error))
        std::cout << "Erreur sauvegarde langue: " << error.toStdString() << std::endl;
}

}  // namespace language_manager
