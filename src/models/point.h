#pragma once
// Points of the pivot model: elevation in mm and curvature in dioptres
// (-1 marks a missing value), then the grid position of their kind.

#include "utils/json_fwd.h"

namespace models {

class Point {
public:
    Point(double elevation_, double curvature_) : elevation(elevation_), curvature(curvature_) {}
    virtual ~Point() = default;
    virtual json_file::Json to_json() const = 0;

    double elevation;
    double curvature;
};

class PolarPoint : public Point {
public:
    PolarPoint(double elevation_, double curvature_, int meridian_, int ring_, double radius_, double theta_)
        : Point(elevation_, curvature_), meridian(meridian_), ring(ring_), radius(radius_), theta(theta_) {}
    json_file::Json to_json() const override;

    int meridian;
    int ring;
    double radius;  // distance from the centre, mm
    double theta;   // radians
};

class CartesianPoint : public Point {
public:
    CartesianPoint(double elevation_, double curvature_, double x_, double y_, int row_, int col_)
        : Point(elevation_, curvature_), x(x_), y(y_), row(row_), col(col_) {}
    json_file::Json to_json() const override;

    double x, y;  // mm
    int row, col;
};

}  // namespace models
