#pragma once
// Walks a folder tree on a worker thread and lists the topography exports it
// holds, one entry per examination (per eye for XML exports), reading only
// enough of each file to name the patient and the eye. Which files belong
// to which device, and how a device's files group, is the topographer
// registry's.

#include "topographes/myah_pivot.h"
#include "topographes/scan_names.h"

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariantMap>

#include <functional>

#include <optional>

struct ScannedTopography {
    QString type;
    QString patient;
    QString eye;
    QStringList files;  // the first one opened the group
    QString folder;
    std::optional<QDateTime> date;
};

Q_DECLARE_METATYPE(ScannedTopography)
Q_DECLARE_METATYPE(QList<ScannedTopography>)

using PatientEye = scan_names::PatientEye;
using MyahXmlInfo = myah_pivot::ExportSummary;

class TopographyScannerThread : public QThread {
    Q_OBJECT
public:
    explicit TopographyScannerThread(const QString& target_folder, QObject* parent = nullptr);

    QString target_folder;
    QList<ScannedTopography> topographies;

    // The whole scan on the calling thread; progress goes to the callback.
    static QList<ScannedTopography> scan(const QString& folder,
                                         const std::function<void(int, int)>& progress = {});

    // The readers' operations the scan uses, under their scan names.
    static PatientEye _analyze_tms4_xref(const QString& xref_path);
    static PatientEye _fallback_patient_info(const QString& xref_path);
    static QString _extract_patient_name(const QString& filename);
    static QString _detect_eye(const QString& filename);
    static QString _extract_common_prefix(const QString& folder_path);
    static QString _detect_eye_from_folder(const QString& folder_path);
    static QString _detect_eye_from_keratron_pup(const QString& path);
    static QString _detect_eye_from_pentacam_file(const QString& path);
    static bool _is_myah_xml(const QString& path);
    static MyahXmlInfo _detect_patient_from_myah_xml(const QString& path);

signals:
    void progress(int current, int total);
    void finished(const QList<ScannedTopography>& topographies);

protected:
    void run() override;
};
