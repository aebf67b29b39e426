#include "codec/resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>

namespace quarnel::codec {

namespace {

// Area weights in fixed point, units of 2^-16: sums of integers do not
// depend on the order the pixels come in, so an interlaced picture averages
// to exactly what the same pixels give row by row.
constexpr unsigned weight_bits = 16;
constexpr std::uint32_t weight_one = 1u << weight_bits;

Shares area_shares(std::uint32_t source, std::uint32_t target)
{
    // Each output's span begins where the one before ended, so the shares
    // come in the order of their source index: they are stored as they come,
    // and only counted per source index (4 bytes each, for a picture
    // millions of rows high).
    Shares shares;
    shares.first.assign(std::size_t { source } + 1, 0);
    double scale = static_cast<double>(source) / target;
    for (std::uint32_t i = 0; i < target; ++i) {
        double begin = i * scale;
        double end = std::min<double>((i + 1) * scale, source);
        auto first = static_cast<std::uint32_t>(std::floor(begin));
        auto last = std::min(source - 1, static_cast<std::uint32_t>(std::ceil(end) - 1));
        // Rounded cumulatively, so the integer shares sum to exactly 2^16.
        double covered_so_far = 0;
        std::uint32_t given = 0;
        for (std::uint32_t s = first; s <= last; ++s) {
            covered_so_far += std::max(0.0, std::min<double>(s + 1, end) - std::max<double>(s, begin));
            auto upto = s == last
                ? weight_one
                : std::min(weight_one,
                    static_cast<std::uint32_t>(std::lround(covered_so_far / (end - begin) * weight_one)));
            if (upto > given) {
                shares.all.push_back({ i, upto - given });
                ++shares.first[std::size_t { s } + 1];
            }
            given = std::max(given, upto);
        }
    }
    for (std::size_t s = 1; s < shares.first.size(); ++s)
        shares.first[s] += shares.first[s - 1];
    return shares;
}

} // namespace

std::pair<std::uint32_t, std::uint32_t> fit_dimensions(
    std::uint32_t width, std::uint32_t height, std::uint32_t box)
{
    double ratio = std::min(static_cast<double>(box) / width, static_cast<double>(box) / height);
    auto side = [&](std::uint32_t length) {
        return static_cast<std::uint32_t>(std::max(1.0, std::round(length * ratio)));
    };
    return { side(width), side(height) };
}

void AreaAverage::begin(const Image& shape)
{
    if (m_box) std::tie(m_width, m_height) = fit_dimensions(shape.full_width, shape.full_height, m_box);
    m_channels = shape.channels;
    m_source_width = shape.width;
    m_columns = area_shares(shape.width, m_width);
    m_rows = area_shares(shape.height, m_height);
    m_sums.assign(static_cast<std::size_t>(m_width) * m_height * m_channels, 0);
    m_wide.assign(static_cast<std::size_t>(m_width) * m_channels, 0);
}

void AreaAverage::pixels(
    std::uint32_t y, std::uint32_t first, std::uint32_t step, std::uint32_t count, const std::uint8_t* source)
{
    if (y + 1 >= m_rows.first.size()) return;
    const std::uint32_t channels = m_channels;
    std::fill(m_wide.begin(), m_wide.end(), 0);
    // At most 2^16 x 255 per output: a 32-bit sum.
    for (std::uint32_t k = 0, x = first; k < count && x < m_source_width; ++k, x += step) {
        const std::uint8_t* from = source + static_cast<std::size_t>(k) * channels;
        for (const auto& share : m_columns.of(x)) {
            std::uint32_t* to = m_wide.data() + static_cast<std::size_t>(share.target) * channels;
            for (std::uint32_t c = 0; c < channels; ++c)
                to[c] += share.weight * from[c];
        }
    }
    for (const auto& share : m_rows.of(y)) {
        std::uint64_t* sum = m_sums.data() + static_cast<std::size_t>(share.target) * m_wide.size();
        for (std::size_t i = 0; i < m_wide.size(); ++i)
            sum[i] += std::uint64_t { share.weight } * m_wide[i];
    }
}

Image AreaAverage::take() const
{
    Image out { m_width, m_height, m_channels, std::vector<std::uint8_t>(m_sums.size()) };
    out.full_width = m_width;
    out.full_height = m_height;
    constexpr std::uint64_t half = std::uint64_t { 1 } << (2 * weight_bits - 1);
    for (std::size_t i = 0; i < m_sums.size(); ++i)
        out.pixels[i] = static_cast<std::uint8_t>(
            std::min<std::uint64_t>(255, (m_sums[i] + half) >> (2 * weight_bits)));
    return out;
}

Image resample_area_average(const Image& image, std::uint32_t width, std::uint32_t height)
{
    AreaAverage sink(width, height);
    sink.begin(image);
    const std::size_t stride = static_cast<std::size_t>(image.width) * image.channels;
    for (std::uint32_t y = 0; y < image.height; ++y)
        sink.row(y, image.width, image.pixels.data() + y * stride);
    return sink.take();
}

Image apply_orientation(const Image& image, std::uint8_t orientation)
{
    if (orientation <= 1 || orientation > 8) return image;
    const std::uint32_t w = image.width;
    const std::uint32_t h = image.height;
    const std::uint32_t channels = image.channels;
    bool turned = orientation >= 5;
    Image out { turned ? h : w, turned ? w : h, channels, std::vector<std::uint8_t>(image.pixels.size()) };
    out.full_width = out.width;
    out.full_height = out.height;
    // The stored pixel that stands at (x, y) once the picture is upright:
    // 5 to 8 swap the axes, then each orientation mirrors none, one or both.
    const bool mirror_x = orientation == 2 || orientation == 3 || orientation == 7 || orientation == 8;
    const bool mirror_y = orientation == 3 || orientation == 4 || orientation == 6 || orientation == 7;
    for (std::uint32_t y = 0; y < out.height; ++y)
        for (std::uint32_t x = 0; x < out.width; ++x) {
            std::uint32_t u = turned ? y : x;
            std::uint32_t v = turned ? x : y;
            std::uint32_t sx = mirror_x ? w - 1 - u : u;
            std::uint32_t sy = mirror_y ? h - 1 - v : v;
            std::memcpy(out.pixels.data() + (static_cast<std::size_t>(y) * out.width + x) * channels,
                image.pixels.data() + (static_cast<std::size_t>(sy) * w + sx) * channels, channels);
        }
    return out;
}

} // namespace quarnel::codec
