#pragma once
// Per-eye memory of the last topography import: pivot path, topographer
// type and parsed pivot data, with the signals the main window listens to.

#include <QMap>
#include <QObject>
#include <QString>
#include <QVariantMap>

class QWidget;

class TopographyController : public QObject {
    Q_OBJECT
public:
    explicit TopographyController(QWidget* window);

    // Eye "OD"/"OS" -> path of the last imported pivot (empty: none).
    QMap<QString, QString> pivot_paths;
    QMap<QString, QString> topograph_types;
    QMap<QString, QVariantMap> pivot_data;

    void clear_topography(const QString& eye);
    QMap<QString, QString> get_pivot_paths() const { return pivot_paths; }
    QMap<QString, QString> get_topograph_types() const { return topograph_types; }
    // Records an import made elsewhere (a drop on the window) for the eye.
    void set_import(const QString& eye, const QString& pivot_path, const QString& topograph_type);

signals:
    void topography_imported(const QString& eye, const QString& image_path, const QVariantMap& keratometry,
                             const QString& patient_name);
    void topography_cleared(const QString& eye);
    void error_occurred(const QString& message);

private:
    QWidget* window_;
};
