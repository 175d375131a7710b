/*
 * Turns the two kinds of grid point into JSON objects under fixed key names, with the numbers
 * passed on as stored, so a missing elevation or curvature is still written as -1.
 */
#include "models/point.h"
#include "utils/json_file.h"

namespace models {

json_file::Json PolarPoint::to_json() const
{
    json_file::Json j = json_file::Json::object();
    j["meridian"] = meridian;
    j["ring"] = ring;
    j["radius"] = radius;
    j["theta"] = theta;
    j["elevation"] = elevation;
    j["curvature"] = curvature;
    return j;
}

json_file::Json CartesianPoint::to_json() const
{
    json_file::Json j = json_file::Json::object();
    j["col"] = col;
    j["row"] = row;
    j["x"] = x;
    j["y"] = y;
    j["elevation"] = elevation;
    j["curvature"] = curvature;
    return j;
}

}  // namespace models
