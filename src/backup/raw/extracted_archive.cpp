#include "backup/raw/extracted_archive.h"

#include "core/handles.h"
#include "core/utf8.h"
#include "platform/files/descriptors.h"
#include "platform/files/paths.h"
#include "platform/files/regular_files.h"
#include "platform/paths.h"
#include "platform/sys_error.h"

#include <cerrno>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <set>

namespace quarnel::backup::raw {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view extracted_archives_folder_name = "ExtractedDatabases";
// A description is a few hundred bytes; anything near this is no description.
constexpr std::size_t max_manifest_bytes = 16 * 1024 * 1024;
// Archives of one name: the plain name and "(2)" up to this number.
constexpr int max_archive_slots = 100;

// The path's components as the archive and source comparisons see them:
// "." and empty components (a trailing or doubled "/") skipped.
std::vector<std::string> lexical_components(const fs::path& path)
{
    std::vector<std::string> parts;
    for (const auto& element : path) {
        const std::string& text = element.native();
        if (text.empty() || text == ".") continue;
        parts.push_back(text);
    }
    return parts;
}

bool same_source_path(std::string_view a, std::string_view b)
{
    return lexical_components(fs::path(a)) == lexical_components(fs::path(b));
}

std::string slot_name(const std::string& name, int slot)
{
    if (slot == 1) return name;
    if (name.empty()) return fmt::format("({})", slot);
    return fmt::format("{} ({})", name, slot);
}

// The JSON reader: nlohmann's SAX parser driving a small tree builder that
// also refuses a key given twice in one object, which nlohmann's own tree
// builder silently resolves by keeping the last value.
class StrictTreeBuilder {
public:
    explicit StrictTreeBuilder(std::string_view text)
        : m_text(text)
    {
    }

    bool null() { return place(json(nullptr)); }
    bool boolean(bool value) { return place(json(value)); }
    bool number_integer(json::number_integer_t value) { return place(json(value)); }
    bool number_unsigned(json::number_unsigned_t value) { return place(json(value)); }
    bool number_float(json::number_float_t value, const json::string_t&) { return place(json(value)); }
    bool string(json::string_t& value) { return place(json(std::move(value))); }
    bool binary(json::binary_t& value) { return place(json::binary(std::move(value))); }

    bool start_object(std::size_t)
    {
        json* object = place_container(json::object());
        m_open.push_back(object);
        m_keys.emplace_back();
        return true;
    }
    bool key(json::string_t& name)
    {
        if (!m_keys.back().insert(name).second) {
            m_error = fmt::format("duplicate field `{}`", name);
            return false;
        }
        m_member = &(*m_open.back())[name];
        return true;
    }
    bool end_object()
    {
        m_open.pop_back();
        m_keys.pop_back();
        return true;
    }
    bool start_array(std::size_t)
    {
        m_open.push_back(place_container(json::array()));
        m_keys.emplace_back(); // unused for arrays; keeps the two stacks in step
        return true;
    }
    bool end_array()
    {
        m_open.pop_back();
        m_keys.pop_back();
        return true;
    }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error)
    {
        auto [line, column] = line_and_column(position);
        std::string what = error.what();
        if (what.find("; expected end of input") != std::string::npos) {
            m_error = fmt::format("trailing characters at line {} column {}", line, column);
            return false;
        }
        // "[json.exception.parse_error.101] parse error at line 1, column 1: ..." without its tag.
        if (auto tag_end = what.find("] ");
            what.starts_with("[json.exception.") && tag_end != std::string::npos)
            what.erase(0, tag_end + 2);
        m_error = std::move(what);
        return false;
    }

    json take() { return std::move(m_root); }
    const std::string& error() const { return m_error; }

private:
    bool place(json value)
    {
        (void)place_container(std::move(value));
        return true;
    }
    // Where a value goes: the root, the end of the open array, or the member
    // named by the last key. Returns where it now lives; the address stays
    // valid while it is open, since only the innermost container grows.
    json* place_container(json value)
    {
        if (m_open.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        json& parent = *m_open.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        *m_member = std::move(value);
        return m_member;
    }
    std::pair<std::size_t, std::size_t> line_and_column(std::size_t position) const
    {
        std::size_t line = 1, column = 0;
        for (std::size_t i = 0; i < position && i < m_text.size(); ++i) {
            if (m_text[i] == '\n') {
                ++line;
                column = 0;
            } else {
                ++column;
            }
        }
        return { line, column };
    }

    std::string_view m_text;
    json m_root;
    std::vector<json*> m_open;
    std::vector<std::set<std::string>> m_keys;
    json* m_member = nullptr;
    std::string m_error;
};

Result<const json*> member(const json& object, const char* key)
{
    auto found = object.find(key);
    if (found == object.end()) return fail(fmt::format("missing field `{}`", key));
    return &*found;
}

Result<std::string> text_member(const json& object, const char* key)
{
    const json* value = QZ_TRY(member(object, key));
    if (!value->is_string()) return fail(fmt::format("invalid type for `{}`: expected a string", key));
    return value->get<std::string>();
}

Result<std::uint64_t> unsigned_member(
    const json& object, const char* key, std::uint64_t largest, const char* type)
{
    const json* value = QZ_TRY(member(object, key));
    if (!value->is_number_unsigned() || value->get<std::uint64_t>() > largest)
        return fail(fmt::format("invalid value for `{}`: expected {}", key, type));
    return value->get<std::uint64_t>();
}

Result<PreservedCategory> decode_category(const json& value)
{
    if (!value.is_object())
        return fail(std::string("invalid type for `categories`: expected an array of objects"));
    PreservedCategory category;
    category.name = QZ_TRY(text_member(value, "name"));
    category.domain = QZ_TRY(text_member(value, "domain"));
    category.relative_path = QZ_TRY(text_member(value, "relativePath"));
    category.file_id = QZ_TRY(text_member(value, "fileId"));
    category.byte_size = QZ_TRY(unsigned_member(value, "byteSize", UINT64_MAX, "u64"));
    return category;
}

Result<ExtractedArchiveManifest> decode_manifest(const json& root)
{
    if (!root.is_object()) return fail(std::string("invalid type: expected an archive manifest object"));
    ExtractedArchiveManifest manifest;
    manifest.format_version
        = static_cast<std::uint32_t>(QZ_TRY(unsigned_member(root, "formatVersion", UINT32_MAX, "u32")));
    manifest.created_at = QZ_TRY(text_member(root, "createdAt"));
    manifest.source_backup_path = QZ_TRY(text_member(root, "sourceBackupPath"));
    const json* categories = QZ_TRY(member(root, "categories"));
    if (!categories->is_array()) return fail(std::string("invalid type for `categories`: expected an array"));
    for (const auto& item : *categories)
        manifest.categories.push_back(QZ_TRY(decode_category(item)));
    return manifest;
}

// The whole file as text; errors are the OS error texts.
Result<std::string> read_bounded_text(const fs::path& path)
{
    auto opened = platform::open_regular(path);
    if (!opened) return platform::fail_os(opened.error());
    core::UniqueFd fd = std::move(*opened);
    // One byte past the limit tells a file that is too large.
    auto text = platform::read_up_to(fd.get(), max_manifest_bytes + 1);
    if (!text) return platform::fail_os(text.error());
    if (text->size() > max_manifest_bytes) return platform::fail_os(EFBIG);
    if (!core::is_valid_utf8(*text)) return fail(std::string("stream did not contain valid UTF-8"));
    return std::move(*text);
}

bool exists_no_follow(const fs::path& path)
{
    return platform::link_status(path).has_value();
}

// The description of the archive in `folder`: none when it has none, the
// reader's texts when it cannot be read.
Result<std::optional<ExtractedArchiveManifest>> read_manifest_in(const fs::path& folder)
{
    fs::path file = folder / archive_manifest_file_name;
    if (!platform::file_status(file)) return std::optional<ExtractedArchiveManifest>();
    auto text = read_bounded_text(file);
    if (!text) return fail("Arşiv manifesti okunamadı: " + text.error().text());
    auto manifest = parse_archive_manifest(*text);
    if (!manifest) return fail("Arşiv manifesti çözümlenemedi: " + manifest.error().text());
    return std::optional(std::move(*manifest));
}

} // namespace

nlohmann::ordered_json to_json(const PreservedCategory& category)
{
    return {
        { "name", category.name },
        { "domain", category.domain },
        { "relativePath", category.relative_path },
        { "fileId", category.file_id },
        { "byteSize", category.byte_size },
    };
}

nlohmann::ordered_json to_json(const ExtractedArchiveManifest& manifest)
{
    auto categories = nlohmann::ordered_json::array();
    for (const auto& category : manifest.categories)
        categories.push_back(to_json(category));
    return {
        { "formatVersion", manifest.format_version },
        { "createdAt", manifest.created_at },
        { "sourceBackupPath", manifest.source_backup_path },
        { "categories", std::move(categories) },
    };
}

std::optional<fs::path> extracted_archives_root()
{
    auto support = platform::app_support_dir();
    if (!support) return std::nullopt;
    return *support / extracted_archives_folder_name;
}

std::string archive_name_of(const fs::path& backup_path)
{
    auto parts = lexical_components(backup_path);
    // The root directory is a component of its own ("/"), so "/" ends in it.
    if (parts.empty() || parts.back() == ".." || parts.back() == "/") return {};
    return core::utf8_lossy(parts.back());
}

std::string format_created_at(std::chrono::system_clock::time_point moment)
{
    auto seconds = std::chrono::floor<std::chrono::seconds>(moment);
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(moment - seconds).count();
    std::string text
        = fmt::format("{:%Y-%m-%dT%H:%M:%S}", fmt::gmtime(std::chrono::system_clock::to_time_t(seconds)));
    if (nanos % 1000000 == 0 && nanos != 0)
        text += fmt::format(".{:03}", nanos / 1000000);
    else if (nanos % 1000 == 0 && nanos != 0)
        text += fmt::format(".{:06}", nanos / 1000);
    else if (nanos != 0)
        text += fmt::format(".{:09}", nanos);
    return text + "+00:00";
}

Result<std::string> serialize_archive_manifest(const ExtractedArchiveManifest& manifest)
{
    // Every text reaching here is valid UTF-8 already; replacing keeps the
    // serialiser from throwing should one not be.
    return to_json(manifest).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<ExtractedArchiveManifest> parse_archive_manifest(std::string_view text)
{
    StrictTreeBuilder builder(text);
    bool parsed = json::sax_parse(text, &builder, json::input_format_t::json, true);
    if (!parsed) return fail(builder.error());
    return decode_manifest(builder.take());
}

Result<std::optional<ExtractedArchiveManifest>> read_extracted_archive_manifest(
    std::string_view source_backup_path)
{
    std::string name = archive_name_of(fs::path(source_backup_path));
    auto root = extracted_archives_root();
    if (!root) return fail(std::string("Ev dizini bulunamadı."));
    // The archive of this very source, wherever pruning had to put it.
    for (int slot = 1; slot <= max_archive_slots; ++slot) {
        fs::path folder = *root / slot_name(name, slot);
        if (!exists_no_follow(folder)) continue;
        auto manifest = read_manifest_in(folder);
        if (manifest && *manifest && same_source_path((*manifest)->source_backup_path, source_backup_path))
            return manifest;
    }
    return read_manifest_in(*root / name);
}

Result<fs::path> choose_archive_folder(std::string_view archive_name, std::string_view source_backup_path)
{
    std::string name(archive_name);
    auto root = extracted_archives_root();
    if (!root) return fail(std::string("Ev dizini bulunamadı."));
    for (int slot = 1; slot <= max_archive_slots; ++slot) {
        fs::path folder = *root / slot_name(name, slot);
        if (!exists_no_follow(folder)) return folder;
        auto manifest = read_manifest_in(folder);
        // A description that cannot be read has an unknown owner: keep it.
        if (!manifest) continue;
        if (!*manifest || same_source_path((*manifest)->source_backup_path, source_backup_path))
            return folder;
    }
    return fail(fmt::format("Koruma klasörü oluşturulamadı: {} adında çok fazla arşiv var.", name));
}

Result<void> write_archive_manifest(const fs::path& archive_folder, const ExtractedArchiveManifest& manifest)
{
    auto text = serialize_archive_manifest(manifest);
    if (!text) return fail("Arşiv manifesti oluşturulamadı: " + text.error().text());
    // Through a temporary file: a write that fails keeps the archive's earlier description.
    auto written = platform::write_file_atomically(
        archive_folder / archive_manifest_file_name, *text, 0644 & platform::default_file_mode());
    if (!written) return platform::fail_os(written.error(), "Arşiv manifesti yazılamadı: ");
    return {};
}

} // namespace quarnel::backup::raw
