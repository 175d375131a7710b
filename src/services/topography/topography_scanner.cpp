#include "services/topography/topography_scanner.h"

#include "services/topography/simple_topography_importer.h"
#include "topograph/medmont_mxf.h"
#include "topograph/tms_binary.h"
#include "topographes/tms4_pivot.h"
#include "topographes/xml_tree.h"
#include "utils/progress_lines.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextCodec>

#include <iostream>
#include <map>

namespace {

using progress_lines::say;

const QString kUnknown = QStringLiteral("Patient Inconnu");

// Extension table, searched in order; the extension is compared as written.
const std::vector<std::pair<QString, QStringList>>& extension_table()
{
    static const std::vector<std::pair<QString, QStringList>> table = {
        {"TMS-4", {".dat"}},
        {"TMS_Binary", {".tms", ".TMS"}},
        {"Medmont", {".dst", ".hgt", ".tgl"}},
        {"Medmont_MXF", {".mxf", ".MXF"}},
        {"Pentacam", {".CUR", ".ELE", ".cur", ".ele"}},
        {"Phoenix", {".csv", ".bcs"}},
        {"Keratron", {".XLB", ".xlb", ".ZLB", ".zlb", ".TLB", ".tlb", ".PUP", ".pup"}},
        {"MYAH", {".xml", ".XML"}},
    };
    return table;
}

QString extension_of(const QString& name)
{
    const int dot = name.lastIndexOf('.');
    return dot <= 0 ? QString() : name.mid(dot);
}

QString stem_of(const QString& name)
{
    const int dot = name.lastIndexOf('.');
    return dot <= 0 ? name : name.left(dot);
}

QString eye_from_upper(const QString& upper)
{
    if (upper.contains("OS") || upper.contains("LEFT") || upper.contains("GAUCHE")) return "OS";
    if (upper.contains("OD") || upper.contains("RIGHT") || upper.contains("DROIT")) return "OD";
    return QString();
}

QString names_of(const QString& last, const QString& first)
{
    return (first.trimmed() + " " + last.trimmed()).trimmed();
}

struct Builder {
    QList<ScannedTopography> groups;
    std::map<QString, int> index;

    ScannedTopography& group(const QString& identity, const QString& type, const QString& patient, const QString& eye,
                             const QFileInfo& first)
    {
        auto it = index.find(identity);
        if (it == index.end()) {
            ScannedTopography g;
            g.type = type;
            g.patient = patient;
            g.eye = eye;
            g.folder = first.absolutePath();
            g.date = first.lastModified();
            groups.append(g);
            it = index.emplace(identity, groups.size() - 1).first;
        }
        return groups[it->second];
    }
};

void add_tms4_files(ScannedTopography& g)
{
    try {
        const QDir dir(g.folder);
        const auto xref = tms4_pivot::parse_xref(dir.filePath("XREF.dat"));
        if (const auto n = xref.file_id(g.eye)) {
            for (const char* prefix : {"HIT_1_", "RAD_1_", "ROC_1_"}) {
                const QString path = dir.filePath(prefix + *n + ".dat");
                if (QFileInfo::exists(path) && !g.files.contains(path)) g.files << path;
            }
        }
        for (const QString& entry : dir.entryList(QDir::Files, QDir::Name)) {
            const QString path = dir.filePath(entry);
            if (entry.endsWith(".dat") && !g.files.contains(path)) g.files << path;
        }
    } catch (const std::exception& e) {
        say(QStringLiteral("⚠️ Erreur analyse TMS-4: ") + QString::fromUtf8(e.what()));
    }
}

}  // namespace

TopographyScannerThread::TopographyScannerThread(const QString& folder, QObject* parent)
    : QThread(parent), target_folder(folder)
{
    qRegisterMetaType<ScannedTopography>("ScannedTopography");
    qRegisterMetaType<QList<ScannedTopography>>("QList<ScannedTopography>");
}

void TopographyScannerThread::run()
{
    QList<ScannedTopography> result;
    try {
        result = scan(target_folder, [this](int current, int total) { emit progress(current, total); });
    } catch (const std::exception& e) {
        say(QStringLiteral("❌ Erreur scan topographies: ") + QString::fromUtf8(e.what()));
        result.clear();
    }
    topographies = result;
    emit finished(result);
}

QList<ScannedTopography> TopographyScannerThread::scan(const QString& folder,
                                                       const std::function<void(int, int)>& progress)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) files << it.next();

    Builder b;
    std::map<QString, int> tms4_groups;  // TMS-4 groups get their exam files at the end
    for (int i = 0; i < files.size(); ++i) {
        if (progress) progress(i + 1, files.size());
        const QFileInfo info(files[i]);
        const QString name = info.fileName();
        const QString ext = extension_of(name);
        QString type;
        for (const auto& [t, exts] : extension_table())
            if (exts.contains(ext)) {
                type = t;
                break;
            }
        if (type.isEmpty()) continue;
        const QString dir = info.absolutePath();
        const QString path = info.absoluteFilePath();
        const QString stem = stem_of(name);

        if (type == "TMS-4") {
            if (!name.contains("XREF.dat")) continue;
            const PatientEye pe = _analyze_tms4_xref(path);
            ScannedTopography& g = b.group(type + "|" + dir + "|" + pe.patient + "|" + pe.eye, type, pe.patient,
                                           pe.eye, info);
            g.files << path;
            add_tms4_files(g);
        } else if (type == "TMS_Binary" || type == "Medmont_MXF") {
            QString patient = stem;
            QString eye = "OD";
            try {
                if (type == "TMS_Binary") {
                    const auto parsed = tms_binary::parse_tms_file(path);
                    const QString n = names_of(parsed.patient.last_name, parsed.patient.first_name);
                    if (!n.isEmpty()) patient = n;
                    if (!parsed.patient.eye.isEmpty()) eye = parsed.patient.eye;
                } else {
                    const auto parsed = medmont_mxf::parse_mxf_file(path);
                    if (parsed.patient) {
                        const QString n = names_of(parsed.patient->last_name, parsed.patient->first_name);
                        if (!n.isEmpty()) patient = n;
                    }
                    if (parsed.test_info && !parsed.test_info->eye.isEmpty()) eye = parsed.test_info->eye;
                }
            } catch (const std::exception& e) {
                say((type == "TMS_Binary" ? QStringLiteral("⚠️ Erreur parse TMS binaire %1: ")
                                          : QStringLiteral("⚠️ Erreur parse MXF %1: "))
                        .arg(name) +
                    QString::fromUtf8(e.what()));
            }
            b.group(type + "|" + path, type, patient, eye, info).files << path;
        } else if (type == "Keratron") {
            const QDir d(dir);
            QString eye = "OD";
            if (QFileInfo::exists(d.filePath(stem + ".PUP")))
                eye = _detect_eye_from_keratron_pup(d.filePath(stem + ".PUP"));
            else if (QFileInfo::exists(d.filePath(stem + ".pup")))
                eye = _detect_eye_from_keratron_pup(d.filePath(stem + ".pup"));
            b.group(type + "|" + dir + "|" + stem, type, stem, eye, info).files << path;
        } else if (type == "MYAH") {
            if (!_is_myah_xml(path)) continue;
            const MyahXmlInfo xml = _detect_patient_from_myah_xml(path);
            for (const QString& eye : xml.eyes) {
                ScannedTopography& g = b.group(type + "|" + path + "|" + eye, type, xml.name, eye, info);
                g.date = xml.date;
                if (g.files.isEmpty()) g.files << path;
            }
        } else if (type == "Pentacam") {
            b.group(type + "|" + dir + "|" + stem, type, _extract_patient_name(name),
                    _detect_eye_from_pentacam_file(path), info)
                    .files
                << path;
        } else if (type == "Medmont") {
            const QString prefix = _extract_common_prefix(dir);
            b.group(type + "|" + dir + "|" + prefix, type, prefix, _detect_eye_from_folder(dir), info).files << path;
        } else if (type == "Phoenix") {
            const QString patient = _extract_patient_name(name);
            const QString eye = _detect_eye(name);
            b.group(type + "|" + dir + "|" + patient + "|" + eye, type, patient, eye, info).files << path;
        }
    }

    QList<ScannedTopography> kept;
    for (const ScannedTopography& g : b.groups) {
        QStringList have;
        for (const QString& f : g.files) have << extension_of(QFileInfo(f).fileName()).toUpper();
        QStringList needed;
        if (g.type == "Keratron") needed = QStringList{".PUP", ".TLB", ".XLB", ".ZLB"};
        if (g.type == "Pentacam") needed = QStringList{".CUR", ".ELE"};
        QStringList missing;
        for (const QString& n : needed)
            if (!have.contains(n)) missing << n;
        if (!missing.isEmpty()) {
            if (g.type == "Keratron")
                say(QStringLiteral("   [SCANNER DEBUG] ❌ Keratron incomplet, manque: ") + missing.join(", "));
            continue;
        }
        kept << g;
    }
    return kept;
}

PatientEye TopographyScannerThread::_analyze_tms4_xref(const QString& xref_path)
{
    try {
        QFile file(xref_path);
        if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error(file.errorString().toStdString());
        // Undecodable bytes are dropped, not replaced.
        const QString text = QString::fromUtf8(file.readAll()).remove(QChar(0xFFFD));
        const QStringList lines = text.split(QRegularExpression("\r\n|\n|\r"));
        int header_at = -1;
        for (int i = 0; i < lines.size(); ++i)
            if (lines[i].contains("Es") && lines[i].contains("Em")) {
                header_at = i;
                break;
            }
        if (header_at < 0) {
            say(QStringLiteral("⚠️ En-tête XREF non trouvé dans ") + xref_path);
            return _fallback_patient_info(xref_path);
        }
        const QStringList header = lines[header_at].split(',');
        auto column = [&](const QString& name, int fallback) {
            for (int i = 0; i < header.size(); ++i)
                if (header[i].trimmed() == name) return i;
            return fallback;
        };
        const int eye_col = column("Eye", 6), last_col = column("LastName", 1), first_col = column("FirstName", 2),
                  date_col = column("Date", 5);
        const int needed = std::max({eye_col, last_col, first_col, date_col}) + 1;
        for (int i = header_at + 1; i < lines.size(); ++i) {
            const QStringList fields = lines[i].split(',');
            if (fields.size() < needed) continue;
            const QString eye = fields[eye_col].trimmed();
            if (eye != "OD" && eye != "OS") continue;
            const QString last = fields[last_col].trimmed(), first = fields[first_col].trimmed();
            QString patient = (last + " " + first).trimmed();
            if (last.isEmpty() || first.isEmpty()) patient = last.isEmpty() ? first : last;
            if (patient.isEmpty()) patient = kUnknown;
            return {patient, eye};
        }
        return {kUnknown, "OD"};
    } catch (const std::exception&) {
        return _fallback_patient_info(xref_path);
    }
}

PatientEye TopographyScannerThread::_fallback_patient_info(const QString& xref_path)
{
    const QString name = QFileInfo(xref_path).fileName();
    return {_extract_patient_name(name), _detect_eye(name)};
}

QString TopographyScannerThread::_extract_patient_name(const QString& filename)
{
    QString base = stem_of(QFileInfo(filename).fileName());
    base.replace('_', ' ').replace('-', ' ');
    static const QRegularExpression long_number("^\\d{6,}$");
    QStringList kept;
    for (const QString& part : base.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts)) {
        if (long_number.match(part).hasMatch()) break;
        if (part.compare("OD", Qt::CaseInsensitive) == 0 || part.compare("OS", Qt::CaseInsensitive) == 0) continue;
        kept << part;
    }
    return kept.isEmpty() ? kUnknown : QStringList(kept.mid(0, 2)).join(' ');
}

QString TopographyScannerThread::_detect_eye(const QString& filename)
{
    const QString eye = eye_from_upper(filename.toUpper());
    return eye.isEmpty() ? QStringLiteral("OD") : eye;
}

QString TopographyScannerThread::_extract_common_prefix(const QString& folder_path)
{
    const QStringList entries = QDir(folder_path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    if (entries.isEmpty()) return kUnknown;
    QString base = stem_of(entries.first());
    for (const char* tag : {"_OD", "_OS", "_LEFT", "_RIGHT", "_GAUCHE", "_DROIT"}) base.remove(QLatin1String(tag));
    base.remove(QRegularExpression("_\\d{8}$"));
    base.remove(QRegularExpression("_\\d{6}$"));
    base.replace('_', ' ').replace('-', ' ');
    const QStringList words = base.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);
    if (words.isEmpty()) return kUnknown;
    return QStringList(words.mid(0, 2)).join(' ');
}

QString TopographyScannerThread::_detect_eye_from_folder(const QString& folder_path)
{
    for (const QString& entry : QDir(folder_path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        const QString eye = eye_from_upper(entry.toUpper());
        if (!eye.isEmpty()) return eye;
    }
    return "OD";
}

QString TopographyScannerThread::_detect_eye_from_keratron_pup(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(1048)) {
        say(QStringLiteral("⚠️ Erreur lecture œil Keratron: ") + path);
        return "OD";
    }
    const QByteArray byte = file.read(1);
    if (byte.size() != 1) {
        say(QStringLiteral("⚠️ Erreur lecture œil Keratron: fichier trop court ") + path);
        return "OD";
    }
    return byte[0] == 'L' ? "OS" : "OD";
}

QString TopographyScannerThread::_detect_eye_from_pentacam_file(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return _detect_eye(QFileInfo(path).fileName());
    const QByteArray head = file.read(4000);
    QTextCodec* codec = QTextCodec::codecForUtfText(head, QTextCodec::codecForName("UTF-8"));
    QString text = codec->toUnicode(head).remove(QChar(0xFFFD));
    text.replace("\r\n", "\n").replace('\r', '\n');

    static const QRegularExpression eye_re("Eye\\s*=\\s*(Right|Left|OD|OS|R|L)",
                                           QRegularExpression::CaseInsensitiveOption);
    const auto m = eye_re.match(text);
    if (m.hasMatch()) {
        const QString v = m.captured(1).toUpper();
        return (v == "RIGHT" || v == "OD" || v == "R") ? "OD" : "OS";
    }
    bool in_patient = false;
    for (const QString& line : text.split('\n')) {
        if (!in_patient) {
            in_patient = line.contains("[PATIENT]", Qt::CaseInsensitive);
            continue;
        }
        if (line.startsWith('[')) break;
        if (!line.contains("eye", Qt::CaseInsensitive) || !line.contains('=')) continue;
        const QString v = line.mid(line.indexOf('=') + 1).trimmed().toLower();
        if (v.contains("right") || v == "od" || v == "r") return "OD";
        if (v.contains("left") || v == "os" || v == "l") return "OS";
    }
    const QFileInfo info(path);
    const QString names = (info.absoluteDir().dirName() + "_" + info.fileName()).toUpper();
    for (const char* s : {"_OS_", "_OS.", "LEFT", "_L_"})
        if (names.contains(s)) return "OS";
    for (const char* s : {"_OD_", "_OD.", "RIGHT", "_R_"})
        if (names.contains(s)) return "OD";
    say(QStringLiteral("[PENTACAM SCANNER] ⚠️ Œil non trouvé, défaut OD"));
    return "OD";
}

bool TopographyScannerThread::_is_myah_xml(const QString& path)
{
    try {
        return simple_topography_importer::SimpleTopographyImporter::_detect_myah(path);
    } catch (const std::exception& e) {
        // Past the reader's bounds: not listed as a MYAH export.
        say(QStringLiteral("⚠️ Erreur détection MYAH: ") + QString::fromUtf8(e.what()));
        return false;
    }
}

MyahXmlInfo TopographyScannerThread::_detect_patient_from_myah_xml(const QString& path)
{
    const QString fallback_name = stem_of(QFileInfo(path).fileName());
    try {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error(file.errorString().toStdString());
        const xml_tree::Element root = xml_tree::parse(file.readAll());
        MyahXmlInfo info;
        info.name = fallback_name;
        if (const auto* patient = root.find("Patient")) {
            const QString n = (patient->find_text("LastName").value_or(QString()) + " " +
                               patient->find_text("FirstName").value_or(QString()))
                                  .trimmed();
            if (!n.isEmpty()) info.name = n;
        }
        auto tests = root.find_all("TopconCAPatientTest");
        if (tests.empty()) tests = root.find_all("MeniconPatient");
        for (const auto* t : tests) {
            const QString eye = t->find_text("Eye").value_or(QString()).trimmed();
            const QString code = eye == "Right" ? "OD" : eye == "Left" ? "OS" : QString();
            if (!code.isEmpty() && !info.eyes.contains(code)) info.eyes << code;
        }
        if (info.eyes.isEmpty()) info.eyes = QStringList{"OD", "OS"};
        for (const auto* t : tests) {
            const QString d = t->find_text("Date").value_or(QString()).trimmed();
            if (d.isEmpty()) continue;
            QDateTime when = QDateTime::fromString(d, "dd/MM/yyyy HH:mm:ss");
            if (!when.isValid()) when = QDateTime(QDate::fromString(d, "dd/MM/yyyy"), QTime(0, 0));
            if (when.isValid()) {
                info.date = when;
                break;
            }
        }
        return info;
    } catch (const std::exception& e) {
        say(QStringLiteral("⚠️ Erreur lecture XML MYAH: ") + QString::fromUtf8(e.what()));
        return {fallback_name, {"OD", "OS"}, std::nullopt};
    }
}
