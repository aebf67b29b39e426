// Keybag parsing and the derivation of class keys, on keybags built here item
// by item.
#include "backup/crypto/key_derivation.h"
#include "backup/crypto/keybag.h"
#include "crypto_fixtures.h"

#include <gtest/gtest.h>

using namespace quarnel;
using namespace backup_crypto_test;

namespace {

// The part of a class entry that the tests compare: the key's size stands in for its bytes. The
// defaulted comparison lets whole vectors be checked at once, order included.
struct EntryView {
    std::uint32_t protection_class, wrap_flags;
    std::size_t key_size;
    bool operator==(const EntryView&) const = default;
};

std::vector<EntryView> entries_of(const backup::crypto::Keybag& keybag)
{
    std::vector<EntryView> out;
    for (const auto& e : keybag.class_entries)
        out.push_back({ e.protection_class, e.wrap_flags, e.wrapped_key.size() });
    return out;
}

} // namespace

TEST(Keybag, ParsesAKeybagAsDevicesWriteIt)
{
    Bytes salt(20, 0x11), dpsl(20, 0x22), uuid1(16, 1), uuid2(16, 2), uuid3(16, 3), key(40, 0x33);
    // The same tags occur in the header and in the class entries, so position gives them meaning:
    // WRAP 0 precedes any CLAS and belongs to the header, while each WRAP 3 belongs to the class
    // before it. HMCK, DPWT, KTYP and PBKY must pass without disturbing the entries around them.
    auto bag = concat({ tlv("VERS", 4), tlv("TYPE", 1), tlv("UUID", uuid1), tlv("HMCK", Bytes(40, 9)),
        tlv("WRAP", 0), tlv("SALT", salt), tlv("ITER", 10000), tlv("DPWT", 1), tlv("DPIC", 10000000),
        tlv("DPSL", dpsl), tlv("UUID", uuid2), tlv("CLAS", 1), tlv("WRAP", 3), tlv("KTYP", 0),
        tlv("WPKY", key), tlv("UUID", uuid3), tlv("CLAS", 2), tlv("WRAP", 3), tlv("KTYP", 1),
        tlv("WPKY", key), tlv("PBKY", Bytes(32, 7)) });
    auto got = backup::crypto::parse_keybag(bag);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->version, 4u);
    EXPECT_EQ(got->keybag_type, 1u);
    EXPECT_EQ(got->uuid, uuid3); // each UUID replaces the one before
    EXPECT_EQ(got->salt, salt);
    EXPECT_EQ(got->iterations, 10000u);
    EXPECT_EQ(got->dp_salt, dpsl);
    EXPECT_EQ(got->dp_iterations, 10000000u);
    EXPECT_EQ(entries_of(*got), (std::vector<EntryView> { { 1, 3, 40 }, { 2, 3, 40 } }));
}

TEST(Keybag, ClassEntryRules)
{
    Bytes key(40, 0x44);
    struct Case {
        const char* name;
        Bytes bag;
        std::vector<EntryView> entries;
    };
    // A WPKY or WKEY completes the entry that CLAS opened, so a key with no open class is dropped.
    // Wrap flags are 1 unless given: a header WRAP 0 still applies to the first entry, after which
    // the value is 1 again. An integer shorter than four bytes is ignored, so class 6 survives the
    // two-byte CLAS. Key length is not judged here; derive_class_keys sees to that.
    const Case cases[] = {
        { "WkeyIsReadToo", concat({ tlv("CLAS", 5), tlv("WRAP", 2), tlv("WKEY", key) }), { { 5, 2, 40 } } },
        { "KeyBeforeAnyClassIsIgnored", concat({ tlv("WPKY", key), tlv("CLAS", 5), tlv("WPKY", key) }),
            { { 5, 1, 40 } } },
        { "SecondKeyWithoutNewClassIsIgnored", concat({ tlv("CLAS", 5), tlv("WPKY", key), tlv("WPKY", key) }),
            { { 5, 1, 40 } } },
        { "HeaderWrapCountsForTheFirstEntryOnly",
            concat({ tlv("WRAP", 0), tlv("CLAS", 1), tlv("WPKY", key), tlv("CLAS", 2), tlv("WPKY", key) }),
            { { 1, 0, 40 }, { 2, 1, 40 } } },
        { "ShortIntegerHasNoEffect",
            concat({ tlv("CLAS", 6), tlv("CLAS", Bytes { 0, 7 }), tlv("WPKY", key) }), { { 6, 1, 40 } } },
        { "OtherKeyLengthsAreKept", concat({ tlv("CLAS", 3), tlv("WPKY", Bytes(32, 1)) }), { { 3, 1, 32 } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = backup::crypto::parse_keybag(c.bag);
        ASSERT_TRUE(got) << got.error().text();
        EXPECT_EQ(entries_of(*got), c.entries);
    }
}

TEST(Keybag, Bounds)
{
    // Twelve bytes: four of tag, four of length, four of value.
    auto item = tlv("VERS", 3);
    const std::string overrun = "Bozuk KeyBag: TLV uzunluğu sınırları aşıyor";
    struct Case {
        const char* name;
        Bytes bag;
        // An empty text means that parsing must succeed; only then is the version compared.
        const char* error;
        std::uint32_t version;
    };
    // Up to seven bytes cannot hold a tag and a length, so such a tail is ignored and the VERS
    // item before it still counts.
    auto with_tail = [&](std::size_t n) {
        auto b = item;
        b.insert(b.end(), n, 0xEE);
        return b;
    };
    auto overrun_by_one = item;
    // Byte 7 is the lowest byte of the big-endian length. The value would end at 8 + 5 = 13 in a
    // bag of 12 bytes.
    overrun_by_one[7] = 5; // a 5-byte value with 4 bytes left
    // HugeLength guards the bounds arithmetic: its value starts at offset 20, and 20 + 0xFFFFFFFF
    // wraps to 19 in 32 bits, which would look like an end inside the bag. An overrun fails the
    // whole parse, even after a good item.
    const Case cases[] = {
        { "Empty", {}, "", 0 },
        { "SevenBytes", Bytes(7, 0x41), "", 0 },
        { "OneTrailingByte", with_tail(1), "", 3 },
        { "SevenTrailingBytes", with_tail(7), "", 3 },
        { "ValueOneBytePastTheEnd", overrun_by_one, overrun.c_str(), 0 },
        { "HugeLength", concat({ item, Bytes { 'S', 'A', 'L', 'T', 0xFF, 0xFF, 0xFF, 0xFF } }),
            overrun.c_str(), 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = backup::crypto::parse_keybag(c.bag);
        if (*c.error) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().text(), c.error);
        } else {
            ASSERT_TRUE(got) << got.error().text();
            EXPECT_EQ(got->version, c.version);
            EXPECT_TRUE(got->class_entries.empty());
        }
    }
}

TEST(DeriveClassKeys, StagesAndUnwrapRules)
{
    std::mt19937_64 rng(99);
    Bytes password = bytes_of("pw"), salt = random_bytes(rng, 20), dpsl = random_bytes(rng, 20);
    // The first argument selects SHA-256 over SHA-1. The salts and the counts 3 and 5 differ, so
    // parameters swapped between the stages would give another key.
    auto sha1_key = reference_pbkdf2(false, password, salt, 3, 32);
    auto sha256_key = reference_pbkdf2(true, password, dpsl, 5, 32);
    // With both pairs present the stages are chained: the 32 bytes from the SHA-256 stage are the
    // password of the SHA-1 stage. In the other order the key would not open the entries.
    auto both_key = reference_pbkdf2(false, sha256_key, salt, 3, 32);
    auto empty_password_key = reference_pbkdf2(false, reference_pbkdf2(true, {}, dpsl, 5, 32), salt, 3, 32);
    Bytes k1 = random_bytes(rng, 32), k2 = random_bytes(rng, 32), k3 = random_bytes(rng, 32);
    auto entry = [](std::uint32_t c, const Bytes& wrapped) {
        return concat({ tlv("CLAS", c), tlv("WPKY", wrapped) });
    };
    auto sha1_params = concat({ tlv("SALT", salt), tlv("ITER", 3) });
    auto sha256_params = concat({ tlv("DPSL", dpsl), tlv("DPIC", 5) });
    auto both_params = concat({ sha1_params, sha256_params });
    // The same error answers a wrong password, a bag without entries and a bag without a key of 40
    // bytes: in each of them nothing was unwrapped.
    const std::string wrong = "KQZ::WRONG_BACKUP_PASSWORD::RFC 3394 integrity check failed";
    const std::string no_params
        = "KeyBag içinde parola türetme parametreleri (DPSL/DPIC veya SALT/ITER) bulunamadı";

    struct Case {
        const char* name;
        Bytes bag;
        Bytes password;
        std::map<std::uint32_t, Bytes> keys;
        std::string error;
    };
    // One entry that unwraps is enough to accept the password, and entries that fail are skipped.
    // For a repeated class the last success wins: k2 replaces k1, but an entry wrapped under
    // sha1_key cannot be opened with both_key and leaves k1 in place. HalfAPair has SALT without
    // ITER and DPIC without DPSL, so neither stage can run and the error names the parameters, not
    // the password.
    const Case cases[] = {
        { "Sha1StageAlone", concat({ sha1_params, entry(1, reference_key_wrap(sha1_key, k1)) }), password,
            { { 1, k1 } }, "" },
        { "Sha256StageAlone", concat({ sha256_params, entry(1, reference_key_wrap(sha256_key, k1)) }),
            password, { { 1, k1 } }, "" },
        { "BothStages",
            concat({ both_params, entry(1, reference_key_wrap(both_key, k1)),
                entry(4, reference_key_wrap(both_key, k2)) }),
            password, { { 1, k1 }, { 4, k2 } }, "" },
        { "EmptyPassword", concat({ both_params, entry(3, reference_key_wrap(empty_password_key, k3)) }), {},
            { { 3, k3 } }, "" },
        { "LaterEntryOfAClassWins",
            concat({ both_params, entry(2, reference_key_wrap(both_key, k1)),
                entry(2, reference_key_wrap(both_key, k2)) }),
            password, { { 2, k2 } }, "" },
        { "LaterEntryThatFailsKeepsTheEarlier",
            concat({ both_params, entry(2, reference_key_wrap(both_key, k1)),
                entry(2, reference_key_wrap(sha1_key, k2)) }),
            password, { { 2, k1 } }, "" },
        { "UndecryptableEntriesAreSkipped",
            concat({ both_params, entry(1, reference_key_wrap(sha1_key, k1)),
                entry(3, reference_key_wrap(both_key, k3)) }),
            password, { { 3, k3 } }, "" },
        { "WrongPassword", concat({ both_params, entry(1, reference_key_wrap(both_key, k1)) }),
            bytes_of("bad"), {}, wrong },
        { "NoEntries", both_params, password, {}, wrong },
        { "NoKeyOfFortyBytes", concat({ both_params, entry(1, Bytes(32, 1)), entry(2, Bytes(48, 1)) }),
            password, {}, wrong },
        { "NoParameters", entry(1, reference_key_wrap(both_key, k1)), password, {}, no_params },
        { "HalfAPair",
            concat({ tlv("SALT", salt), tlv("DPIC", 5), entry(1, reference_key_wrap(both_key, k1)) }),
            password, {}, no_params },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto keybag = backup::crypto::parse_keybag(c.bag);
        // Each bag here is well formed, the failing cases included, so a parse error would point
        // to the test data and not to the derivation.
        ASSERT_TRUE(keybag);
        auto got = backup::crypto::derive_class_keys(*keybag, c.password);
        if (!c.error.empty()) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().text(), c.error);
            continue;
        }
        ASSERT_TRUE(got) << got.error().text();
        std::map<std::uint32_t, Bytes> keys;
        // Copies the key bytes out of their holder into plain vectors, so whole maps can be
        // compared and an extra class would show as well.
        for (const auto& [cls, key] : *got)
            keys[cls] = Bytes(key.span().begin(), key.span().end());
        EXPECT_EQ(keys, c.keys);
    }
}
