// Fitting a picture into a box and standing it upright: the sizes of a
// fitted picture, area averaging (also as a sink that averages rows as a
// decoder gives them, so that the source never stands whole in memory), and
// the EXIF orientations.
#pragma once

#include "codec/image.h"

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace quarnel::codec {

// The size of a picture of width x height fitted into box x box keeping its
// aspect ratio: each side times the smaller of box/width and box/height,
// rounded half away from zero, at least 1. A smaller picture is enlarged.
std::pair<std::uint32_t, std::uint32_t> fit_dimensions(
    std::uint32_t width, std::uint32_t height, std::uint32_t box);

// For each source index along one axis, the output indexes whose span
// covers it and its share of each (every output's shares sum to 2^16).
struct Shares {
    struct Share {
        std::uint32_t target = 0;
        std::uint32_t weight = 0;
    };
    std::vector<std::uint32_t> first; // per source index, into `all`; one more at the end
    std::vector<Share> all;
    std::span<const Share> of(std::uint32_t source) const
    {
        return { all.data() + first[source], all.data() + first[source + 1] };
    }
};

// Area-averages the pixels into a picture of the target size as they
// arrive: only the target's sums are held, never the source (a
// 16384-pixel-wide PNG costs one source row at a time, interlaced or not).
// A target of 0 x 0 is the source picture fitted into `box`. Weights are
// integers, so an interlaced picture averages to exactly what the same
// pixels give row by row.
class AreaAverage final : public RowSink {
public:
    AreaAverage(std::uint32_t width, std::uint32_t height, std::uint32_t box = 0)
        : m_width(width)
        , m_height(height)
        , m_box(box)
    {
    }

    void begin(const Image& shape) override;
    void pixels(std::uint32_t y, std::uint32_t first, std::uint32_t step, std::uint32_t count,
        const std::uint8_t* source) override;
    Image take() const;

private:
    std::uint32_t m_width;
    std::uint32_t m_height;
    std::uint32_t m_box;
    std::uint32_t m_channels = 0;
    std::uint32_t m_source_width = 0;
    Shares m_columns;
    Shares m_rows;
    std::vector<std::uint64_t> m_sums;
    std::vector<std::uint32_t> m_wide;
};

// `image` resampled to width x height: each output pixel is the mean of the
// source pixels its area covers, with fractional weights at the edges.
Image resample_area_average(const Image& image, std::uint32_t width, std::uint32_t height);

// `image` as it stands upright for an EXIF orientation: mirrored (2, 4),
// turned half round (3), turned a quarter (6 clockwise, 8 the other way) or
// transposed (5, 7); 1 and unknown values leave it as it is.
Image apply_orientation(const Image& image, std::uint8_t orientation);

// The orientation an EXIF APP1 segment ("Exif" 0 0 and a TIFF structure)
// records in its first directory; 1 when it records none or is malformed.
std::uint8_t exif_orientation(std::span<const std::uint8_t> app1);

} // namespace quarnel::codec
