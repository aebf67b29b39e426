// How thumbnails compare with decoding their source, measured in the same
// run: a 12-megapixel JPEG rendered into 400 x 400 (decoded at a DCT scale,
// then averaged and encoded) against the JPEG decoder alone at full size;
// a thumbnail request answered from the cache against the same decoder; and
// 200 concurrent first requests for 200 photos of a backup (decoding,
// fitting, encoding and storing each) against 200 concurrent full-size
// decodes of the same files. The pictures are made here with libjpeg from a
// pattern with detail in every block, so decoding does real work. Prints
// the medians and their ratios; never fails on a number.
//
//     build/bin/bench_thumbnails [repetitions]
#include "backupgen.h"
#include "bench_target.h"
#include "core/base64.h"
#include "readers/photos/thumbnail_image.h"
#include "readers/photos/thumbnails.h"
#include "temp_home.h"
#include "test_registries.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fmt/format.h>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace quarnel;
namespace qt = quarnel::testing;
namespace photos = quarnel::readers::photos;
namespace fs = std::filesystem;

namespace {

volatile std::size_t s_sink = 0;

std::string make_jpeg(std::uint32_t width, std::uint32_t height, std::uint32_t seed)
{
    photos::Image image { width, height, 3, std::vector<std::uint8_t>(std::size_t { width } * height * 3) };
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* pixel = image.pixels.data() + (std::size_t { y } * width + x) * 3;
            pixel[0] = static_cast<std::uint8_t>((x * 3 + y + seed) ^ (y >> 2));
            pixel[1] = static_cast<std::uint8_t>((x ^ y) + seed * 7);
            pixel[2] = static_cast<std::uint8_t>(((x * y) >> 5) + seed);
        }
    return QZ_MUST(photos::encode_jpeg(image, 90));
}

void decode_full(const fs::path& path)
{
    s_sink = s_sink + QZ_MUST(photos::decode_image_file(path)).pixels.size();
}

template<typename Work> void on_threads(std::size_t count, Work work)
{
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < count; ++i)
        threads.emplace_back([&, i] { work(i); });
    for (auto& thread : threads)
        thread.join();
}

} // namespace

int main(int argc, char** argv)
{
    int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    qt::TempHome home;
    std::printf("medians of %d runs; reference measured in the same run\n", repetitions);
    constexpr int photo_count = 200;
    std::printf("making a 12-megapixel JPEG and %d of 1024 x 768, and a backup of them...\n", photo_count);
    std::fflush(stdout);
    nlohmann::json media = nlohmann::json::array();
    std::string big = make_jpeg(4000, 3000, 1);
    media.push_back(
        { { "path", "Media/DCIM/100APPLE/BIG.JPG" }, { "contentBase64", core::base64_encode(big) } });
    for (int i = 0; i < photo_count; ++i)
        media.push_back({ { "path", fmt::format("Media/DCIM/101APPLE/IMG_{:04d}.JPG", i) },
            { "contentBase64", core::base64_encode(make_jpeg(1024, 768, static_cast<std::uint32_t>(i))) } });
    auto generated = qt::generate_backups({ { "apps", { { { "app", "cameraroll" }, { "media", media } } } } },
        home.root() / "gen", { .deadline = std::chrono::minutes(10) });
    if (!generated) {
        std::fprintf(stderr, "cannot generate the backup: %s\n", generated.error().c_str());
        return 2;
    }
    const auto& backup = generated->backups.front();
    const auto* big_file = backup.find_file("CameraRollDomain", "Media/DCIM/100APPLE/BIG.JPG");
    std::vector<const qt::GeneratedFile*> files;
    for (int i = 0; i < photo_count; ++i)
        files.push_back(
            backup.find_file("CameraRollDomain", fmt::format("Media/DCIM/101APPLE/IMG_{:04d}.JPG", i)));

    std::vector<double> ours, reference;
    for (int i = 0; i < repetitions; ++i) {
        reference.push_back(qt::seconds_of([&] { decode_full(big_file->stored_path); }));
        ours.push_back(qt::seconds_of(
            [&] { s_sink = s_sink + QZ_MUST(photos::render_thumbnail(big_file->stored_path)).size(); }));
    }
    double decode_big = qt::median(reference);
    qt::print_ratio("thumbnail of a 12-megapixel JPEG", qt::median(ours), decode_big, 0);

    photos::ThumbnailRequest big_request { big_file->file_id, backup.path.string(), std::nullopt };
    QZ_MUST(photos::generate_thumbnail_blocking(big_request, qt::test_sessions(), qt::test_pairing()));
    ours.clear();
    for (int i = 0; i < repetitions; ++i)
        ours.push_back(qt::seconds_of([&] {
            s_sink = s_sink
                + QZ_MUST(
                    photos::generate_thumbnail_blocking(big_request, qt::test_sessions(), qt::test_pairing()))
                      .size();
        }));
    qt::print_ratio("cache hit (12-megapixel source)", qt::median(ours), decode_big, 0);

    ours.clear();
    reference.clear();
    for (int i = 0; i < repetitions; ++i) {
        if (auto cache = photos::thumbnail_cache_dir()) fs::remove_all(*cache);
        reference.push_back(qt::seconds_of(
            [&] { on_threads(files.size(), [&](std::size_t n) { decode_full(files[n]->stored_path); }); }));
        ours.push_back(qt::seconds_of([&] {
            on_threads(files.size(), [&](std::size_t n) {
                photos::ThumbnailRequest request { files[n]->file_id, backup.path.string(), std::nullopt };
                s_sink = s_sink
                    + QZ_MUST(
                        photos::generate_thumbnail_blocking(request, qt::test_sessions(), qt::test_pairing()))
                          .size();
            });
        }));
    }
    qt::print_ratio(fmt::format("{} concurrent first requests (1024 x 768)", photo_count), qt::median(ours),
        qt::median(reference), 0);
    return 0;
}
