// How thumbnails compare with decoding their source, measured in the same
// run: a PNG of 16384 x 10922 (a flat picture of a few hundred kilobytes,
// inside the decoded-size bound) rendered into 400 x 400 against libpng
// decoding it row by row alone, with the memory the rendering added to the
// process's peak, and the same picture interlaced against libpng decoding
// its passes alone; a progressive 12-megapixel JPEG rendered against
// libjpeg-turbo decoding it alone at the same DCT scale; a 12-megapixel
// baseline JPEG rendered into 400 x 400 (decoded at a DCT scale, then
// averaged and encoded) against the JPEG decoder alone at full size;
// a thumbnail request answered from the cache against the same decoder; and
// 200 concurrent first requests for 200 photos of a backup (decoding,
// fitting, encoding and storing each) against 200 concurrent full-size
// decodes of the same files. Then each as the page asks for it: one
// get_photo_thumbnail call in a process of its own (the backup opened in
// the call, the thumbnail written out, its cache emptied first), of a
// 12-megapixel progressive JPEG and a 12-megapixel HEIC in a backup, its time
// and its process's peak memory against the reference decoder's whole
// decode in a process of its own (djpeg; heif-thumbnailer at 400 pixels),
// and eight different pictures of each kind asked of one running program,
// its peak against the same reference.
// The pictures are made here with libjpeg from a pattern with detail in
// every block, so decoding does real work. Prints the medians and their
// ratios; never fails on a number. Rows of calls in this process are the
// library's.
//
//     build/bin/bench_thumbnails [repetitions]
#include "backupgen.h"
#include "bench_target.h"
#include "core/base64.h"
#include "readers/photos/thumbnail_image.h"
#include "readers/photos/thumbnails.h"
#include "temp_home.h"
#include "test_pictures.h"
#include "test_registries.h"

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
// jpeglib.h needs the declarations of stdio.h before it.
#include <fmt/format.h>
#include <functional>
#include <jpeglib.h>
#include <string>
#include <thread>
#include <vector>

using namespace quarnel;
namespace qt = quarnel::testing;
namespace photos = quarnel::readers::photos;
namespace fs = std::filesystem;

namespace {

// As the command asks for one: the request's backup opened as it lies, then
// the thumbnail.
Result<std::string> thumbnail_of(const photos::ThumbnailRequest& request)
{
    auto opened = backup::format::OpenedBackup::open(
        *request.backup_path, qt::test_sessions(), backup::format::BackupReading::AsItLies);
    return photos::generate_thumbnail_blocking(request, &*opened, qt::test_pairing());
}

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

// The same pattern written as a progressive JPEG (as many cameras and
// editors save them), through libjpeg directly.
std::string make_progressive_jpeg(std::uint32_t width, std::uint32_t height)
{
    photos::Image image { width, height, 3, std::vector<std::uint8_t>(std::size_t { width } * height * 3) };
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* pixel = image.pixels.data() + (std::size_t { y } * width + x) * 3;
            pixel[0] = static_cast<std::uint8_t>((x * 3 + y) ^ (y >> 2));
            pixel[1] = static_cast<std::uint8_t>(x ^ y);
            pixel[2] = static_cast<std::uint8_t>((x * y) >> 5);
        }
    return qt::rgb_jpeg(image.pixels, width, height, 90, true);
}

// The reference: libjpeg-turbo alone decoding the file at 1/denominator
// into one row buffer.
void decode_scaled(const fs::path& path, unsigned denominator)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    jpeg_decompress_struct cinfo {};
    jpeg_error_mgr errors {};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, file);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    cinfo.scale_num = 1;
    cinfo.scale_denom = denominator;
    jpeg_start_decompress(&cinfo);
    std::vector<std::uint8_t> row(std::size_t { cinfo.output_width } * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[] = { row.data() };
        jpeg_read_scanlines(&cinfo, rows, 1);
        s_sink = s_sink + row[0];
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(file);
}

// A flat PNG, colour blocks of 512 x 512, written row by row (the whole
// picture would need 512 MiB); interlaced, each of Adam7's passes is given
// every row again, as libpng's writer takes them.
void write_large_png(const fs::path& path, std::uint32_t width, std::uint32_t height, bool interlaced = false)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB,
        interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
        PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 9);
    png_write_info(png, info);
    int passes = png_set_interlace_handling(png);
    std::vector<std::uint8_t> row(std::size_t { width } * 3);
    for (int pass = 0; pass < passes; ++pass)
        for (std::uint32_t y = 0; y < height; ++y) {
            for (std::uint32_t x = 0; x < width; ++x) {
                row[x * 3] = static_cast<std::uint8_t>((x / 512) * 37);
                row[x * 3 + 1] = static_cast<std::uint8_t>((y / 512) * 23);
                row[x * 3 + 2] = 128;
            }
            png_write_row(png, row.data());
        }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

// The reference: libpng alone reading every row of the file into one row
// (an interlaced file's rows once per pass, the pixels of each pass put
// into that one row by libpng).
void read_png_rows(const fs::path& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_read_info(png, info);
    int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    std::vector<std::uint8_t> row(png_get_rowbytes(png, info));
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < png_get_image_height(png, info); ++y) {
            png_read_row(png, row.data(), nullptr);
            s_sink = s_sink + row[0];
        }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
}

double peak_mib()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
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

// The thumbnail as the page asks for it, in a process of its own, against
// the reference decoder in a process of its own: time and peak memory.
void commands_against_decoders(const fs::path& root, int repetitions)
{
    constexpr int eight = 8;
    std::printf("making a backup of a 12-megapixel progressive JPEG and a 12-megapixel HEIC...\n");
    std::fflush(stdout);
    nlohmann::json media = nlohmann::json::array();
    auto jpeg = core::base64_encode(make_progressive_jpeg(4032, 3024));
    auto heic = core::base64_encode(qt::quadrant_heic(4032, 3024));
    media.push_back({ { "path", "Media/DCIM/100APPLE/IMG_0001.JPG" }, { "contentBase64", jpeg } });
    media.push_back({ { "path", "Media/DCIM/100APPLE/IMG_0002.HEIC" }, { "contentBase64", heic } });
    // Eight more of each, for eight thumbnails asked of one running program.
    for (int i = 0; i < eight; ++i) {
        media.push_back(
            { { "path", fmt::format("Media/DCIM/101APPLE/IMG_{:04}.JPG", i) }, { "contentBase64", jpeg } });
        media.push_back(
            { { "path", fmt::format("Media/DCIM/102APPLE/IMG_{:04}.HEIC", i) }, { "contentBase64", heic } });
    }
    auto generated = qt::generate_backups({ { "apps", { { { "app", "cameraroll" }, { "media", media } } } } },
        root / "command-gen", { .deadline = std::chrono::minutes(10) });
    if (!generated) {
        std::fprintf(stderr, "cannot generate the backup: %s\n", generated.error().c_str());
        std::exit(2);
    }
    const auto& backup = generated->backups.front();
    struct Case {
        const char* name;
        const char* path;
        const char* eight_paths; // the eight pictures of the kind, by number
        std::vector<std::string> reference; // the stored file's path is appended (and an output)
        bool output_last;
    };
    const Case cases[] = {
        { "12-megapixel progressive JPEG", "Media/DCIM/100APPLE/IMG_0001.JPG",
            "Media/DCIM/101APPLE/IMG_{:04}.JPG", { "/usr/bin/djpeg", "-outfile", "/dev/null" }, false },
        { "12-megapixel HEIC", "Media/DCIM/100APPLE/IMG_0002.HEIC", "Media/DCIM/102APPLE/IMG_{:04}.HEIC",
            { "/usr/bin/heif-thumbnailer", "-s", "400" }, true },
    };
    auto empty = root / "empty-input";
    qt::write_file(empty, "");
    for (const auto& c : cases) {
        const auto* file = backup.find_file("CameraRollDomain", c.path);
        if (!file) {
            std::printf("  note: %s is missing from the backup\n", c.path);
            continue;
        }
        auto argv = c.reference;
        argv.push_back(file->stored_path.string());
        if (c.output_last) argv.push_back((root / "reference-thumbnail.png").string());
        if (!fs::exists(argv.front())) {
            std::printf("  note: %s is not installed (scripts/bootstrap --tests)\n", argv.front().c_str());
            continue;
        }
        std::vector<double> ours, ours_peak, reference, reference_peak;
        for (int i = 0; i < repetitions; ++i) {
            if (auto cache = photos::thumbnail_cache_dir()) fs::remove_all(*cache);
            auto run = qt::must_run_command("get_photo_thumbnail",
                { { "fileId", file->file_id }, { "backupPath", backup.path.string() } },
                root / "thumbnail-answer.json");
            ours.push_back(run.answer_seconds);
            ours_peak.push_back(run.peak_bytes);
            auto decoded = qt::measure_process(argv, empty, root / "reference-output");
            if (!decoded.ok) std::printf("  note: %s failed\n", argv.front().c_str());
            reference.push_back(decoded.exit_seconds);
            reference_peak.push_back(decoded.peak_bytes);
        }
        qt::print_ratio(
            fmt::format("command: thumbnail of a {}", c.name), qt::median(ours), qt::median(reference), 0);
        double peak = qt::median(ours_peak), reference_mib = qt::median(reference_peak);
        std::printf("  peak memory %.1f MiB, %s's whole decode %.1f MiB: %s\n", peak / (1 << 20),
            fs::path(argv.front()).filename().c_str(), reference_mib / (1 << 20),
            qt::ratio_against_target(peak / reference_mib, 2.0).c_str());
        std::fflush(stdout);

        // Eight different pictures of the kind asked of one running program
        // at once, as a page scrolling the camera roll asks them: its peak
        // against one reference decode's.
        std::vector<qt::CommandCall> calls;
        for (int i = 0; i < eight; ++i) {
            const auto* each
                = backup.find_file("CameraRollDomain", fmt::format(fmt::runtime(c.eight_paths), i));
            if (each)
                calls.push_back({ "get_photo_thumbnail",
                    { { "fileId", each->file_id }, { "backupPath", backup.path.string() } } });
        }
        std::vector<double> eight_time, eight_peak;
        for (int i = 0; i < repetitions; ++i) {
            if (auto cache = photos::thumbnail_cache_dir()) fs::remove_all(*cache);
            auto run = qt::run_commands_process(calls, root / "thumbnail-answers.json");
            if (!run.ok) std::printf("  note: the eight calls failed: %s\n", run.head.c_str());
            eight_time.push_back(run.answer_seconds);
            eight_peak.push_back(run.peak_bytes);
        }
        double peak8 = qt::median(eight_peak);
        std::printf("command: eight thumbnails of a %s in one running program: %.2f s, peak memory %.1f MiB, "
                    "%s's whole decode %.1f MiB: %s\n",
            c.name, qt::median(eight_time), peak8 / (1 << 20), fs::path(argv.front()).filename().c_str(),
            reference_mib / (1 << 20), qt::ratio_against_target(peak8 / reference_mib, 2.0).c_str());
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char** argv)
{
    int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    qt::TempHome home;
    std::printf("medians of %d runs; reference measured in the same run\n", repetitions);

    // First, while the process's peak memory is still small.
    {
        fs::path large = home.root() / "large.png";
        write_large_png(large, 16384, 10922);
        double before = peak_mib();
        std::vector<double> ours, reference;
        for (int i = 0; i < std::min(repetitions, 3); ++i) {
            ours.push_back(
                qt::seconds_of([&] { s_sink = s_sink + QZ_MUST(photos::render_thumbnail(large)).size(); }));
            reference.push_back(qt::seconds_of([&] { read_png_rows(large); }));
        }
        qt::print_ratio(fmt::format("thumbnail of a 16384 x 10922 PNG ({} KB)", fs::file_size(large) / 1000),
            qt::median(ours), qt::median(reference), 0);
        std::printf("  %.2f s (target <= 3 s), peak memory added %.1f MiB (target <= 64 MiB)\n",
            qt::median(ours), peak_mib() - before);
        std::fflush(stdout);
    }
    // The same picture interlaced, rendered in a child process of its own so
    // that its peak is not hidden under the plain one's.
    {
        fs::path large = home.root() / "large-interlaced.png";
        write_large_png(large, 16384, 10922, true);
        std::vector<double> reference;
        for (int i = 0; i < std::min(repetitions, 3); ++i)
            reference.push_back(qt::seconds_of([&] { read_png_rows(large); }));
        int results[2] = { -1, -1 };
        if (::pipe(results) != 0) return 1;
        pid_t child = ::fork();
        if (child == 0) {
            double figures[2] = { peak_mib(), 0 };
            figures[1]
                = qt::seconds_of([&] { s_sink = s_sink + QZ_MUST(photos::render_thumbnail(large)).size(); });
            figures[0] = peak_mib() - figures[0];
            (void)!::write(results[1], figures, sizeof figures);
            ::_exit(0);
        }
        double figures[2] = { 0, 0 };
        (void)!::read(results[0], figures, sizeof figures);
        ::waitpid(child, nullptr, 0);
        ::close(results[0]);
        ::close(results[1]);
        qt::print_ratio(
            fmt::format("thumbnail of the same PNG interlaced ({} KB)", fs::file_size(large) / 1000),
            figures[1], qt::median(reference), 0);
        std::printf("  %.2f s, peak memory added %.1f MiB (target <= 64 MiB)\n", figures[1], figures[0]);
        std::fflush(stdout);
    }
    {
        fs::path progressive = home.root() / "progressive.jpg";
        qt::write_file(progressive, make_progressive_jpeg(4032, 3024));
        std::vector<double> ours, reference;
        for (int i = 0; i < repetitions; ++i) {
            reference.push_back(qt::seconds_of([&] { decode_scaled(progressive, 8); }));
            ours.push_back(qt::seconds_of(
                [&] { s_sink = s_sink + QZ_MUST(photos::render_thumbnail(progressive)).size(); }));
        }
        qt::print_ratio(
            "thumbnail of a 12-megapixel progressive JPEG", qt::median(ours), qt::median(reference), 1.5);
        std::printf("  %.1f thumbnails a second\n", 1.0 / qt::median(ours));
        std::fflush(stdout);
    }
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
    QZ_MUST(thumbnail_of(big_request));
    ours.clear();
    for (int i = 0; i < repetitions; ++i)
        ours.push_back(qt::seconds_of([&] { s_sink = s_sink + QZ_MUST(thumbnail_of(big_request)).size(); }));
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
                s_sink = s_sink + QZ_MUST(thumbnail_of(request)).size();
            });
        }));
    }
    qt::print_ratio(fmt::format("library: {} concurrent first requests (1024 x 768)", photo_count),
        qt::median(ours), qt::median(reference), 0);
    commands_against_decoders(home.root(), repetitions);
    return 0;
}
