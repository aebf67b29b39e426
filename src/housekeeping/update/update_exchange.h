// The update exchange: ask the configured endpoint whether a newer release
// exists, then download it, verify its minisign signature against the
// configured key and only then unpack it into the update folder. The
// endpoint must be https; nothing older than or equal to the running version
// is offered; downloads are bounded in size and time. Blocks; command workers.
#pragma once

#include "core/json.h"
#include "core/result.h"
#include "housekeeping/update/https_get.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::housekeeping::update {

struct UpdaterOptions {
    std::vector<std::string> endpoints; // templates with "{{current_version}}"
    std::string pubkey; // the minisign public key file, in base64
    std::string current_version;
    bool allow_downgrades = false;
    // The entry of a "platforms" object that fits this build.
    std::string platform = default_platform();
    // Trust anchors for the endpoint and the download; none: the system's.
    std::optional<std::filesystem::path> ca_file;
    std::chrono::milliseconds check_timeout { 30'000 };
    std::chrono::milliseconds download_timeout { 15 * 60'000 };
    std::uint64_t max_check_bytes = 1 << 20;
    std::uint64_t max_download_bytes = 512ull << 20;

    static std::string default_platform();
};

struct UpdateOffer {
    std::string version;
    std::string current_version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::string url;
    std::string signature; // base64 of the signature file
};

// The offer of the application's last successful check, which an install
// takes. Guarded by its mutex; the lock is only held to copy or swap the value.
struct PendingUpdate {
    std::mutex mutex;
    std::optional<UpdateOffer> offer;
};

// Keys version, currentVersion, body, date, in this order; absent ones null.
Json to_json(const UpdateOffer& offer);

// True when `candidate` is a newer semantic version than `current`
// ("1.2.10" > "1.2.9" > "1.2.9-beta"; a leading "v" is ignored). Fails with
// "the version {v} is not a semantic version".
Result<bool> is_newer_version(std::string_view candidate, std::string_view current);

// Reads a reply body of the endpoint. Fails with "the `url` field was not set
// on the updater response", "the `signature` field was not set on the
// updater response", "the `version` field was not set on the updater
// response", "the platform `{name}` was not found on the updater response",
// or "the updater response is not a JSON object".
Result<UpdateOffer> parse_update_reply(std::string_view body, const UpdaterOptions& options);

// Asks each endpoint in turn until one answers: none on 204 or when the
// offered version is not newer than the running one. Fails with "The
// configured updater endpoint must use a secure protocol like `https`.",
// "update endpoint did not respond with a successful status code", the
// reply's faults above, the key's fault (a check without a usable key would
// offer what cannot be verified) or the transport's.
Result<std::optional<UpdateOffer>> check_for_update(const UpdaterOptions& options);

// What the download reports, in order: started (with the announced length),
// each chunk's length, finished.
struct DownloadEvents {
    std::function<void(std::optional<std::uint64_t> content_length)> started;
    std::function<void(std::uint64_t chunk_length)> progress;
    std::function<void()> finished;
};

// Downloads the offer into a private file of `update_root`, verifies its
// signature (both the file's and the trusted comment's) and then unpacks the
// archive (a tar archive, compressed or not) into `update_root`/{version},
// replacing an earlier unpacking of that version. A download that fails
// verification is deleted and nothing is unpacked. Fails with "the update
// download failed: {reason}", the signature's faults, or "the update could
// not be unpacked: {reason}".
Result<std::filesystem::path> download_and_install(const UpdateOffer& offer, const UpdaterOptions& options,
    const std::filesystem::path& update_root, const DownloadEvents& events = {});

} // namespace quarnel::housekeeping::update
