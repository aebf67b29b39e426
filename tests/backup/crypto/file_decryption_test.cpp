// Wrapped keys in "ManifestKey" and in a file's keyed-archive metadata, and
// the decryption of a stored file into place.
#include "backup/crypto/file_decryption.h"
#include "crypto_fixtures.h"
#include "platform/files/regular_files.h"
#include "temp_home.h"

#include <gtest/gtest.h>

using namespace quarnel;
using namespace backup_crypto_test;
namespace qt = quarnel::testing;
namespace fs = std::filesystem;

namespace {

// Builds a class-prefixed wrapped key: the protection class in four little-endian bytes, then
// `wrapped` copies of `fill`. Class 0x0102 gives 02 01 00 00. The default of 40 matches a 32-byte
// key after RFC 3394 wrapping, which adds 8 bytes, so the whole comes to 44.
Bytes prefixed(std::uint32_t protection_class, unsigned char fill, std::size_t wrapped = 40)
{
    Bytes out = { static_cast<unsigned char>(protection_class),
        static_cast<unsigned char>(protection_class >> 8), static_cast<unsigned char>(protection_class >> 16),
        static_cast<unsigned char>(protection_class >> 24) };
    out.insert(out.end(), wrapped, fill);
    return out;
}

plist_t data_node(const Bytes& b)
{
    return plist_new_data(reinterpret_cast<const char*>(b.data()), b.size());
}

// The class description that an instance names through its "$class" UID.
plist_t class_object(const char* name)
{
    plist_t c = plist_new_dict();
    plist_dict_set_item(c, "$classname", plist_new_string(name));
    return c;
}

// A keyed archive as devices write a file's metadata: $objects[1] is the
// MBFile whose "EncryptionKey" is a UID naming the NSData object.
Bytes keyed_archive(std::optional<Bytes> key, std::uint64_t key_uid = 3)
{
    // UIDs are positions in this array, so the order of the appends is part of the format. With a
    // key: 0 "$null", 1 the file, 2 its path, 3 the data object, 4 NSMutableData, 5 MBFile.
    // Without one, MBFile moves up to 3. An object added in between means renumbering the UIDs.
    plist_t objects = plist_new_array();
    plist_array_append_item(objects, plist_new_string("$null"));
    plist_t file = plist_new_dict();
    plist_dict_set_item(file, "RelativePath", plist_new_uid(2));
    plist_dict_set_item(file, "ProtectionClass", plist_new_uint(4));
    plist_dict_set_item(file, "Size", plist_new_uint(5));
    // key_uid can be aimed wrongly on purpose: 40 lies past the six objects, and 2 hits the path
    // string instead of a data object.
    if (key) plist_dict_set_item(file, "EncryptionKey", plist_new_uid(key_uid));
    plist_dict_set_item(file, "$class", plist_new_uid(key ? 5 : 3));
    plist_array_append_item(objects, file);
    plist_array_append_item(objects, plist_new_string("Library/x.db"));
    if (key) {
        plist_t data = plist_new_dict();
        plist_dict_set_item(data, "NS.data", data_node(*key));
        plist_dict_set_item(data, "$class", plist_new_uid(4));
        plist_array_append_item(objects, data);
        plist_array_append_item(objects, class_object("NSMutableData"));
    }
    plist_array_append_item(objects, class_object("MBFile"));
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "$version", plist_new_uint(100000));
    plist_dict_set_item(root, "$archiver", plist_new_string("NSKeyedArchiver"));
    plist_t top = plist_new_dict();
    plist_dict_set_item(top, "root", plist_new_uid(1));
    plist_dict_set_item(root, "$top", top);
    plist_dict_set_item(root, "$objects", objects);
    return plist_bytes(root, PlistFormat::Binary);
}

// The key sits in the root dictionary as plain data, with no UID to follow and no "$objects"
// array.
Bytes dictionary_with_inline_key(const Bytes& key, PlistFormat format)
{
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "EncryptionKey", data_node(key));
    return plist_bytes(root, format);
}

// An archive whose objects hold inline keys: a short one first, then a whole one.
Bytes objects_with_inline_keys(const Bytes& first, const Bytes& second)
{
    plist_t objects = plist_new_array();
    plist_array_append_item(objects, plist_new_string("$null"));
    for (const auto* key : { &first, &second }) {
        plist_t o = plist_new_dict();
        plist_dict_set_item(o, "EncryptionKey", data_node(*key));
        plist_array_append_item(objects, o);
    }
    // There is no "$top" here, so a key can be found only by going through the objects themselves.
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "$objects", objects);
    return plist_bytes(root, PlistFormat::Binary);
}

} // namespace

TEST(WrappedKeys, ManifestKeyLayout)
{
    struct Case {
        const char* name;
        Bytes key;
        std::optional<std::uint32_t> protection_class;
        unsigned char first_wrapped_byte;
    };
    Bytes forty(40, 0x40);
    // A first byte unlike the other 39 shows that the wrapped key starts at byte 0 when no class
    // prefix is present.
    forty[0] = 0x99;
    Bytes forty_three = forty;
    // 43 bytes is one short of prefix plus key, so the input must still be read as a bare key. The
    // three 0x01 bytes are then surplus and must not show up in the result.
    forty_three.insert(forty_three.end(), 3, 0x01);
    auto with_tail = prefixed(4, 0x77);
    // 50 bytes in all. The last wrapped byte is input byte 43, still 0x77; a key taken from the
    // end of the input would end in 0xFF.
    with_tail.insert(with_tail.end(), 6, 0xFF);
    // Length alone picks the layout: from 44 bytes on, a four-byte class and then the key; from 40
    // to 43, a bare key that counts as class 3; at 39, nothing.
    const Case cases[] = {
        { "FortyFourBytesClassFourLittleEndian", prefixed(4, 0x77), 4, 0x77 },
        { "ClassAboveOneByte", prefixed(0x0102, 0x55), 0x0102, 0x55 },
        { "BytesFromFortyFourIgnored", with_tail, 4, 0x77 },
        { "FortyBytesAreClassThree", forty, 3, 0x99 },
        { "FortyThreeBytesAreClassThree", forty_three, 3, 0x99 },
        { "ThirtyNineBytesRejected", Bytes(39, 1), std::nullopt, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = backup::crypto::split_manifest_key(c.key);
        ASSERT_EQ(got.has_value(), c.protection_class.has_value());
        if (!got) continue;
        EXPECT_EQ(got->protection_class, *c.protection_class);
        EXPECT_EQ(got->wrapped_key[0], c.first_wrapped_byte);
        // First byte 0x99 marks the bare-key cases, whose other bytes are 0x40. In the prefixed
        // cases one fill value runs through the whole key, so both ends must be equal.
        EXPECT_EQ(got->wrapped_key[39], c.first_wrapped_byte == 0x99 ? 0x40 : c.first_wrapped_byte);
    }
}

TEST(WrappedKeys, FileKeyFromMetadata)
{
    // The two keys differ in class and in fill, so a result shows which of them was found.
    auto key = prefixed(3, 0xAB);
    auto other = prefixed(7, 0xCD);
    auto array_root = [] { return plist_bytes(plist_new_array(), PlistFormat::Binary); };
    struct Case {
        const char* name;
        Bytes metadata;
        std::optional<std::uint32_t> protection_class;
        unsigned char fill;
    };
    // A file's key needs the class prefix: the 40 bytes of KeyedArchiveShortKey are refused,
    // although split_manifest_key takes that length as class 3. Among objects, a 43-byte key is
    // passed over and the search goes on to the whole one behind it. The garbage text is given
    // with its length because it begins with a zero byte, which would otherwise end it at once.
    const Case cases[] = {
        { "KeyedArchiveReference", keyed_archive(key), 3, 0xAB },
        { "KeyedArchiveShortKey", keyed_archive(Bytes(key.begin(), key.begin() + 40)), std::nullopt, 0 },
        { "KeyedArchiveWithoutKey", keyed_archive(std::nullopt), std::nullopt, 0 },
        { "ReferenceOutOfRange", keyed_archive(key, 40), std::nullopt, 0 },
        { "ReferenceToANonDataObject", keyed_archive(key, 2), std::nullopt, 0 },
        { "InlineInRootBinary", dictionary_with_inline_key(key, PlistFormat::Binary), 3, 0xAB },
        { "InlineInRootXml", dictionary_with_inline_key(other, PlistFormat::Xml), 7, 0xCD },
        { "FirstWholeKeyAmongObjects", objects_with_inline_keys(Bytes(43, 1), other), 7, 0xCD },
        { "RootIsNoDictionary", array_root(), std::nullopt, 0 },
        { "NotAPropertyList", bytes_of(std::string_view("\x00garbage that is no property list", 34)),
            std::nullopt, 0 },
        { "Empty", {}, std::nullopt, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = backup::crypto::find_wrapped_file_key(c.metadata);
        ASSERT_EQ(got.has_value(), c.protection_class.has_value());
        if (!got) continue;
        EXPECT_EQ(got->protection_class, *c.protection_class);
        // Compares all 40 bytes, so a key cut at the wrong offset would show bytes of the class
        // prefix.
        EXPECT_EQ(Bytes(got->wrapped_key.begin(), got->wrapped_key.end()), Bytes(40, c.fill));
    }
}

namespace {

// An SQLite file of `pages` pages of 512 bytes whose header records
// `recorded_pages`, its last byte `last`.
Bytes database_bytes(
    std::uint32_t pages, std::uint32_t recorded_pages, unsigned char last, std::mt19937_64& rng)
{
    // The length 16 keeps the zero byte that ends SQLite's magic string. Random bytes fill the
    // rest, so the total is exactly pages * 512.
    auto bytes
        = concat({ bytes_of(std::string("SQLite format 3\0", 16)), random_bytes(rng, pages * 512 - 16) });
    bytes[16] = 0x02; // page size 512, big-endian
    bytes[17] = 0x00;
    // The page count is big-endian at offset 28: three recorded pages are written as 00 00 00 03.
    for (int i = 0; i < 4; ++i)
        bytes[28 + i] = static_cast<unsigned char>(recorded_pages >> (8 * (3 - i)));
    // Set after the random fill, since this byte decides whether the end can pass for padding:
    // 0x01 can, 0x00 cannot.
    bytes.back() = last;
    return bytes;
}

} // namespace

TEST(DecryptFileInto, WritesWholeFilesOnly)
{
    qt::TempHome home;
    std::mt19937_64 rng(5);
    auto key = random_bytes(rng, 32);
    // decrypt_file_into takes no initialization vector, so the stored data must be made with the
    // one it uses itself, sixteen zero bytes.
    Bytes iv(16, 0);
    // Larger than one read piece, and not a multiple of it.
    auto big = random_bytes(rng, (3 << 20) + 12345);
    // Two pages make 1024 bytes. Encrypted without padding they stay 1024; with padding they
    // become 1040, as a whole block is added to data that already fills its blocks.
    auto database = database_bytes(2, 2, 0x00, rng);
    // Its last byte reads as a valid one-byte padding, yet it is page data.
    auto ends_like_padding = database_bytes(2, 2, 0x01, rng);
    // The header promises 3 * 512 = 1536 bytes while only 1024 are there, so the header must
    // expose the missing page.
    auto larger_than_stored = database_bytes(2, 3, 0x00, rng);
    // Encrypted without padding, so the plaintext ends in 0x00. Valid padding ends in a value from
    // 1 to 16, which makes the check fail.
    auto bad_padding = reference_cbc_encrypt(key, iv, Bytes(32, 0), false);
    using Stage = backup::crypto::DecryptFileError::Stage;
    using Expected = backup::crypto::ExpectedPlaintext;
    struct Case {
        const char* name;
        Bytes stored;
        Expected expected;
        // No plaintext means the case must fail. The stage is compared only then, so Stage::Read
        // in the succeeding cases has no effect.
        std::optional<Bytes> plaintext;
        Stage stage;
    };
    // For a database the header settles the length: taking the final 0x01 of ends_like_padding for
    // padding would cut the file to 1023 bytes. A wrong start is reported as Stage::Prefix, apart
    // from Stage::Decrypt, which covers bad padding, a length that is no multiple of 16 (31 here)
    // and an empty input. An empty plaintext is still one stored block, made of padding alone.
    const Case cases[] = {
        { "Large", reference_cbc_encrypt(key, iv, big), Expected::AnyFile, big, Stage::Read },
        { "Empty plaintext", reference_cbc_encrypt(key, iv, {}), Expected::AnyFile, Bytes {}, Stage::Read },
        { "DatabasePadded", reference_cbc_encrypt(key, iv, database), Expected::SqliteDatabase, database,
            Stage::Read },
        { "DatabaseUnpadded", reference_cbc_encrypt(key, iv, database, false), Expected::SqliteDatabase,
            database, Stage::Read },
        { "DatabaseUnpaddedEndingLikePadding", reference_cbc_encrypt(key, iv, ends_like_padding, false),
            Expected::SqliteDatabase, ends_like_padding, Stage::Read },
        { "DatabaseShorterThanItsHeader", reference_cbc_encrypt(key, iv, larger_than_stored, false),
            Expected::SqliteDatabase, std::nullopt, Stage::Decrypt },
        // A file keeps the padding rule, whatever it holds.
        { "FileLikeAnUnpaddedDatabase", reference_cbc_encrypt(key, iv, database, false), Expected::AnyFile,
            std::nullopt, Stage::Decrypt },
        { "NotADatabase", reference_cbc_encrypt(key, iv, big), Expected::SqliteDatabase, std::nullopt,
            Stage::Prefix },
        { "ShorterThanTheHeader", reference_cbc_encrypt(key, iv, Bytes(3, 'S')), Expected::SqliteDatabase,
            std::nullopt, Stage::Prefix },
        { "BadPadding", bad_padding, Expected::AnyFile, std::nullopt, Stage::Decrypt },
        { "BadLength", Bytes(bad_padding.begin(), bad_padding.end() - 1), Expected::AnyFile, std::nullopt,
            Stage::Decrypt },
        { "NoCiphertext", {}, Expected::AnyFile, std::nullopt, Stage::Decrypt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own folder, with the ciphertext outside "out", so the entry count
        // below sees only what this decryption left behind.
        auto folder = home.root() / c.name;
        write_bytes(folder / "stored", c.stored);
        fs::create_directories(folder / "out");
        auto destination = folder / "out" / "file";
        auto result = backup::crypto::decrypt_file_into(folder / "stored", destination, key, c.expected);
        if (c.plaintext) {
            ASSERT_TRUE(result) << result.error().text();
            EXPECT_EQ(qt::read_file(destination), std::string(c.plaintext->begin(), c.plaintext->end()));
            // The decrypted copy must be readable and writable by its owner alone (0600). A looser
            // mode would expose the backup's contents to other accounts.
            EXPECT_EQ(fs::status(destination).permissions() & fs::perms::all,
                fs::perms::owner_read | fs::perms::owner_write);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().stage, c.stage);
            EXPECT_FALSE(fs::exists(destination));
        }
        // Never a temporary left beside the destination.
        std::size_t entries = std::distance(fs::directory_iterator(folder / "out"), fs::directory_iterator());
        EXPECT_EQ(entries, c.plaintext ? 1u : 0u);
    }
    // Leaves out the last argument, so its default is used. A stored file that is missing fails in
    // Stage::Read with the system's own message.
    auto missing = backup::crypto::decrypt_file_into(home.root() / "none", home.root() / "x", key);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().stage, Stage::Read);
    EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");
}

// The streamed decryption that exports pour into their destination: the
// whole plaintext in order on success; on a bad ciphertext a failure, the
// sink having seen at most a prefix and never the unchecked last block; a
// sink that refuses stops it with its own error.
TEST(DecryptStream, HandsOnThePlaintextInOrderAndOnlyCheckedEnds)
{
    qt::TempHome home;
    std::mt19937_64 rng(7);
    auto key = random_bytes(rng, 32);
    Bytes iv(16, 0);
    auto big = random_bytes(rng, (3 << 20) + 777);
    // Random data can end in valid padding by chance, for example with a last byte of 0x01. The
    // fixed seed gives the same bytes on each run; a new seed or another order of draws changes
    // them, and the case must still end badly.
    auto bad_padding = reference_cbc_encrypt(key, iv, random_bytes(rng, (2 << 20) + 32), false);
    using Stage = backup::crypto::DecryptFileError::Stage;
    struct Case {
        const char* name;
        Bytes stored;
        std::optional<Bytes> plaintext;
        Stage stage;
        bool sink_refuses = false;
    };
    const Case cases[] = {
        { "Large", reference_cbc_encrypt(key, iv, big), big, Stage::Read },
        { "Empty plaintext", reference_cbc_encrypt(key, iv, {}), Bytes {}, Stage::Read },
        { "BadPadding", bad_padding, std::nullopt, Stage::Decrypt },
        { "BadLength", Bytes(bad_padding.begin(), bad_padding.end() - 1), std::nullopt, Stage::Decrypt },
        { "NoCiphertext", {}, std::nullopt, Stage::Decrypt },
        { "SinkRefuses", reference_cbc_encrypt(key, iv, big), std::nullopt, Stage::Write, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto stored = home.root() / c.name;
        write_bytes(stored, c.stored);
        // decrypt_stream gets only the raw descriptor, so fd has to stay in scope until the call
        // has returned.
        auto fd = QZ_MUST(platform::open_regular(stored));
        Bytes seen;
        auto result = backup::crypto::decrypt_stream(
            fd.get(), key, [&](std::span<const std::byte> piece) -> platform::SysResult<void> {
                // Refuses before anything is added to `seen`, so the error has to come from the
                // sink and not from the cipher.
                if (c.sink_refuses) return platform::sys_failure("write", "out", ENOSPC);
                auto bytes = reinterpret_cast<const unsigned char*>(piece.data());
                // Pieces are appended as they arrive, so equality with the plaintext also proves
                // their order.
                seen.insert(seen.end(), bytes, bytes + piece.size());
                return {};
            });
        if (c.plaintext) {
            ASSERT_TRUE(result) << result.error().text();
            // On success the result is the number of plaintext bytes: 0 for the empty plaintext,
            // (3 << 20) + 777 for the large one.
            EXPECT_EQ(*result, c.plaintext->size());
            EXPECT_TRUE(seen == *c.plaintext);
            continue;
        }
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().stage, c.stage);
        if (c.sink_refuses) {
            // The sink's errno must come through unchanged, so a caller can tell a full disk from
            // a damaged file.
            EXPECT_TRUE(result.error().error.is_sys(ENOSPC));
        }
        // Never the last block, whose padding failed the check.
        EXPECT_LE(seen.size() + 16, std::max<std::size_t>(c.stored.size(), 16));
    }
}

TEST(DecryptFileInto, ReplacesAnEarlierCopy)
{
    qt::TempHome home;
    std::mt19937_64 rng(6);
    auto key = random_bytes(rng, 32);
    auto plain = random_bytes(rng, 1000);
    write_bytes(home.root() / "stored", reference_cbc_encrypt(key, Bytes(16, 0), plain));
    // The destination already exists here. Afterwards it must hold exactly the 1000 new bytes;
    // appending to the 29 old ones would give 1029.
    write_bytes(home.root() / "copy", bytes_of("stale and longer than nothing"));
    ASSERT_TRUE(backup::crypto::decrypt_file_into(home.root() / "stored", home.root() / "copy", key));
    EXPECT_EQ(qt::read_file(home.root() / "copy"), std::string(plain.begin(), plain.end()));
}
