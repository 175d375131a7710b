/*
 * Supplies the per-device constants of the cleaning chain and the functions that adjust an
 * eccentricity e, some of them using a second value k. The eccentricity functions share one
 * signature, so a table row can hold any of them as a plain pointer; those that ignore k leave it
 * unnamed. The table is built once and find copies rows out of it.
 */
#include "data_cleaning_module/parametres.h"

namespace parametres {

double fonctionCorrectionExcentricite0(double e, double) { return e; }

double fonctionCorrectionExcentricite1(double e, double)
{
    // Both comparisons are false for NaN, which therefore reaches the last return.
    if (e < 0.4) return 0.4;
    if (e > 0.6) return 0.6;
    return e;
}

double fonctionCorrectionExcentricite2(double e, double)
{
    if (e < 0.4) return 0.4;
    if (e > 0.6) return 0.6;
    // Subtracted after the bounds are tested, so 0.5 gives 0.47 and 0.4 gives 0.37, while 0.39
    // gives 0.4.
    return e - 0.03;
}

double fonctionCorrection2(double e, double k) { return 0.5 * e + k / 10.0 + 0.2; }

double fonctionCorrection3(double e, double k)
{
    // The limits are strict: k = 7 already takes the factor 0.9 and k = 8 the factor 0.6.
    if (k < 7) return e;
    if (k < 8) return 0.9 * e;
    return 0.6 * e;
}

double fonctionCorrectionKerato0(double k_topographer, double) { return k_topographer; }

const std::map<QString, ParamTopographe>& paramTopographe()
{
    // Initialised on the first call only; the returned reference stays valid until the program
    // ends.
    static const std::map<QString, ParamTopographe> table = [] {
        auto row = [](int points, int orientation, bool separate, CorrectionExcentricite exc) {
            return ParamTopographe{points, orientation, separate, 0, exc, &fonctionCorrectionKerato0};
        };
        auto* e1 = &fonctionCorrectionExcentricite1;
        std::map<QString, ParamTopographe> t;
        t.emplace("TMS4", row(24, -1, false, e1));
        t.emplace("TMS5", row(24, -1, false, e1));
        t.emplace("Atlas9000", row(18, +1, true, e1));
        t.emplace("CA200", row(18, -1, false, e1));
        t.emplace("Keratron", row(24, +1, false, &fonctionCorrectionExcentricite2));
        t.emplace("Medmont", row(25, -1, false, e1));
        t.emplace("Sirius", row(23, -1, false, e1));
        t.emplace("Easygraph", row(30, -1, false, e1));
        t.emplace("Keratograph", row(30, -1, false, e1));
        t.emplace("Orbscan", row(20, +1, false, e1));
        t.emplace("Pentacam", row(20, -1, false, e1));
        t.emplace("OPDScan", row(26, -1, false, e1));
        t.emplace("WAM", row(22, -1, false, e1));
        return t;
    }();
    return table;
}

std::optional<ParamTopographe> find(const QString& device)
{
    // The match is exact, case included: "tms4" finds nothing.
    const auto& t = paramTopographe();
    const auto it = t.find(device);
    if (it == t.end()) return std::nullopt;
    return it->second;
}

}  // namespace parametres
