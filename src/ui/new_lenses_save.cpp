// Save and Send Order of the add-lens dialog, and the stand-in calculator the
// order flow sends from.
#include "ui/new_lenses.h"

#include "core/calculator.h"
#include "ui/dialog_seam.h"
#include "utils/database.h"
#include "utils/logger_config.h"
#include "utils/number_format.h"
#include "utils/record_store.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <filesystem>
#include <stdexcept>
#include <system_error>

using new_lenses::translate_text;

namespace {

auto logger() { return logger_config::get_logger("ui.new_lenses"); }

QString u8(const char* text) { return QString::fromUtf8(text); }

// The extension of a file name with its dot, as the name writes it; empty
// without one (a leading dot starts a name, not an extension).
QString extension_of(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    int start = 0;
    while (start < name.size() && name[start] == '.') ++start;
    const int dot = name.lastIndexOf('.');
    return dot > start ? name.mid(dot) : QString();
}

// Copies source to target (replacing it) with the source's modification time.
// The copy is made beside the target and renamed into place, so the target is
// never left half-written.
void copy_with_time(const QString& source, const QString& target)
{
    namespace fs = std::filesystem;
    const fs::path from = QFile::encodeName(source).toStdString();
    const fs::path to = QFile::encodeName(target).toStdString();
    const fs::path part = QFile::encodeName(target + ".part").toStdString();
    std::error_code ec;
    if (!fs::is_regular_file(from, ec)) throw std::runtime_error(("Fichier introuvable: " + source).toStdString());
    fs::copy_file(from, part, fs::copy_options::overwrite_existing, ec);
    fs::file_time_type modified;
    if (!ec) modified = fs::last_write_time(from, ec);
    if (!ec) fs::last_write_time(part, modified, ec);
    if (!ec) fs::rename(part, to, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(part, ignored);
        throw std::runtime_error(("Copie impossible de " + source + ": " + QString::fromStdString(ec.message()))
                                     .toStdString());
    }
}

// Figure keys end up in file names: letters, digits, "_" and "-" only.
bool safe_figure_key(const QString& key)
{
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9_-]+$"));
    return allowed.match(key).hasMatch();
}

}  // namespace

// ---------------------------------------------------------------- Save

void AddLensDialog::write_saved_entry()
{
    record_store::RecordStore store;
    record_store::HistoryEntry entry;
    entry.nom = porteur_name;
    if (const auto wearer = store.find_wearer(porteur_name)) entry.wearer_id = wearer->id;
    entry.status = QStringLiteral("saved");
    entry.date = database::now_text();
    for (const char* eye : {"OD", "OS"}) {
        const LensPair pair = new_pair(eye);
        record_store::LensValues& lens = entry.eye(eye).lens;
        lens.type = new_type(eye);
        const std::pair<record_store::Cell*, const char*> values[] = {{&lens.s, "S"}, {&lens.p, "P"},
                                                                      {&lens.m, "M"}, {&lens.t, "T"},
                                                                      {&lens.diameter, "Diameter"},
                                                                      {&lens.zo, "Zo"}};
        for (const auto& [target, key] : values) *target = pair.value(key).toString();
    }

    const QString images_dir = QFileInfo(database::DB_PATH()).dir().filePath("images");
    // Copies made for this entry: removed again when the entry is not committed.
    QStringList copies;
    const auto attach_slot_images = [&](qint64 entry_id, const record_store::AddImage& add_image) {
        const QString entry_text = QString::number(entry_id);
        auto store_copy = [&](const QString& source, const QString& name, const QString& type) {
            // Made on first use; without it each copy fails on its own and the entry stays.
            if (!QDir().mkpath(images_dir))
                throw std::runtime_error(("Impossible de créer le dossier " + images_dir).toStdString());
            const QString target = QDir(images_dir).filePath(name);
            copy_with_time(source, target);
            try {
                add_image(QFileInfo(target).absoluteFilePath(), type);
            } catch (...) {
                QFile::remove(target);
                throw;
            }
            copies << target;
        };

        struct SlotVisit {
            ImageSlotLabel* slot;
            QString eye;
            QString position;
        };
        const SlotVisit visits[] = {{od_image_label1, "OD", "topo"},
                                    {od_image_label2, "OD", "fluo"},
                                    {os_image_label1, "OS", "topo"},
                                    {os_image_label2, "OS", "fluo"}};
        for (const SlotVisit& visit : visits) {
            ImageSlotLabel* slot = visit.slot;
            if (!slot || !slot->image_path || slot->image_path->isEmpty() || !slot->image_type ||
                slot->image_type->isEmpty())
                continue;
            const QString& source = *slot->image_path;
            const bool differential = *slot->image_type == "differential_topo";
            try {
                if (differential)
                    store_copy(source, entry_text + "_" + visit.eye + "_differential" + extension_of(source),
                               visit.eye + " differential");
                else
                    store_copy(source, entry_text + "_" + visit.eye + "_" + visit.position + extension_of(source),
                               visit.eye + " " + visit.position);
            } catch (const std::exception& e) {
                logger()->error(("Copie d'image impossible (" + visit.eye + " " + visit.position +
                                 "): " + QString::fromUtf8(e.what()))
                                    .toStdString());
                continue;
            }
            if (!differential || !slot->all_images) continue;
            for (const auto& [key, path] : *slot->all_images) {
                if (key == "differential_map" || path.isEmpty() || !QFileInfo::exists(path)) continue;
                if (!safe_figure_key(key)) {
                    logger()->warn(("Clé de figure refusée: " + key).toStdString());
                    continue;
                }
                try {
                    store_copy(path, entry_text + "_" + visit.eye + "_differential_" + key + extension_of(path),
                               visit.eye + " differential_" + key);
                } catch (const std::exception& e) {
                    logger()->error(("Copie de figure impossible (" + key + "): " + QString::fromUtf8(e.what()))
                                        .toStdString());
                }
            }
        }
    };

    qint64 entry_id = 0;
    try {
        entry_id = store.save_entry(entry, attach_slot_images);
    } catch (...) {
        for (const QString& copy : copies) QFile::remove(copy);
        throw;
    }
    logger()->info(("Lentille enregistrée pour " + porteur_name + " (entrée " + QString::number(entry_id) + ")")
                       .toStdString());
}

void AddLensDialog::save_lens()
{
    if (!confirm_starting_values()) return;
    try {
        write_saved_entry();
    } catch (const std::exception& e) {
        const QString error = QString::fromUtf8(e.what());
        logger()->error(("Erreur enregistrement lentille: " + error).toStdString());
        dialog_seam::critical(this, translate_text("Save Error"), translate_text("Error saving lens") + ": " + error);
        return;
    }
    accept();
}

// ---------------------------------------------------------------- Send

namespace {

// One eye's record for the history and the order: the parsed text with the
// selector's type; T only for a toric lens. An eye without S or P is empty.
QVariantMap order_record(const QString& text, const QString& type)
{
    QVariantMap record = new_lenses::parse_lens_result(text);
    if (record.isEmpty()) return record;
    if (!AddLensDialog::is_toric(type)) record.remove("T");
    record["type"] = type;
    return record;
}

}  // namespace

void AddLensDialog::send_lens_order()
{
    if (!confirm_starting_values()) return;
    try {
        const QString text_od = new_lenses::lens_result_text(new_pair("OD"));
        const QString text_os = new_lenses::lens_result_text(new_pair("OS"));
        // An eye whose selector shows nothing stores the plain lens.
        const QString plain = lens_types().front();
        const QString type_od = new_type("OD").isEmpty() ? plain : new_type("OD");
        const QString type_os = new_type("OS").isEmpty() ? plain : new_type("OS");
        const QVariantMap result_od = order_record(text_od, type_od);
        const QVariantMap result_os = order_record(text_os, type_os);

        // The same pair sent again after a failure goes out on its first entry.
        const QVariant values = send_order::order_identity(porteur_name, result_od, result_os);
        std::optional<qint64> unsent = unsent_order_.reusable(values);
        if (!unsent) {
            unsent = database::save_results(porteur_name, QString(), result_od, result_os, type_od, type_os,
                                            QStringLiteral("saved"),
                                            "Lens order " + QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm"));
            unsent_order_.keep(*unsent, values);
        }
        const qint64 entry_id = *unsent;

        LensCalculator calculator(text_od, text_os, porteur_name);
        calculator.last_result_od = result_od;
        calculator.last_result_os = result_os;
        if (send_order::send_and_export(calculator)) {
            database::update_order_status(entry_id, QStringLiteral("sent"));
            dialog_seam::information(this, translate_text("Lens Order Sent"),
                                     u8("✅ ") + translate_text("Lens order successfully sent and saved to history."));
            accept();
        } else {
            dialog_seam::warning(
                this, translate_text("Send Failed"),
                u8("⚠️ ") + translate_text("Order sending failed, but parameters have been saved to history."));
        }
    } catch (const std::exception& e) {
        const QString error = QString::fromUtf8(e.what());
        logger()->error(("Erreur envoi commande lentille: " + error).toStdString());
        dialog_seam::critical(this, translate_text("Send Error"),
                              translate_text("Error sending lens order") + ": " + error);
    }
}

// ---------------------------------------------------------------- LensCalculator

namespace {

// A lens value read as a number: empty is 0, anything else must be a number.
double lens_number(const QVariantMap& record, const char* key)
{
    const QString text = record.value(key).toString().trimmed();
    if (text.isEmpty()) return 0.0;
    const std::optional<double> value = number_format::parse_decimal(text);
    if (!value) throw std::invalid_argument(("could not convert string to float: '" + text + "'").toStdString());
    return *value;
}

}  // namespace

LensCalculator::LensCalculator(const QString& result_od, const QString& result_os, const QString& patient_name)
    : last_result_od(new_lenses::parse_lens_result(result_od)),
      last_result_os(new_lenses::parse_lens_result(result_os))
{
    name_input.setText(patient_name);
    const std::pair<QString, const QVariantMap*> eyes[] = {{VYRNCalculator::kRightEye, &*last_result_od},
                                                          {VYRNCalculator::kLeftEye, &*last_result_os}};
    for (const auto& [eye, record] : eyes) {
        value_fields[eye + "_KFlat"] = MockValue{lens_number(*record, "P")};
        value_fields[eye + "_sphere"] = MockValue{lens_number(*record, "S")};
        text_fields[eye + u8("_Corneal ø 30°")] = MockText{record->value("Diameter").toString()};
    }
}

void LensCalculator::update_result_values()
{
    if (!last_result_od) last_result_od = QVariantMap();
    if (!last_result_os) last_result_os = QVariantMap();
}

bool LensCalculator::eye_filled(const QString& eye) const
{
    const auto diameter = text_fields.find(eye + u8("_Corneal ø 30°"));
    if (diameter == text_fields.end() || !value_fields.count(eye + "_sphere") || !value_fields.count(eye + "_KFlat"))
        throw std::runtime_error("missing eye field");
    return !diameter->second.text().trimmed().isEmpty();
}
