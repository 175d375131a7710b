/*
 * Derives a patient name and an eye from file and folder names alone. The file functions work on
 * one name, while the folder functions list the entries and work on those names. Each search has a
 * fallback, so callers get unknown_patient() or "OD" rather than an empty string.
 */
#include "topographes/scan_names.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

namespace scan_names {

namespace {

QString eye_from_upper(const QString& upper)
{
    // The left eye is tested first, so a name holding both "OD" and "OS" gives "OS".
    if (upper.contains("OS") || upper.contains("LEFT") || upper.contains("GAUCHE")) return "OS";
    if (upper.contains("OD") || upper.contains("RIGHT") || upper.contains("DROIT")) return "OD";
    return QString();
}

}  // namespace

QString unknown_patient() { return QStringLiteral("Patient Inconnu"); }

QString stem_of(const QString& name)
{
    const int dot = name.lastIndexOf('.');
    // Covers both no dot (-1) and a leading dot (0). "a.b.csv" gives "a.b" here and ".csv" from
    // extension_of, so the two joined restore the name.
    return dot <= 0 ? name : name.left(dot);
}

QString extension_of(const QString& name)
{
    const int dot = name.lastIndexOf('.');
    return dot <= 0 ? QString() : name.mid(dot);
}

QString patient_from_file_name(const QString& file_name)
{
    QString base = stem_of(QFileInfo(file_name).fileName());
    base.replace('_', ' ').replace('-', ' ');
    static const QRegularExpression long_number("^\\d{6,}$");
    QStringList kept;
    for (const QString& part : base.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts)) {
        // Stops rather than skips, so words after the number are lost:
        // "Nom_Prenom_OD_123456_x.csv" gives "Nom Prenom".
        if (long_number.match(part).hasMatch()) break;
        if (part.compare("OD", Qt::CaseInsensitive) == 0 || part.compare("OS", Qt::CaseInsensitive) == 0) continue;
        kept << part;
    }
    return kept.isEmpty() ? unknown_patient() : QStringList(kept.mid(0, 2)).join(' ');
}

QString eye_from_file_name(const QString& file_name)
{
    const QString eye = eye_from_upper(file_name.toUpper());
    return eye.isEmpty() ? QStringLiteral("OD") : eye;
}

QString common_prefix(const QString& folder)
{
    const QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    if (entries.isEmpty()) return unknown_patient();
    QString base = stem_of(entries.first());
    for (const char* tag : {"_OD", "_OS", "_LEFT", "_RIGHT", "_GAUCHE", "_DROIT"}) base.remove(QLatin1String(tag));
    // The pattern is anchored at the end, so the eye tags must go first: "Nom_12345678_OD" becomes
    // "Nom_12345678", then "Nom". Both number patterns also need the "_" that is turned into a
    // blank only afterwards.
    base.remove(QRegularExpression("_\\d{8}$"));
    base.remove(QRegularExpression("_\\d{6}$"));
    base.replace('_', ' ').replace('-', ' ');
    const QStringList words = base.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);
    if (words.isEmpty()) return unknown_patient();
    return QStringList(words.mid(0, 2)).join(' ');
}

QString eye_from_folder(const QString& folder)
{
    for (const QString& entry : QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        const QString eye = eye_from_upper(entry.toUpper());
        if (!eye.isEmpty()) return eye;
    }
    return "OD";
}

// Only the outer blanks go, so an empty part leaves the other one alone, but a blank at the end of
// first stays inside the name.
QString joined_name(const QString& first, const QString& last) { return (first + QLatin1Char(' ') + last).trimmed(); }

QString listed_name(const QString& first, const QString& last)
{
    return joined_name(first.trimmed(), last.trimmed());
}

}  // namespace scan_names
