/*
 * Turns the controller's text into an index and the index into a row of a fixed table; unknown
 * text and too large indexes still give a valid row.
 */
#include "room/quality.h"

#include <algorithm>

namespace tavrin::room {
namespace {

constexpr QualityPreset kPresets[] = {
    {15, 2'500'000, 15.0},
    {20, 4'000'000, 20.0},
    {24, 6'000'000, 24.0},
};

}  // namespace

QualityLevel quality_from_text(std::string_view level) {
    if (level == "smooth") return 0;
    if (level == "sharp") return 2;
    return 1;
}

const QualityPreset& quality_preset(QualityLevel level) { return kPresets[std::min<QualityLevel>(level, 2)]; }

}  // namespace tavrin::room
