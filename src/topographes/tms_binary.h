#pragma once
// Reader of the binary ".tms" examination files of TMS-4/TMS-5
// topographers: patient zone, six 256 x 34 matrices, simulated keratometry
// fitted on the central rings and the eccentricities of the two principal
// meridians. Stateless apart from the constant ring table, so the auto-import
// scan may call it from its worker thread.

#include <QString>
#include <array>
#include <optional>
#include <vector>

namespace tms_binary {

constexpr int kMeridians = 256;
constexpr int kRings = 34;
constexpr qint64 kHeaderBytes = 128;
constexpr qint64 kSectionBytes = 17472;
constexpr qint64 kSectionHeaderBytes = 48;
constexpr qint64 kFullFileBytes = kHeaderBytes + 12 * kSectionBytes;  // 209792
// Larger files are refused: a real examination is 209792 bytes plus little.
constexpr qint64 kMaxFileBytes = 4 * 1024 * 1024;

// [meridian][ring]
using TmsMatrix = std::vector<std::array<double, kRings>>;

struct TmsPatient {
    QString last_name;
    QString first_name;
    QString eye = QStringLiteral("OD");
    std::optional<QString> date;  // the file carries none: always nothing
};

struct TmsKeratometry {
    std::optional<double> k_flat, k_steep;      // D, 2 decimals
    std::optional<double> axe_flat, axe_steep;  // degrees [0, 180), 1 decimal
};

struct TmsEccentricities {
    std::optional<double> exc_flat, exc_steep;  // 2 decimals
};

struct TmsMatrices {
    TmsMatrix rings, diopters, radii, powers, iroc, heights;
};

struct TmsParseResult {
    TmsPatient patient;
    TmsKeratometry keratometry;
    TmsEccentricities eccentricities;
    TmsMatrices matrices;
};

// Ring i at 5*i/33 mm (computed once).
const std::array<double, kRings>& ring_radii();

// Throws reader_io::ValueError "Format TMS invalide : magic attendu 'EXAM',
// trouvé '...'" for another magic, reader_io::FileNotFoundError or
// std::runtime_error for a missing, unreadable or oversized file. A short file
// reads its missing cells as 0.
TmsParseResult parse_tms_file(const QString& filepath);

// The steps of the parse, on bytes already read.
TmsParseResult parse_tms_bytes(const QByteArray& bytes);
TmsPatient read_patient(const QByteArray& bytes);
TmsKeratometry compute_keratometry(const TmsMatrix& diopters);
TmsEccentricities compute_eccentricities(const TmsMatrix& diopters, const TmsKeratometry& k);
// Conic fit along one axis (meridians m and m + 128); nothing when impossible.
std::optional<double> fit_eccentricity(const TmsMatrix& diopters, int axis_index, double k0);

}  // namespace tms_binary
