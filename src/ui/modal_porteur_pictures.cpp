// What the wearer browser's details pane shows of an entry below its text:
// the topography thumbnails redrawn from the entry's pivot files, the strip
// of its stored photos and images, and the full-size popup of one picture.
#include "ui/modal_porteur.h"

#include "topographes/improved_topography_generator.h"
#include "ui/theme.h"
#include "ui/widgets/pressable_label.h"
#include "utils/entry_images.h"
#include "utils/helpers.h"
#include "utils/json_file.h"
#include "utils/logger_config.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <cmath>
#include <map>
#include <stdexcept>

namespace modal_porteur {

namespace {

using record_store::HistoryEntry;
using record_store::text;

using helpers::u8;

const logger_config::ModuleLogger logger("ui.modal_porteur");

// what() is read as UTF-8, the encoding toStdString() writes, so accented letters in a path thrown
// further down survive the trip into the log.
QString error_text(const std::exception& e) { return QString::fromUtf8(e.what()); }

// The popup's words follow the saved language, not the window's.
QString saved_language_text(const QString& key)
{
    // The table is looked up again at each call, so a language saved between two popups shows in
    // the next one. A key the table does not hold is returned as it stands, which keeps a label
    // from ever being blank for want of a translation.
    const translations::Table& table = translations::get_translations(translations::load_language());
    const auto it = table.constFind(key);
    return it != table.constEnd() ? it.value() : key;
}

// Side of the square photo label in pixels, and also the widest its badge may get, so badge and
// picture stay aligned in one column.
constexpr int kPhotoSize = 120;
// Shared by the badge's style sheet and by the width its text is cut to; changing one without the
// other would clip the text or cut it too early.
constexpr int kBadgePadding = 4;

// The 9 px radius is half of the 18 px height that the caller fixes on the badge, which gives it
// round ends: the two numbers have to change together.
QString badge_style(const QString& background)
{
    return QStringLiteral("QLabel { background-color: %1; color: white; font-weight: bold; font-size: 10px; "
                          "border-radius: 9px; padding: 0px %2px; }")
        .arg(background)
        .arg(kBadgePadding);
}

}  // namespace

namespace {

// The thumbnail column of one eye, or null when the pivot gives no picture.
// Errors are thrown to the caller, which skips the eye.
QWidget* topography_eye_column(const QString& eye, const QString& pivot_path, const QString& patient_name,
                               QWidget* parent)
{
    QString read_error;
    const auto pivot = json_file::read_json(pivot_path, &read_error);
    // A file that cannot be read or parsed is an error for the log, unlike one that is read but
    // holds no points, which gives null below.
    if (!pivot) throw std::runtime_error(read_error.toStdString());
    const json_file::Json& data = *pivot;
    // The order of these tests matters: operator[] on a const JSON object needs the key to be
    // there, so contains() has to come before it. The last test also guarantees that
    // points.front() further down has an element to return.
    if (!data.is_object() || !data.contains("points") || !data["points"].is_array() || data["points"].empty()) {
        logger.info(QStringLiteral(" Pas de points dans ") + pivot_path);
        return nullptr;
    }
    const json_file::Json& points = data["points"];
    std::vector<double> x, y, z;
    x.reserve(points.size());
    y.reserve(points.size());
    z.reserve(points.size());
    for (const auto& point : points) {
        // Each coordinate is taken as stored, or else worked out from radius and theta, theta
        // being in radians as std::cos expects: radius 2 with theta pi/2 gives x about 0 and y 2.
        // A point that has neither form makes at() throw, and the whole eye is given up.
        if (point.contains("x"))
            x.push_back(point.at("x").get<double>());
        else
            x.push_back(point.at("radius").get<double>() * std::cos(point.at("theta").get<double>()));
        if (point.contains("y"))
            y.push_back(point.at("y").get<double>());
        else
            y.push_back(point.at("radius").get<double>() * std::sin(point.at("theta").get<double>()));
    }
    // The first point chooses the value key for the whole set, "z" before "curvature". A later
    // point without that key makes at() throw in the loop below, so x, y and z have the same
    // length whenever the generator is reached.
    const json_file::Json& first = points.front();
    const char* value_key = first.is_object() && first.contains("z")           ? "z"
                            : first.is_object() && first.contains("curvature") ? "curvature"
                                                                               : nullptr;
    if (!value_key) {
        logger.info(QStringLiteral(" Format de points non reconnu dans ") + pivot_path);
        return nullptr;
    }
    for (const auto& point : points) z.push_back(point.at(value_key).get<double>());

    // The name sits three levels down, at header.topograph.name, and each level is tested before
    // the next is opened. A level that is absent or of another type leaves "Unknown" instead of
    // failing the eye.
    QString topograph_type = QStringLiteral("Unknown");
    if (data.contains("header") && data["header"].is_object() && data["header"].contains("topograph") &&
        data["header"]["topograph"].is_object() && data["header"]["topograph"].contains("name") &&
        data["header"]["topograph"]["name"].is_string())
        topograph_type = QString::fromStdString(data["header"]["topograph"]["name"].get<std::string>());

    const auto image = improved_topography_generator::generate_improved_topography_thumbnail(
        eye, x, y, z, QSize(200, 200), 100, topograph_type, patient_name);
    // Having no path and having a path with no file behind it both count as no picture, without an
    // error.
    if (!image || !QFileInfo::exists(*image)) return nullptr;

    const QPixmap pixmap(*image);
    // Here the file exists but cannot be decoded; the throw puts its path into the caller's log
    // line.
    if (pixmap.isNull()) throw std::runtime_error("thumbnail cannot be loaded: " + image->toStdString());

    // No widget is made before the data has been read and the picture loaded, so an eye that fails
    // above leaves no half-built column in the parent.
    auto* column = new QWidget(parent);
    column->setFixedWidth(100);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(3);
    auto* title = new QLabel(eye, column);
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(theme::style("font-weight: bold; font-size: 13px; color: @text_body;"));
    layout->addWidget(title);
    // A copy that the two lambdas capture by value: they run long after this function and its
    // optional result are gone.
    const QString image_path = *image;
    auto* picture = new PressableLabel([image_path, eye] { show_full_topography_image(image_path, eye); }, column);
    picture->setObjectName(QStringLiteral("topo_thumbnail_") + eye);
    picture->setFixedSize(80, 80);
    picture->setAlignment(Qt::AlignCenter);
    // Only this scaled copy lives in the label. A click loads the picture again from the file,
    // which therefore has to last as long as the label does.
    picture->setPixmap(pixmap.scaled(80, 80, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    picture->setCursor(Qt::PointingHandCursor);
    picture->setProperty("image_path", image_path);
    picture->setStyleSheet(theme::style(
        "QLabel { border-radius: 4px; } QLabel:hover { background-color: @surface_soft; }"));
    layout->addWidget(picture, 0, Qt::AlignHCenter);
    // Every display draws new thumbnails: each one goes with its label.
    QObject::connect(picture, &QObject::destroyed, [image_path] { QFile::remove(image_path); });
    return column;
}

}  // namespace

// Returns a container without a parent, which the caller takes over. The result is null when the
// entry is unknown, when neither eye has a pivot file, or on an error outside the per-eye
// handling. If both eyes fail one by one, the container still comes back, with no column in it.
QWidget* create_simple_topography_widget(qint64 entry_id)
{
    // Declared outside the try block so that the handler can delete it, and with it the columns
    // already added; while it is still null, the delete does nothing.
    QWidget* container = nullptr;
    try {
        record_store::RecordStore store;
        const std::optional<HistoryEntry> entry = store.entry(entry_id);
        if (!entry) {
            logger.warn(QStringLiteral(" Aucune entrée trouvée pour ID ") + QString::number(entry_id));
            return nullptr;
        }
        // Gathers what entry_pivots is told about the wearer: the pivot paths stored for both eyes
        // in all the wearer's entries, not just this one, and the reference. Without a wearer id
        // the list of paths stays empty.
        PivotOwner owner;
        owner.wearer_id = entry->wearer_id;
        if (owner.wearer_id)
            for (const HistoryEntry& other : store.entries_of_wearer(*owner.wearer_id))
                owner.stored_paths << text(other.od.pivot_path) << text(other.os.pivot_path);
        // The wearer's reference; an entry saved without a wearer has only its name.
        owner.reference = entry->wearer_reference ? *entry->wearer_reference : text(entry->nom);
        QString patient = text(entry->nom);
        if (patient.isEmpty()) patient = QStringLiteral("Unknown");

        const NearestPivots pivots = entry_pivots(*entry, owner);
        // One missing eye is no reason to stop: the loop below skips the empty path and draws the
        // other eye.
        if (pivots.od.isEmpty() && pivots.os.isEmpty()) return nullptr;
        const QString& od = pivots.od;
        const QString& os = pivots.os;

        container = new QWidget;
        container->setAttribute(Qt::WA_TranslucentBackground);
        container->setStyleSheet(QStringLiteral("background: transparent;"));
        // The 80 px picture, the 3 px spacing and the two 5 px margins take 93 px, which leaves 27
        // px for the eye's title.
        container->setMaximumHeight(120);
        auto* outer = new QVBoxLayout(container);
        outer->setContentsMargins(0, 5, 0, 5);
        auto* row = new QHBoxLayout;
        row->setSpacing(30);
        row->addStretch();
        outer->addLayout(row);

        // Right eye first, then left. The try block sits inside the loop so that an unreadable OD
        // file still lets OS be drawn.
        for (const auto& [eye, path] : {std::pair{QStringLiteral("OD"), od}, std::pair{QStringLiteral("OS"), os}}) {
            if (path.isEmpty()) continue;
            try {
                if (QWidget* column = topography_eye_column(eye, path, patient, container)) row->addWidget(column);
            } catch (const std::exception& e) {
                logger.error(QStringLiteral(" Erreur génération topographie ") + eye + QStringLiteral(": ") +
                          error_text(e));
            }
        }
        // Together with the stretch added before the loop, this keeps one or two columns centred
        // in the row.
        row->addStretch();
        return container;
    } catch (const std::exception& e) {
        logger.error(QStringLiteral(" Erreur création widget topographies: ") + error_text(e));
        delete container;
        return nullptr;
    }
}

// Same contract as the topography widget: the caller takes over a container without a parent, or
// gets null when no stored picture has a file on disk. Files that exist but cannot be decoded are
// logged and left out, even if that leaves the strip empty.
QWidget* create_fluo_images_widget(qint64 entry_id)
{
    QWidget* container = nullptr;
    try {
        const std::vector<record_store::ImageRow> rows = record_store::RecordStore().images_of_entry(entry_id);
        if (rows.empty()) {
            logger.warn(QStringLiteral(" Aucune photo trouvée pour entry_id=") + QString::number(entry_id));
            return nullptr;
        }
        // Grouped by type, types in order of first appearance.
        QStringList types;
        // The map sorts its keys, so the display order has to come from the separate list. Rows
        // typed OS, OD, OS give the types OS, OD, with the first and third file under OS and the
        // second under OD.
        std::map<QString, QStringList> files;
        for (const record_store::ImageRow& row : rows) {
            const QString& path = row.path;
            // Rows whose file is gone are passed over before their type is noted, so each listed
            // type has at least one file.
            if (path.isEmpty() || !QFileInfo::exists(path)) continue;
            const QString& type = row.image_type;
            if (!types.contains(type)) types << type;
            files[type] << path;
        }
        if (types.isEmpty()) {
            logger.info(QStringLiteral(" Aucune photo valide trouvée"));
            return nullptr;
        }

        container = new QWidget;
        container->setAttribute(Qt::WA_TranslucentBackground);
        container->setStyleSheet(QStringLiteral("background: transparent;"));
        auto* strip = new QHBoxLayout(container);
        strip->setSpacing(15);
        strip->setContentsMargins(5, 5, 5, 5);
        strip->addStretch();
        for (const QString& type : types) {
            for (const QString& path : files[type]) {
                // Kept outside the inner try block so that the handler can delete a half-built
                // column. If the picture itself fails to load, it is still null and there is
                // nothing to remove.
                QWidget* column = nullptr;
                try {
                    const QPixmap pixmap(path);
                    if (pixmap.isNull()) throw std::runtime_error("cannot load " + path.toStdString());
                    column = new QWidget(container);
                    auto* layout = new QVBoxLayout(column);
                    layout->setContentsMargins(0, 0, 0, 0);
                    layout->setSpacing(3);
                    if (!type.isEmpty()) {
                        QString text;
                        QString shown;  // what fits the badge; the whole text is its tooltip
                        QString background;
                        // This test comes first and looks for the word anywhere, in any case, so a
                        // type that also names an eye still gets the differential badge. OD and OS
                        // need an exact match; a lower-case "od" falls through to the general
                        // label.
                        if (type.contains(QLatin1String("differential"), Qt::CaseInsensitive)) {
                            text = u8("🔄 ") + entry_images::type_label(type);
                            // The red badge says "differential": it shows the eye and the figure.
                            QString figure = entry_images::type_label(type);
                            // Each "differential", with the underscore that may follow it, is
                            // taken out: a label "Differential_OD" would leave "OD". If nothing is
                            // left once the spaces are tidied, the raw type is shown instead, so
                            // the badge is not reduced to its symbol.
                            figure.remove(QRegularExpression(QStringLiteral("differential_?"),
                                                             QRegularExpression::CaseInsensitiveOption));
                            figure = figure.simplified();
                            shown = u8("🔄 ") + (figure.isEmpty() ? type : figure);
                            background = QString::fromLatin1(theme::kDifferentialBadge);
                        } else if (type == QLatin1String("OD")) {
                            text = u8("👁️ OD");
                            background = QString::fromLatin1(theme::kRightEyeAccent);
                        } else if (type == QLatin1String("OS")) {
                            text = u8("👁️ OS");
                            background = QString::fromLatin1(theme::kLeftEyeAccent);
                        } else {
                            text = u8("👁️ ") + entry_images::type_label(type);
                            background = QString::fromLatin1(theme::kPanelLabel);
                        }
                        auto* badge = new QLabel(column);
                        badge->setObjectName(QStringLiteral("photo_badge"));
                        badge->setFixedHeight(18);
                        badge->setMinimumWidth(40);
                        badge->setMaximumWidth(kPhotoSize);
                        badge->setAlignment(Qt::AlignCenter);
                        badge->setStyleSheet(badge_style(background));
                        // At most as wide as the picture: a longer text loses its
                        // middle, so both its ends stay readable.
                        badge->ensurePolished();
                        // The other branches leave this empty, since their badge shows the same
                        // text as the tooltip.
                        if (shown.isEmpty()) shown = text;
                        // The widths are measured after ensurePolished() because it applies the
                        // style sheet's bold 10 px font; measured earlier, they would be those of
                        // the default font. The text gets 120 - 2 * 4 - 2 = 110 px.
                        badge->setText(badge->fontMetrics().elidedText(shown, Qt::ElideMiddle,
                                                                       kPhotoSize - 2 * kBadgePadding - 2));
                        badge->setToolTip(text);
                        layout->addWidget(badge, 0, Qt::AlignHCenter);
                    }
                    // This takes the place of the eye name in the popup, whose heading then ends
                    // in "Photo OD" for a picture of type OD.
                    const QString photo_name = QStringLiteral("Photo ") + type;
                    auto* picture =
                        new PressableLabel([path, photo_name] { show_full_topography_image(path, photo_name); }, column);
                    picture->setObjectName(QStringLiteral("photo_thumbnail"));
                    picture->setProperty("image_path", path);
                    picture->setFixedSize(kPhotoSize, kPhotoSize);
                    picture->setAlignment(Qt::AlignCenter);
                    picture->setCursor(Qt::PointingHandCursor);
                    picture->setStyleSheet(theme::style(
                        "QLabel { border: 2px solid @hairline; border-radius: 8px; background-color: @surface_soft; }"
                        "QLabel:hover { border-color: @primary; background-color: @primary_fill; }"));
                    // 110 px fits inside the 120 px label, whose 2 px border on both sides leaves
                    // 116 px.
                    picture->setPixmap(pixmap.scaled(110, 110, Qt::KeepAspectRatio, Qt::SmoothTransformation));
                    layout->addWidget(picture);
                    strip->addWidget(column);
                } catch (const std::exception& e) {
                    delete column;
                    logger.error(QStringLiteral(" Erreur affichage photo ") + type + QStringLiteral(": ") +
                                 error_text(e));
                }
            }
        }
        strip->addStretch();
        return container;
    } catch (const std::exception& e) {
        logger.error(QStringLiteral(" Erreur création widget photos: ") + error_text(e));
        delete container;
        return nullptr;
    }
}

// Serves both kinds of thumbnail and does not return until the popup is closed. A file that cannot
// be loaded is no error here: the popup opens all the same, with a message and the path in place
// of the picture.
void show_full_topography_image(const QString& image_path, const QString& eye_name)
{
    try {
        const QString word = saved_language_text(QStringLiteral("Topographie"));
        // The dialog lives on the stack, so its labels and button, being its children, go when the
        // function returns. With no active window the parent is null and the popup stands on its
        // own.
        QDialog dialog(QApplication::activeWindow());
        dialog.setObjectName(QStringLiteral("full_topography_image"));
        dialog.setModal(true);
        dialog.setWindowTitle(word + QStringLiteral(" ") + eye_name + QStringLiteral(" - ") +
                              saved_language_text(QStringLiteral("Taille réelle")));
        auto* layout = new QVBoxLayout(&dialog);
        layout->setSpacing(10);
        auto* heading = new QLabel(u8("🌀 ") + word + QStringLiteral(" ") + eye_name, &dialog);
        heading->setAlignment(Qt::AlignCenter);
        heading->setStyleSheet(theme::style("font-weight: bold; font-size: 18px; color: @text_plain;"));
        layout->addWidget(heading);
        auto* picture = new QLabel(&dialog);
        picture->setObjectName(QStringLiteral("full_image"));
        picture->setAlignment(Qt::AlignCenter);
        picture->setStyleSheet(theme::style(
            "QLabel { border: 2px solid @hairline; border-radius: 8px; background-color: white; padding: 10px; }"));
        QPixmap pixmap(image_path);
        if (pixmap.isNull()) {
            picture->setText(u8("❌ ") + saved_language_text(QStringLiteral("Unable to load image")) +
                             QStringLiteral("\n") + image_path);
            dialog.resize(400, 300);
        } else {
            // Large pictures are shrunk and small ones are never enlarged: 1200 x 800 becomes 600
            // x 400 in a dialog of 650 x 500, while 200 x 200 stays as it is in one of 250 x 300.
            if (pixmap.width() > 600 || pixmap.height() > 600)
                pixmap = pixmap.scaled(600, 600, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            picture->setPixmap(pixmap);
            dialog.resize(pixmap.width() + 50, pixmap.height() + 100);
        }
        layout->addWidget(picture);
        auto* close = new QPushButton(saved_language_text(QStringLiteral("Close")), &dialog);
        close->setStyleSheet(theme::style("QPushButton { background-color: @secondary; color: white; border: none; "
                                          "border-radius: 6px; padding: 8px 20px; }"
                                          "QPushButton:hover { background-color: @secondary_hover; }"));
        QObject::connect(close, &QPushButton::clicked, &dialog, &QDialog::accept);
        layout->addWidget(close, 0, Qt::AlignCenter);
        // Runs its own event loop until the dialog closes, so everything the popup shows has to be
        // in place before this call.
        dialog.exec();
    } catch (const std::exception& e) {
        // Errors end here because the callers are click callbacks, and Qt does not support
        // exceptions that travel out through its event handling.
        logger.error(QStringLiteral(" Erreur ouverture image ") + eye_name + QStringLiteral(": ") + error_text(e));
    }
}


}  // namespace modal_porteur
