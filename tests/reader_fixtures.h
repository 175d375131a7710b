/*
 * Produces topographer exports from chosen values, as byte arrays that a test can alter before
 * saving or as a whole folder on disk. For the TMS-4 export, rows and matrices become text and
 * write_tms4_export saves them under matching file names. The binary examination is a zeroed
 * buffer whose cells are placed by computed offsets, leaving room for patient text. The Medmont
 * document is joined from spec structs, where a null string usually drops its element. Values go
 * into the text unescaped, so callers must pass content that already suits the format.
 */
#pragma once
// Builders of small topographer exports for the reader tests: a TMS-4 export
// folder (XREF.dat and RAD/ROC matrices), a binary ".tms" examination and a
// Medmont ".mxf" document, each carrying chosen values.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace reader_fixtures {

// Creates the parent folders first, so a test can name a path in a folder that does not exist yet.
// An existing file is replaced, and failure to open throws, which stops the test at its setup. The
// file is closed when f goes out of scope.
inline void write_bytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw std::runtime_error("cannot write fixture");
    f.write(bytes);
}

// Returns an empty array when the file cannot be opened, so a missing file and an empty one look
// the same to the caller.
inline QByteArray read_bytes(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// ---- TMS-4 export

// The XREF header of the device, with both eccentricity columns at 40 and 41.
inline QStringList xref_header_fields()
{
    QStringList h;
    // Every column first gets a distinct filler name, so those not named below stay present and
    // keep the later indexes in place: column 3 remains C3.
    for (int i = 0; i < 42; ++i) h << QStringLiteral("C%1").arg(i);
    h[1] = "LastName";
    h[2] = "FirstName";
    h[5] = "Date";
    h[6] = "Eye";
    h[7] = "Filename";
    h[8] = "SimK1";
    h[9] = "SimK1 Ang.";
    h[10] = "SimK2";
    h[11] = "SimK2 Ang.";
    h[12] = "MinK";
    h[14] = "CYL";
    h[40] = "Es";
    h[41] = "Em";
    return h;
}

// One examination line of XREF.dat, held as text so that a test can put in any spelling of a
// number, date or eye.
struct XrefRow {
    QString last = "DOE", first = "JANE", date = "2024-03-14", eye = "OD", file = "C:\\TMS\\EXAM0001.TMS";
    QString simk1 = "44.25", simk1_ang = "95", simk2 = "43.10", simk2_ang = "5", mink = "42.8", cyl = "-1.15";
    QString es = "0.62", em = "0.48";

    // The indexes here must match those in xref_header_fields, as nothing else ties a value to its
    // column name. Columns without a value stay empty but still count, giving 42 fields.
    QStringList fields() const
    {
        QStringList f;
        for (int i = 0; i < 42; ++i) f << QString();
        f[0] = "1";
        f[1] = last;
        f[2] = first;
        f[5] = date;
        f[6] = eye;
        f[7] = file;
        f[8] = simk1;
        f[9] = simk1_ang;
        f[10] = simk2;
        f[11] = simk2_ang;
        f[12] = mink;
        f[14] = cyl;
        f[40] = es;
        f[41] = em;
        return f;
    }
};

// Takes raw header and row lists, so a test can drop, rename or reorder columns. Nothing is
// quoted, so a comma inside a value would shift the columns after it.
inline QByteArray xref_text(const QStringList& header, const std::vector<QStringList>& rows)
{
    QByteArray out = header.join(',').toUtf8() + "\r\n";
    for (const auto& r : rows) out += r.join(',').toUtf8() + "\r\n";
    return out;
}

inline QByteArray xref_text(const std::vector<XrefRow>& rows)
{
    std::vector<QStringList> f;
    for (const auto& r : rows) f.push_back(r.fields());
    return xref_text(xref_header_fields(), f);
}

// A matrix as the device writes it: blank-separated values, one row a line.
inline QByteArray matrix_text(const std::vector<std::vector<double>>& m)
{
    QByteArray out;
    for (const auto& row : m) {
        QStringList cells;
        // Up to ten significant digits without trailing zeros: 43.50 is written as 43.5 and 0 as
        // 0.
        for (double v : row) cells << QString::number(v, 'g', 10);
        out += cells.join(' ').toUtf8() + "\n";
    }
    return out;
}

// meridians x rings: ring j at 5*j/33 mm (ring 0 unmeasured), power
// 44 + amp*cos 2(theta - 45 deg) flattening outwards.
inline void tms4_matrices(int meridians, int rings, std::vector<std::vector<double>>& rad,
                          std::vector<std::vector<double>>& roc, double amp = 1.0)
{
    // Both matrices are replaced whole and filled with zeros; the ring loop starts at 1, so column
    // 0 keeps them.
    rad.assign(meridians, std::vector<double>(rings, 0.0));
    roc.assign(meridians, std::vector<double>(rings, 0.0));
    for (int i = 0; i < meridians; ++i) {
        const double theta = 2 * M_PI * i / meridians;
        for (int j = 1; j < rings; ++j) {
            const double r = 5.0 * j / 33.0;
            // Radii keep three decimals and powers two. Ring 1 lies at 0.1515 mm and is stored as
            // 0.152; on meridian 0 the cosine is 0, so its power 43.9545 becomes 43.95. With 256
            // meridians, meridian 32 is at 45 degrees and ring 33 at 5 mm, giving 44 + 1 - 1.5 =
            // 43.5.
            rad[i][j] = std::round(r * 1000) / 1000;
            roc[i][j] = std::round((44.0 + amp * std::cos(2 * (theta - M_PI / 4)) - 0.3 * r) * 100) / 100;
        }
    }
}

// A two-eye export in dir: XREF.dat and RAD/ROC/HIT files of each eye;
// power_change is added to every measured power (a follow-up examination).
inline void write_tms4_export(const QString& dir, int meridians = 256, int rings = 34, double power_change = 0.0)
{
    XrefRow od;
    od.file = "C:\\TMS\\DATA\\EXAM0001.TMS";
    // The second eye starts as a copy, so it shares the name, date and angles and differs in the
    // eye, the file and the two SimK values, here of the size of radii instead of powers.
    XrefRow os = od;
    os.eye = "OS";
    os.file = "C:\\TMS\\DATA\\EXAM0002.TMS";
    os.simk1 = "7.60";
    os.simk2 = "7.80";
    write_bytes(dir + "/XREF.dat", xref_text({od, os}));
    std::vector<std::vector<double>> rad, roc;
    tms4_matrices(meridians, rings, rad, roc);
    // Zeros mark unmeasured cells and must stay zero, so only positive powers move: with a change
    // of 0.5, 43.95 becomes 44.45 and ring 0 stays 0.
    for (auto& row : roc)
        for (double& v : row)
            if (v > 0) v += power_change;
    // These ids must equal the base names given in the XREF rows above, which link a row to its
    // matrices. Both eyes get identical matrices.
    for (const char* id : {"EXAM0001", "EXAM0002"}) {
        write_bytes(dir + QStringLiteral("/RAD_1_%1.dat").arg(id), matrix_text(rad));
        write_bytes(dir + QStringLiteral("/ROC_1_%1.dat").arg(id), matrix_text(roc));
        write_bytes(dir + QStringLiteral("/HIT_1_%1.dat").arg(id), "0\n");
    }
}

// ---- binary .tms

constexpr int kTmsSectionBytes = 17472;
// A 128-byte header and twelve sections: 128 + 12 * 17472 = 209792 bytes.
constexpr int kTmsFullBytes = 128 + 12 * kTmsSectionBytes;

// Stores the value low byte first in two's complement: -10 is 0xFFF6 and is written as F6 then FF.
// The value must fit in 16 signed bits, and both bytes must lie inside the buffer.
inline void put_i16(QByteArray& b, int offset, int value)
{
    const auto u = static_cast<uint16_t>(static_cast<int16_t>(value));
    b[offset] = static_cast<char>(u & 0xff);
    b[offset + 1] = static_cast<char>(u >> 8);
}

// Cells run ring by ring, 256 meridians to a ring, two bytes each, after 48 bytes at the start of
// the section. Section 1, meridian 2, ring 3 is at 128 + 17472 + 48 + 2 * 770 = 19188. The 34
// rings take 17408 bytes, so 16 remain at the end of each section.
inline int tms_cell_offset(int section, int meridian, int ring)
{
    return 128 + kTmsSectionBytes * section + 48 + 2 * (ring * 256 + meridian);
}

// power(meridian, ring) in dioptres for section 1; 0 leaves a cell unmeasured.
inline QByteArray tms_bytes(const std::function<double(int, int)>& power)
{
    // Starting from zeros leaves sections 6 to 11 blank, since the loops fill sections 0 to 5
    // only.
    QByteArray b(kTmsFullBytes, '\0');
    b.replace(0, 4, "EXAM");
    for (int ring = 0; ring < 34; ++ring)
        for (int m = 0; m < 256; ++m) {
            put_i16(b, tms_cell_offset(0, m, ring), ring * 30);
            // Powers are stored in hundredths, rounded: 44.5 becomes 4450. Beyond 327.67 the value
            // no longer fits in the cell.
            put_i16(b, tms_cell_offset(1, m, ring), static_cast<int>(std::lround(power(m, ring) * 100)));
            put_i16(b, tms_cell_offset(2, m, ring), 7500);
            put_i16(b, tms_cell_offset(3, m, ring), 4400);
            put_i16(b, tms_cell_offset(4, m, ring), 7600);
            put_i16(b, tms_cell_offset(5, m, ring), -ring * 10);
        }
    return b;
}

// 44 + cos 2(theta - 45 deg) on every axis.
inline double astigmatic_power(int meridian, int /*ring*/)
{
    // Meridian 32 is at 45 degrees and gives the peak of 45.0; meridian 96, at 135 degrees, gives
    // 43.0.
    const double theta = meridian * 2 * M_PI / 256;
    return 44.0 + std::cos(2 * (theta - M_PI / 4));
}

// Writes the patient zone (runs separated by NUL bytes) at offset; returns
// the marker's offset.
inline int put_patient_zone(QByteArray& b, int offset, const QList<QByteArray>& runs)
{
    // Each run overwrites as many bytes as it holds, so the buffer keeps its length and later
    // offsets stay valid. The three skipped bytes are not written: they are NUL only if the buffer
    // was zero there, as tms_bytes leaves it.
    int at = offset;
    for (const auto& run : runs) {
        b.replace(at, run.size(), run);
        at += run.size() + 3;
    }
    return offset;
}

// Lies 100 bytes into section 7, which tms_bytes leaves zeroed, so patient text here overwrites no
// cell: 128 + 122304 + 100 = 122532.
constexpr int kPatientZone = 128 + 7 * kTmsSectionBytes + 100;

// ---- Medmont .mxf

struct MxfGridSpec {
    // One grid element. A null cols, rows, missing or data drops its element, while an empty
    // string keeps it with no content. The default data has two rows of three cells, one of them
    // holding the missing value -1.
    QString name;
    QString cols = "3", rows = "2", missing = "-1";
    QString data = "43.1 42.9 -1\n44.0 43.5 43.2";
    QString world = "<WorldCoords><Low><X>-5</X><Y>-4</Y></Low><High><X>5</X><Y>4</Y></High></WorldCoords>";
};

inline QByteArray mxf_grid(const MxfGridSpec& g)
{
    QString s = QStringLiteral("<%1>").arg(g.name);
    if (!g.cols.isNull()) s += QStringLiteral("<Cols>%1</Cols>").arg(g.cols);
    if (!g.rows.isNull()) s += QStringLiteral("<Rows>%1</Rows>").arg(g.rows);
    if (!g.missing.isNull()) s += QStringLiteral("<MissingDataValue>%1</MissingDataValue>").arg(g.missing);
    // Inserted as it stands, with no null test: an empty world leaves the coordinates out.
    s += g.world;
    if (!g.data.isNull()) s += QStringLiteral("<Data>%1</Data>").arg(g.data);
    s += QStringLiteral("</%1>").arg(g.name);
    return s.toUtf8();
}

// The defaults give a complete right-eye document with two grids; a test changes the one part it
// is about.
struct MxfSpec {
    QString eye_type = "Right";
    QString entry_date = "03/14/2024 09:05:00";
    QString flat_k = "43.25", steep_k = "44.5", flat_angle = "1.5708", steep_angle = "-0.5";
    QByteArray attributes;  // AttributeValue elements
    std::vector<MxfGridSpec> grids{MxfGridSpec{"TangentialCurvature"}, MxfGridSpec{"AxialCurvature"}};
    bool patient = true;
    bool zone = true;
};

// The three values are substituted in one pass, so a %1 inside a value is kept as text and not
// filled in again.
inline QByteArray mxf_attribute(const QString& field, const QString& value, const QString& classification)
{
    return QStringLiteral("<AttributeValue><FieldID>%1</FieldID><Value>%2</Value><Classification>%3</Classification>"
                          "</AttributeValue>")
        .arg(field, value, classification)
        .toUtf8();
}

inline QByteArray mxf_text(const MxfSpec& s)
{
    QByteArray x = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<MedmontStudioExport>";
    if (s.patient)
        x += "<Patient><LastName>Dupré</LastName><FirstName>Anne</FirstName><BirthDate>1990-01-02</BirthDate>"
             "<Sex>F</Sex></Patient>";
    x += "<E300PatientTest>";
    if (!s.eye_type.isNull()) x += "<EyeType>" + s.eye_type.toUtf8() + "</EyeType>";
    if (!s.entry_date.isNull()) x += "<EntryDate>" + s.entry_date.toUtf8() + "</EntryDate>";
    // Unlike the eye and date, these four elements are always present, and a null string gives an
    // empty element.
    x += "<Data><FlatK>" + s.flat_k.toUtf8() + "</FlatK><SteepK>" + s.steep_k.toUtf8() + "</SteepK><FlatAngle>" +
         s.flat_angle.toUtf8() + "</FlatAngle><SteepAngle>" + s.steep_angle.toUtf8() + "</SteepAngle>";
    if (s.zone)
        x += "<ZoneKeratometrics3mm><Steep1Power>44.6</Steep1Power><Steep1Angle>1.2</Steep1Angle>"
             "<Flat1Power>43.3</Flat1Power><Flat1Angle>2.7</Flat1Angle></ZoneKeratometrics3mm>";
    for (const auto& g : s.grids) x += mxf_grid(g);
    x += "</Data>";
    if (!s.attributes.isEmpty()) x += "<AttributeValues>" + s.attributes + "</AttributeValues>";
    x += "</E300PatientTest></MedmontStudioExport>\n";
    return x;
}

}  // namespace reader_fixtures
