#pragma once
// burst_geo: the footprint of one burst as sent to the map, a packed 36-byte record:
// the map id (running number of the primary burst: IW1 first, then IW2, IW3; product
// by product, burst by burst), then the four corners as float32 longitude, latitude
// pairs in degrees, in the order (first line, near range), (first line, far range),
// (last line, far range), (last line, near range).
#include <cstdint>

struct burst_geo {
    std::int32_t id = 0;
    float lon1 = 0.0f, lat1 = 0.0f;
    float lon2 = 0.0f, lat2 = 0.0f;
    float lon3 = 0.0f, lat3 = 0.0f;
    float lon4 = 0.0f, lat4 = 0.0f;
};
static_assert(sizeof(burst_geo) == 36, "burst_geo is a packed 36-byte record");
