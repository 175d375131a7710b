/*
 * Builds, writes, reads back and names the pivot files. A reader's points pass through
 * polar_points where the grid is polar, make_pivot adds the device's description, and write_pivot
 * saves what to_text lays out. to_json and to_text describe the same document and share
 * header_json and metadata_json, but each lists the members of a point itself, so the two must
 * change together, and from_json with them. File names are assembled from cleaned parts and a time
 * stamp, under a folder resolved from the current working folder.
 */
#include "topographes/standard_pivot.h"
#include "utils/json_file.h"

#include <QDir>
#include <QFileInfo>

#include <charconv>
#include <chrono>
#include <cstring>
#include <cmath>
#include <ctime>

namespace standard_pivot {

// from_json does not look at this block: changing a unit here converts nothing, neither on writing
// nor on reading.
json_file::Json units_json()
{
    json_file::Json units = json_file::Json::object();
    units["k_unit"] = "mm";
    units["axe_unit"] = "deg";
    units["radius_unit"] = "mm";
    units["angle_unit"] = "rad";
    units["y_unit"] = "mm";
    units["x_unit"] = "mm";
    units["elev_unit"] = "mm";
    units["cur_unit"] = "D";
    return units;
}

using json_file::Json;

Json PivotNumber::to_json() const
{
    // exact() stored an int, which a double holds without loss, so rounding gives the same whole
    // number back.
    if (integer) return Json(static_cast<long long>(std::llround(value)));
    return Json(value);
}

// The radii and eccentricities are assigned as doubles and so are written as floats, while the
// axes go through exact() and are written without a decimal part.
PivotKeratometry PivotKeratometry::fallback(int axe_flat)
{
    PivotKeratometry k;
    k.k_flat = 8.04;
    k.k_steep = 7.67;
    k.axe_flat = PivotNumber::exact(axe_flat);
    k.axe_steep = PivotNumber::exact(90);
    k.exc_f = 0.5;
    k.exc_s = 0.5;
    return k;
}

Json PivotKeratometry::to_json() const
{
    Json j = Json::object();
    j["k_flat"] = k_flat.to_json();
    j["k_steep"] = k_steep.to_json();
    j["axe_flat"] = axe_flat.to_json();
    j["axe_steep"] = axe_steep.to_json();
    j["exc_f"] = exc_f.to_json();
    j["exc_s"] = exc_s.to_json();
    return j;
}

namespace {

// An absent count becomes null rather than a missing key. from_json relies on this: it accepts
// null for the counts of the other grid kind but fails when the key is not there.
Json optional_int(const std::optional<int>& v) { return v ? Json(*v) : Json(nullptr); }

std::string utf8(const QString& s) { return s.toStdString(); }

}  // namespace

namespace {

// Used by both to_json and to_text, so the header cannot differ between them. Of the quality
// block, just the level comes from the pivot; the other two values are constants, and from_json
// ignores them.
Json header_json(const StandardPivot& p)
{
    Json header = Json::object();
    header["version"] = "1";
    Json patient = Json::object();
    patient["name"] = utf8(p.patient_name);
    patient["capture_date"] = utf8(p.capture_date);
    patient["eye"] = utf8(p.eye);
    header["patient"] = patient;
    header["keratometry"] = p.keratometry.to_json();
    header["units"] = units_json();
    Json topo = Json::object();
    topo["ring_number"] = optional_int(p.topograph.ring_number);
    topo["meridian_number"] = optional_int(p.topograph.meridian_number);
    topo["type"] = p.topograph.type == GridKind::Polar ? "polar" : "cartesian";
    topo["name"] = utf8(p.topograph.name);
    topo["row_number"] = optional_int(p.topograph.row_number);
    topo["col_number"] = optional_int(p.topograph.col_number);
    header["topograph"] = topo;
    Json quality = Json::object();
    quality["validPercent"] = 100;
    quality["correction"] = true;
    quality["level"] = p.quality_level;
    header["quality_indicators"] = quality;
    return header;
}

Json metadata_json(const StandardPivot& p)
{
    Json meta = Json::object();
    meta["created_by"] = utf8(p.created_by);
    meta["creation_date"] = utf8(p.creation_date);
    meta["eye"] = utf8(p.eye);
    // Informative: from_json takes the number of points from the list itself.
    meta["point_count"] = static_cast<long long>(p.points.size());
    meta["topograph_type"] = utf8(p.topograph_type);
    return meta;
}

}  // namespace

// Builds the whole document as JSON values. A point member added, removed or moved here needs the
// same change in to_text, whose text must match a dump of this result.
Json StandardPivot::to_json() const
{
    Json pts = Json::array();
    for (const auto& p : points) {
        Json o = Json::object();
        o["x"] = p.x;
        o["y"] = p.y;
        o["radius"] = p.radius;
        o["theta"] = p.theta;
        o["curvature"] = p.curvature;
        o["elevation"] = p.elevation;
        if (topograph.type == GridKind::Polar) {
            o["meridian"] = p.meridian;
            o["ring"] = p.ring;
        } else {
            o["col"] = p.col;
            o["row"] = p.row;
        }
        pts.push_back(std::move(o));
    }

    Json root = Json::object();
    root["header"] = header_json(*this);
    root["points"] = std::move(pts);
    root["metadata"] = metadata_json(*this);
    return root;
}

namespace {

// One point's lines of the pivot text, laid out in a buffer of the caller's.
class PointText {
public:
    // The buffer stays the caller's and no write is checked against its end, so it must hold at
    // least kPointTextMax characters.
    explicit PointText(char* buf) : begin_(buf), p_(buf) {}

    template <size_t N>
    void literal(const char (&text)[N])
    {
        // N counts the literal's closing zero, which must not reach the file.
        std::memcpy(p_, text, N - 1);
        p_ += N - 1;
    }
    void text(const char* s, size_t size)
    {
        std::memcpy(p_, s, size);
        p_ += size;
    }
    // write_number returns the position after the last character, where the next piece starts.
    void number(double v) { p_ = json_file::write_number(p_, v); }
    // The longest 32-bit value, -2147483648, takes 11 characters, so 12 are enough and the
    // conversion cannot run out of room.
    void whole(int v) { p_ = std::to_chars(p_, p_ + 12, v).ptr; }
    size_t size() const { return static_cast<size_t>(p_ - begin_); }

private:
    char* begin_;
    char* p_;
};

// Room for the longest text of one point: its keys, blanks and marks (151
// characters), six numbers and two whole ones.
constexpr size_t kPointTextMax = 192 + 6 * json_file::kNumberTextMax + 2 * 12;

}  // namespace

std::string StandardPivot::to_text() const
{
    // Laid out as json_file::dump lays out to_json() with an indent of 2:
    // the points at depth 2, their members at depth 3. The whole text is
    // sized once and each point written in one piece.
    std::string head;
    json_file::append_dump(head, header_json(*this), 2, false, 1);
    std::string tail;
    json_file::append_dump(tail, metadata_json(*this), 2, false, 1);
    std::string out;
    // The 64 covers the fixed text around the three blocks, at most 51 characters. With the upper
    // bound per point, the appends below never reallocate.
    out.reserve(head.size() + tail.size() + 64 + kPointTextMax * points.size());
    out += "{\n  \"header\": ";
    out += head;
    out += ",\n  \"points\": ";
    const bool polar = topograph.type == GridKind::Polar;
    // An empty list is written as [] on one line, without the line break that closes a filled one.
    if (points.empty()) {
        out += "[]";
    } else {
        out += '[';
        // Polar grids give every point of a meridian the same angle: its text
        // is made once.
        double last_theta = 0;
        char theta_text[json_file::kNumberTextMax];
        size_t theta_size = 0;
        char buf[kPointTextMax];
        for (size_t i = 0; i < points.size(); ++i) {
            const PivotPoint& p = points[i];
            PointText t(buf);
            if (i > 0) t.literal(",");
            t.literal("\n    {\n      \"x\": ");
            t.number(p.x);
            t.literal(",\n      \"y\": ");
            t.number(p.y);
            t.literal(",\n      \"radius\": ");
            t.number(p.radius);
            t.literal(",\n      \"theta\": ");
            // The angle is compared by its bits, not by value: 0.0 and -0.0 count as different,
            // since their texts may differ, and a NaN matches itself. theta_size == 0 marks that
            // no text exists yet; without it a first angle of 0 would match the initial last_theta
            // and be written as nothing.
            if (theta_size == 0 || std::memcmp(&p.theta, &last_theta, sizeof last_theta) != 0) {
                last_theta = p.theta;
                theta_size = static_cast<size_t>(json_file::write_number(theta_text, p.theta) - theta_text);
            }
            t.text(theta_text, theta_size);
            t.literal(",\n      \"curvature\": ");
            t.number(p.curvature);
            t.literal(",\n      \"elevation\": ");
            t.number(p.elevation);
            if (polar) {
                t.literal(",\n      \"meridian\": ");
                t.whole(p.meridian);
                t.literal(",\n      \"ring\": ");
                t.whole(p.ring);
            } else {
                t.literal(",\n      \"col\": ");
                t.whole(p.col);
                t.literal(",\n      \"row\": ");
                t.whole(p.row);
            }
            t.literal("\n    }");
            out.append(buf, t.size());
        }
        out += "\n  ]";
    }
    out += ",\n  \"metadata\": ";
    out += tail;
    out += "\n}";
    return out;
}

namespace {

// Reads members with a failure that sticks: after the first one, ok stays false and each getter
// returns an empty or zero value. from_json can so read a run of members and test ok once, but it
// must test before it dereferences a pointer from member().
struct Reader {
    QString* error;
    bool ok = true;

    // The pointer leads into obj and is valid as long as obj is. After an earlier failure it is
    // null even when the key exists.
    const Json* member(const Json& obj, const char* key, const QString& where)
    {
        if (!ok) return nullptr;
        if (!obj.is_object() || !obj.contains(key)) {
            fail(QStringLiteral("%1: missing \"%2\"").arg(where, QString::fromUtf8(key)));
            return nullptr;
        }
        return &obj.at(key);
    }
    double number(const Json& obj, const char* key, const QString& where)
    {
        const Json* v = member(obj, key, where);
        if (!v) return 0;
        if (!v->is_number()) {
            fail(QStringLiteral("%1: \"%2\" is not a number").arg(where, QString::fromUtf8(key)));
            return 0;
        }
        return v->get<double>();
    }
    // Keeps the way the number was written: 180 comes back as exact and 180.0 as a measured value,
    // so writing the pivot again gives the same form.
    PivotNumber pivot_number(const Json& obj, const char* key, const QString& where)
    {
        const Json* v = member(obj, key, where);
        if (!v) return {};
        if (v->is_number_integer()) return PivotNumber::exact(v->get<int>());
        return PivotNumber(number(obj, key, where));
    }
    // A number with a fraction is accepted and cut towards zero: 3.9 gives 3.
    int integer(const Json& obj, const char* key, const QString& where)
    {
        const Json* v = member(obj, key, where);
        if (!v) return 0;
        if (!v->is_number()) {
            fail(QStringLiteral("%1: \"%2\" is not a number").arg(where, QString::fromUtf8(key)));
            return 0;
        }
        const double d = v->get<double>();
        // Tested before the cast, because converting a double outside int's range is undefined.
        // The limit lies below 2147483647, and the negated form refuses a NaN too.
        if (!(std::abs(d) < 2e9)) {
            fail(QStringLiteral("%1: \"%2\" is out of range").arg(where, QString::fromUtf8(key)));
            return 0;
        }
        return static_cast<int>(d);
    }
    // Null means no value and is not a failure; a missing key is one.
    std::optional<int> optional_integer(const Json& obj, const char* key, const QString& where)
    {
        const Json* v = member(obj, key, where);
        if (!v || v->is_null()) return std::nullopt;
        return integer(obj, key, where);
    }
    QString text(const Json& obj, const char* key, const QString& where)
    {
        const Json* v = member(obj, key, where);
        if (!v) return {};
        if (!v->is_string()) {
            fail(QStringLiteral("%1: \"%2\" is not a text").arg(where, QString::fromUtf8(key)));
            return {};
        }
        return QString::fromStdString(v->get<std::string>());
    }
    // Keeps the first reason, which later failures do not overwrite. The caller may pass no error
    // string.
    void fail(const QString& why)
    {
        if (ok && error) *error = why;
        ok = false;
    }
};

}  // namespace

// Checks the structure from the outside in: the top blocks, the header's blocks, their values,
// then the points. A pivot is returned only if no step failed, so a partly read one never gets
// out.
std::optional<StandardPivot> StandardPivot::from_json(const Json& json, QString* error)
{
    Reader r{error};
    StandardPivot p;
    const Json* header = r.member(json, "header", "pivot");
    const Json* points = r.member(json, "points", "pivot");
    // Both pointers are dereferenced below and are null after a failure.
    if (!r.ok) return std::nullopt;
    const Json* patient = r.member(*header, "patient", "header");
    const Json* kera = r.member(*header, "keratometry", "header");
    const Json* topo = r.member(*header, "topograph", "header");
    if (!r.ok) return std::nullopt;
    p.patient_name = r.text(*patient, "name", "patient");
    p.capture_date = r.text(*patient, "capture_date", "patient");
    p.eye = r.text(*patient, "eye", "patient");
    p.keratometry.k_flat = r.pivot_number(*kera, "k_flat", "keratometry");
    p.keratometry.k_steep = r.pivot_number(*kera, "k_steep", "keratometry");
    p.keratometry.axe_flat = r.pivot_number(*kera, "axe_flat", "keratometry");
    p.keratometry.axe_steep = r.pivot_number(*kera, "axe_steep", "keratometry");
    p.keratometry.exc_f = r.pivot_number(*kera, "exc_f", "keratometry");
    p.keratometry.exc_s = r.pivot_number(*kera, "exc_s", "keratometry");
    const QString type = r.text(*topo, "type", "topograph");
    if (r.ok && type != "polar" && type != "cartesian") r.fail(QStringLiteral("topograph: unknown type \"%1\"").arg(type));
    // An unknown type lands on Polar here, but r.ok is already false and the function returns
    // before the points are read.
    p.topograph.type = type == "cartesian" ? GridKind::Cartesian : GridKind::Polar;
    p.topograph.name = r.text(*topo, "name", "topograph");
    p.topograph.ring_number = r.optional_integer(*topo, "ring_number", "topograph");
    p.topograph.meridian_number = r.optional_integer(*topo, "meridian_number", "topograph");
    p.topograph.row_number = r.optional_integer(*topo, "row_number", "topograph");
    p.topograph.col_number = r.optional_integer(*topo, "col_number", "topograph");
    // The level is optional: without it the pivot keeps its default of 95. If present, it must
    // still be a number.
    if (header->contains("quality_indicators") && header->at("quality_indicators").is_object()
        && header->at("quality_indicators").contains("level"))
        p.quality_level = r.integer(header->at("quality_indicators"), "level", "quality_indicators");
    if (r.ok && !points->is_array()) r.fail(QStringLiteral("pivot: \"points\" is not a list"));
    if (!r.ok) return std::nullopt;
    p.points.reserve(points->size());
    const bool polar = p.topograph.type == GridKind::Polar;
    // The loop ends at the first bad point. That point is still appended, half read, and dropped
    // with the whole pivot by the last check.
    for (size_t i = 0; i < points->size() && r.ok; ++i) {
        const Json& o = points->at(i);
        const QString where = QStringLiteral("point %1").arg(i);
        PivotPoint q;
        q.x = r.number(o, "x", where);
        q.y = r.number(o, "y", where);
        q.radius = r.number(o, "radius", where);
        q.theta = r.number(o, "theta", where);
        q.curvature = r.number(o, "curvature", where);
        q.elevation = r.number(o, "elevation", where);
        if (polar) {
            q.meridian = r.integer(o, "meridian", where);
            q.ring = r.integer(o, "ring", where);
        } else {
            q.col = r.integer(o, "col", where);
            q.row = r.integer(o, "row", where);
        }
        p.points.push_back(q);
    }
    // The metadata block may be absent, but once it is there its three texts are required.
    if (json.contains("metadata") && json.at("metadata").is_object()) {
        const Json& m = json.at("metadata");
        const QString where = QStringLiteral("metadata");
        p.created_by = r.text(m, "created_by", where);
        p.creation_date = r.text(m, "creation_date", where);
        p.topograph_type = r.text(m, "topograph_type", where);
    }
    if (!r.ok) return std::nullopt;
    return p;
}

// Takes the points by value and moves them in, so a caller can hand over its vector without a
// copy. The counts that do not belong to the device's grid stay empty and are written as null.
StandardPivot make_pivot(const PivotDevice& device, const QString& patient_name, const QString& eye,
                         const PivotKeratometry& keratometry, std::vector<PivotPoint> points,
                         const QString& capture_date, int rings_read)
{
    StandardPivot p;
    p.patient_name = patient_name;
    p.capture_date = capture_date.isEmpty() ? iso_now() : capture_date;
    p.eye = eye;
    p.keratometry = keratometry;
    p.points = std::move(points);
    p.topograph.type = device.grid;
    p.topograph.name = QString::fromLatin1(device.name);
    if (device.grid == GridKind::Polar) {
        // A fixed ring count of the device wins over the one read: with device.rings at 0 and
        // rings_read at 22, the pivot says 22.
        p.topograph.ring_number = device.rings > 0 ? device.rings : rings_read;
        p.topograph.meridian_number = device.meridians;
    } else {
        p.topograph.row_number = device.rows;
        p.topograph.col_number = device.cols;
    }
    p.quality_level = device.quality_level;
    p.created_by = QString::fromLatin1(device.created_by);
    p.topograph_type = p.topograph.name;
    // This is a second reading of the clock, so it can differ by some microseconds from a
    // capture_date filled in above.
    p.creation_date = iso_now();
    return p;
}

std::vector<PivotPoint> polar_points(const std::vector<double>& x, const std::vector<double>& y,
                                     const std::vector<double>& power, ThetaRange range, double min_power,
                                     double max_power)
{
    std::vector<PivotPoint> out;
    // Lists of unequal length are cut to the shortest, without an error.
    const size_t n = std::min({x.size(), y.size(), power.size()});
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        // The negated test also drops a NaN power, for which both comparisons are false. With the
        // default limits infinite powers go too.
        if (!(power[i] > min_power && power[i] < max_power)) continue;
        PivotPoint p;
        p.x = x[i];
        p.y = y[i];
        p.curvature = power[i];
        p.radius = std::sqrt(x[i] * x[i] + y[i] * y[i]);
        p.theta = std::atan2(y[i], x[i]);
        if (range == ThetaRange::Positive && p.theta < 0) p.theta += 2 * M_PI;
        // Floor modulo, as the angle may be negative; a tiny negative angle
        // rounds to 360.0, which is meridian 0.
        double deg = std::fmod(p.theta * 180.0 / M_PI, 360.0);
        if (deg < 0) deg += 360.0;
        // Meridians are one-degree sectors numbered 0 to 359, whichever range theta has: an angle
        // of -90 degrees becomes 270, and 359.7 is cut to 359.
        p.meridian = static_cast<int>(deg);
        if (p.meridian >= 360) p.meridian = 0;
        // The ring is the radius in tenths of a millimetre, cut down, not the reader's own ring
        // index: 3.47 gives 34.
        p.ring = static_cast<int>(10 * p.radius);
        // Derived from the radius alone: 3.47 gives 0.0347.
        p.elevation = 0.01 * p.radius;
        out.push_back(p);
    }
    return out;
}

bool write_pivot(const QString& path, const StandardPivot& pivot, QString* error)
{
    return json_file::write_file_atomic(path, QByteArray::fromStdString(pivot.to_text()), 0644, error);
}

// Walks whole code points, so a letter outside the 16-bit range is judged as one character. Just
// the plain space becomes an underscore; a tab is dropped, as are dots, slashes and separate
// combining accents. The result may be empty.
QString clean_name(const QString& name)
{
    QString out;
    for (const uint c : name.toUcs4()) {
        if (c == ' ') {
            out += QLatin1Char('_');
        } else if (c == '-' || c == '_' || QChar::isLetterOrNumber(c)) {
            // QString stores such a character as two units, high one first.
            if (QChar::requiresSurrogates(c)) {
                out += QChar(QChar::highSurrogate(c));
                out += QChar(QChar::lowSurrogate(c));
            } else {
                out += QChar(static_cast<ushort>(c));
            }
        }
    }
    return out;
}

QString iso_local(const QDateTime& when)
{
    const QDateTime local = when.toLocalTime();
    QString text = local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    const int ms = local.time().msec();
    // Milliseconds are padded to six digits to match iso_now: 7 ms gives .007000.
    if (ms != 0) text += QStringLiteral(".%1").arg(ms * 1000, 6, 10, QLatin1Char('0'));
    return text;
}

// Reads the system clock directly for its microseconds, which QDateTime does not keep. Seconds and
// fraction come from one reading, so they cannot disagree at a change of second; a fraction of 42
// gives .000042.
QString iso_now()
{
    const auto now = std::chrono::system_clock::now();
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    const std::time_t secs = static_cast<std::time_t>(us / 1000000);
    const long micro = static_cast<long>(us % 1000000);
    std::tm tm{};
    localtime_r(&secs, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    QString text = QString::fromLatin1(buf);
    if (micro != 0) text += QStringLiteral(".%1").arg(micro, 6, 10, QLatin1Char('0'));
    return text;
}

// Resolves to one second, so two files of the same patient and eye within a second get the same
// name; pivot_file_path sorts that out.
QString stamp(const QDateTime& when) { return when.toLocalTime().toString(QStringLiteral("yyyyMMdd_HHmmss")); }

QString pivots_dir()
{
    // Resolved at each call, so a change of the working folder moves the pivots with it.
    const QString dir = QDir::current().absoluteFilePath(QStringLiteral("data/pivots"));
    QDir().mkpath(dir);
    return dir;
}

namespace {

// Accepts od or os in either case and gives them in capitals. Any other text is cleaned like a
// name, because it goes into a file name too.
QString safe_eye(const QString& eye)
{
    const QString upper = eye.toUpper();
    return upper == "OD" || upper == "OS" ? upper : clean_name(eye);
}

}  // namespace

QString pivot_file_name(const PivotDevice& device, const QString& patient_name, const QString& eye,
                        const QString& order_id, const QDateTime& when)
{
    // An order given to a device without named_orders is left out of the name. With named_orders,
    // order A/12 becomes _OrderA12.
    const QString order = device.named_orders && !order_id.isEmpty()
                              ? QStringLiteral("_Order") + clean_name(order_id)
                              : QString::fromLatin1(device.unordered);
    return QString::fromLatin1(device.file_prefix) + clean_name(patient_name) + order + QLatin1Char('_') +
           safe_eye(eye) + QLatin1Char('_') + stamp(when) + QStringLiteral(".json");
}

// write_pivot replaces a file of the same name, so the free path is what keeps an earlier pivot
// from being overwritten.
QString pivot_file_path(const PivotDevice& device, const QString& patient_name, const QString& eye,
                        const QString& order_id, const QDateTime& when)
{
    return json_file::free_path(QDir(pivots_dir()).filePath(pivot_file_name(device, patient_name, eye, order_id, when)));
}

// The name holds no patient or time, so each eye has one path per device and a new copy takes the
// place of the last.
std::optional<QString> working_copy_path(const PivotDevice& device, const QString& eye)
{
    if (!device.working_copy) return std::nullopt;
    return QDir::current().absoluteFilePath(QString::fromLatin1(device.working_copy).arg(safe_eye(eye).toLower()));
}

}  // namespace standard_pivot
