// quarnel-embed-assets: writes the embedded asset table from a built UI folder.
//
//   quarnel-embed-assets --input DIR --output-cpp FILE --output-blob FILE
//                        [--extra-input DIR]... [--injected-script FILE]...
//                        [--quality N] [--jobs N]
//
// Every regular file below DIR becomes one entry keyed by "/" + its relative
// path (the files of each extra folder too, the device pictures the build
// draws among them; a key DIR already has keeps DIR's file), compressed into one brotli stream (window 2^22).
// The streams are concatenated into the blob, which the generated source pulls in with
// `.incbin`: tens of megabytes of pictures compile in no time that way, where a
// byte-array literal would take minutes. Each injected script's text and the
// policy source of its SHA-256 digest go into the table too. Outputs are only
// rewritten when their content changes, so an unchanged UI recompiles nothing.
#include <algorithm>
#include <atomic>
#include <brotli/encode.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <openssl/evp.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Options {
    fs::path input;
    std::vector<fs::path> extra_inputs;
    fs::path output_cpp;
    fs::path output_blob;
    std::vector<fs::path> injected_scripts;
    int quality = BROTLI_MAX_QUALITY;
    unsigned jobs = 4;
};

struct Asset {
    std::string key;
    fs::path file;
    std::string compressed;
    std::size_t size = 0;
};

[[noreturn]] void die(const std::string& message)
{
    std::fprintf(stderr, "quarnel-embed-assets: %s\n", message.c_str());
    std::exit(1);
}

std::string read_all(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) die("cannot read " + file.string());
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

void write_if_changed(const fs::path& file, const std::string& content)
{
    std::error_code error;
    if (fs::exists(file, error)) {
        std::ifstream in(file, std::ios::binary);
        std::string old { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
        if (old == content) return;
    }
    fs::create_directories(file.parent_path(), error);
    fs::path temporary = file;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        if (!out) die("cannot write " + temporary.string());
    }
    fs::rename(temporary, file, error);
    if (error) die("cannot replace " + file.string() + ": " + error.message());
}

std::string compress(const std::string& data, int quality)
{
    std::size_t bound = BrotliEncoderMaxCompressedSize(data.size());
    if (bound == 0) bound = data.size() + 1024;
    std::string out(bound, '\0');
    std::size_t written = out.size();
    if (!BrotliEncoderCompress(quality, 22, BROTLI_MODE_GENERIC, data.size(),
            reinterpret_cast<const std::uint8_t*>(data.data()), &written,
            reinterpret_cast<std::uint8_t*>(out.data())))
        die("brotli could not compress a file");
    out.resize(written);
    return out;
}

std::string sha256_source(const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr)) die("SHA-256 failed");
    std::string base64(4 * ((length + 2) / 3) + 1, '\0');
    int n
        = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), digest, static_cast<int>(length));
    base64.resize(static_cast<std::size_t>(n));
    return "'sha256-" + base64 + "'";
}

// A C++ string literal for any bytes: printable ASCII as it is, the rest as
// three-digit octal escapes (which, unlike hex escapes, never swallow the next
// character), split into short adjacent literals.
std::string literal(const std::string& bytes)
{
    std::string out = "\"";
    std::size_t line = 0;
    for (unsigned char c : bytes) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c >= 0x20 && c < 0x7f && c != '?') {
            out += static_cast<char>(c);
        } else {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\%03o", c);
            out += escape;
        }
        if (++line >= 100) {
            out += "\"\n    \"";
            line = 0;
        }
    }
    return out + "\"";
}

// The blob's path goes into an assembler string inside a C++ literal; rather
// than escape it twice, refuse the few characters that would need it.
std::string assembler_string(const std::string& text)
{
    if (text.find_first_of("\"\\\n") != std::string::npos)
        die("the build folder's path holds a quote, backslash or line break");
    return text;
}

Options parse_options(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) die("missing value for " + arg);
            return argv[++i];
        };
        if (arg == "--input")
            options.input = value();
        else if (arg == "--extra-input")
            options.extra_inputs.push_back(value());
        else if (arg == "--output-cpp")
            options.output_cpp = value();
        else if (arg == "--output-blob")
            options.output_blob = value();
        else if (arg == "--injected-script")
            options.injected_scripts.push_back(value());
        else if (arg == "--quality")
            options.quality = std::atoi(value().c_str());
        else if (arg == "--jobs")
            options.jobs = static_cast<unsigned>(std::max(1, std::atoi(value().c_str())));
        else
            die("unknown argument " + arg);
    }
    if (options.input.empty() || options.output_cpp.empty() || options.output_blob.empty())
        die("usage: --input DIR --output-cpp FILE --output-blob FILE [--injected-script FILE]...");
    return options;
}

std::vector<Asset> collect(const fs::path& input)
{
    std::vector<Asset> assets;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(input, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (!it->is_regular_file()) continue;
        std::string relative = fs::relative(it->path(), input).generic_string();
        assets.push_back({ "/" + relative, it->path(), {}, 0 });
    }
    if (error) die("cannot list " + input.string() + ": " + error.message());
    std::sort(assets.begin(), assets.end(), [](const Asset& a, const Asset& b) { return a.key < b.key; });
    return assets;
}

void compress_all(std::vector<Asset>& assets, const Options& options)
{
    std::atomic<std::size_t> next { 0 };
    auto work = [&] {
        for (std::size_t i = next++; i < assets.size(); i = next++) {
            std::string data = read_all(assets[i].file);
            assets[i].size = data.size();
            assets[i].compressed = compress(data, options.quality);
        }
    };
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < std::min<std::size_t>(options.jobs, std::max<std::size_t>(1, assets.size()));
         ++t)
        threads.emplace_back(work);
    for (auto& thread : threads)
        thread.join();
}

std::string generate_source(const std::vector<Asset>& assets, std::size_t blob_size, const Options& options)
{
    std::ostringstream out;
    out << "// Generated by quarnel-embed-assets from " << options.input.generic_string()
        << "; do not edit.\n"
        << "#include \"app/asset_table.h\"\n\n#include <cstdint>\n\n"
        << "__asm__(\".section .rodata.quarnel_assets,\\\"a\\\",@progbits\\n\"\n"
        << "        \".balign 16\\n\"\n"
        << "        \".global quarnel_embedded_asset_blob\\n\"\n"
        << "        \"quarnel_embedded_asset_blob:\\n\"\n"
        << "        \".incbin \\\"" << assembler_string(fs::absolute(options.output_blob).string())
        << "\\\"\\n\"\n"
        << "        \".byte 0\\n\"\n"
        << "        \".previous\\n\");\n\n"
        << "extern \"C\" const std::uint8_t quarnel_embedded_asset_blob[" << blob_size + 1 << "];\n\n"
        << "namespace quarnel::app {\n\nnamespace {\n\n"
        << "using namespace std::string_view_literals;\n\n"
        << "constinit const AssetEntry entries[] = {\n";
    std::size_t offset = 0;
    for (const auto& asset : assets) {
        out << "    { " << literal(asset.key) << "sv, quarnel_embedded_asset_blob + " << offset << ", "
            << asset.compressed.size() << ", " << asset.size << " },\n";
        offset += asset.compressed.size();
    }
    if (assets.empty()) out << "    { \"\"sv, quarnel_embedded_asset_blob, 0, 0 },\n";
    out << "};\n\n";

    out << "constexpr std::string_view injected_scripts[] = {\n";
    std::vector<std::string> hashes;
    for (const auto& script : options.injected_scripts) {
        std::string text = read_all(script);
        hashes.push_back(sha256_source(text));
        out << "    std::string_view(" << literal(text) << ", " << text.size() << "),\n";
    }
    if (options.injected_scripts.empty()) out << "    \"\"sv,\n";
    out << "};\n\nconstexpr std::string_view global_script_hashes[] = {\n";
    for (const auto& hash : hashes)
        out << "    " << literal(hash) << "sv,\n";
    if (hashes.empty()) out << "    \"\"sv,\n";
    out << "};\n\n";

    // Pages carry no inline script of their own (the policy would block it),
    // so each page's list is empty.
    out << "constexpr PageScriptHashes page_script_hashes_rows[] = {\n";
    bool any_page = false;
    for (const auto& asset : assets) {
        if (!asset.key.ends_with(".html")) continue;
        out << "    { " << literal(asset.key) << "sv, {} },\n";
        any_page = true;
    }
    if (!any_page) out << "    { \"\"sv, {} },\n";
    out << "};\n\n";

    out << "constexpr std::size_t entry_count = " << assets.size() << ";\n"
        << "constexpr std::size_t script_count = " << options.injected_scripts.size() << ";\n"
        << "constexpr std::size_t page_count = " << (any_page ? "std::size(page_script_hashes_rows)" : "0")
        << ";\n\n"
        << "constinit const AssetTable table {\n"
        << "    std::span<const AssetEntry>(entries, entry_count),\n"
        << "    std::span<const std::string_view>(global_script_hashes, script_count),\n"
        << "    std::span<const std::string_view>(injected_scripts, script_count),\n"
        << "    std::span<const PageScriptHashes>(page_script_hashes_rows, page_count),\n"
        << "};\n\n} // namespace\n\n"
        << "const AssetTable& embedded_asset_table() { return table; }\n\n"
        << "} // namespace quarnel::app\n";
    return out.str();
}

} // namespace

int main(int argc, char** argv)
{
    Options options = parse_options(argc, argv);
    if (!fs::is_directory(options.input)) die(options.input.string() + " is not a folder");
    auto assets = collect(options.input);
    for (const auto& extra : options.extra_inputs) {
        if (!fs::is_directory(extra)) die(extra.string() + " is not a folder");
        for (auto& asset : collect(extra)) {
            auto at = std::lower_bound(assets.begin(), assets.end(), asset,
                [](const Asset& a, const Asset& b) { return a.key < b.key; });
            if (at == assets.end() || at->key != asset.key) assets.insert(at, std::move(asset));
        }
    }
    compress_all(assets, options);

    std::string blob;
    for (const auto& asset : assets)
        blob += asset.compressed;
    write_if_changed(options.output_blob, blob);
    write_if_changed(options.output_cpp, generate_source(assets, blob.size(), options));
    std::printf("quarnel-embed-assets: %zu files, %zu bytes compressed\n", assets.size(), blob.size());
    return 0;
}
