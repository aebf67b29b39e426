// Checks of the C++ harness around the backup generator
// (tests/support/backupgen.h): that it runs the generator, reports its
// failures and deadline, reads expected.json into the records tests use, and
// copies a tree the generator made before for the same request itself.

#include "backupgen.h"
#include "temporary_folder.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using quarnel::testing::FileExpectation;
using quarnel::testing::GeneratorOptions;

// A fresh folder for one test, gone with it.
struct TempDir : quarnel::testing::TemporaryFolder {
    TempDir()
        : TemporaryFolder("backupgen")
    {
    }
};

TEST(BackupGenHarness, Sha256MatchesKnownDigests)
{
    // The digests are published ones, so the helper the other tests compare files with is itself
    // checked against values it did not compute.
    struct Case {
        const char* name;
        std::string input;
        const char* digest;
    };
    // The lengths meet the edges of SHA-256's padding: nothing at all, three bytes in one block,
    // and 56 bytes, which with the 9 bytes of end mark and length make 65 and so need a second
    // 64-byte block. The million bytes run through many blocks.
    const Case cases[] = {
        // FIPS 180-4 examples.
        { "Empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" },
        { "Abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
        { "TwoBlocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1" },
        { "Million", std::string(1000000, 'a'),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(quarnel::testing::sha256_hex(c.input), c.digest);
    }
}

TEST(BackupGenHarness, GeneratesAndReadsExpectedFacts)
{
    TempDir tmp;
    // One encrypted backup with three kinds of content: a file whose bytes are given, a file that
    // is listed but has no stored copy, and an app database the generator fills itself.
    nlohmann::json desc = {
        { "encryption", { { "password", "pw" } } },
        { "files",
            { { { "domain", "HomeDomain" }, { "path", "Library/a.txt" }, { "content", "hello" } },
                { { "domain", "HomeDomain" }, { "path", "Library/gone" }, { "size", 3 },
                    { "store", false } } } },
        { "apps", { { { "app", "sms" } } } },
    };
    GeneratorOptions options;
    // Decrypted copies go here, under the backup's folder name and the file's id, so that the
    // plain digest below can be checked against real bytes and not just against expected.json.
    options.plaintext_dir = tmp.path() / "plain";
    auto got = quarnel::testing::generate_backups(desc, tmp.path() / "out", options);
    ASSERT_TRUE(got) << got.error();
    // An assertion and not an expectation, since the next line takes the first element.
    ASSERT_EQ(got->backups.size(), 1u);
    const auto& b = got->backups[0];
    EXPECT_TRUE(b.encrypted);
    EXPECT_EQ(b.password, "pw");
    EXPECT_EQ(b.path, tmp.path() / "out" / b.folder);
    EXPECT_TRUE(std::filesystem::is_regular_file(b.path / "Manifest.db"));

    const auto* a = b.find_file("HomeDomain", "Library/a.txt");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->expect, FileExpectation::Plaintext);
    EXPECT_EQ(a->size, 5u);
    EXPECT_EQ(a->sha256, quarnel::testing::sha256_hex("hello"));
    // The 5 bytes of "hello" and 11 of padding make 16, so for an encrypted file stored_size and
    // size differ.
    EXPECT_EQ(a->stored_size, 16u); // one padded AES block
    // Two digests for one file: stored_sha256 is of the encrypted bytes as they lie in the backup,
    // sha256 of the plain text.
    auto stored = quarnel::testing::file_sha256_hex(a->stored_path);
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(*stored, a->stored_sha256);
    auto plain = quarnel::testing::file_sha256_hex(tmp.path() / "plain" / b.folder / a->file_id);
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(*plain, a->sha256);

    // With "store" false the file still has its record, but marked Absent, so a test can ask for a
    // file the backup names and does not hold.
    const auto* gone = b.find_file("HomeDomain", "Library/gone");
    ASSERT_NE(gone, nullptr);
    EXPECT_EQ(gone->expect, FileExpectation::Absent);
    EXPECT_FALSE(gone->stored);

    const auto* sms = b.find_database("sms");
    ASSERT_NE(sms, nullptr);
    EXPECT_EQ(sms->relative_path, "Library/SMS/sms.db");
    EXPECT_EQ(sms->tables.at("message").rows, 4);
    EXPECT_EQ(sms->companion_ids.count("-wal"), 1u);
}

// What a folder holds: every path below it with its file's bytes or its
// link's target.
std::map<std::string, std::string> tree_of(const std::filesystem::path& root)
{
    // Keys are paths relative to the root, so trees in different places compare equal. A digest
    // stands for a file's bytes, and a plain folder leaves no entry. The link check comes first
    // because is_regular_file follows links, which would turn a link to a file into that file.
    // expected.json is left out since it holds absolute paths that differ between two roots.
    std::map<std::string, std::string> found;
    for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
        auto name = std::filesystem::relative(item.path(), root).string();
        if (item.is_symlink())
            found[name] = "-> " + std::filesystem::read_symlink(item.path()).string();
        else if (item.is_regular_file() && name != "expected.json")
            found[name] = *quarnel::testing::file_sha256_hex(item.path());
    }
    return found;
}

TEST(BackupGenHarness, ServesARepeatedRequestFromTheCacheAsTheGeneratorDoes)
{
    TempDir tmp;
    nlohmann::json file = { { "domain", "HomeDomain" }, { "path", "Library/a.txt" }, { "content", "hello" } };
    nlohmann::json desc = {
        { "backups", { { { "files", { file } } } } },
        { "extras", { { { "path", "beside/link" }, { "symlink", "../elsewhere" } } } },
    };
    GeneratorOptions options;
    // The first request runs the generator and leaves its tree in this cache, where the second,
    // equal request finds it.
    options.cache_dir = tmp.path() / "cache";
    auto first = quarnel::testing::generate_backups(desc, tmp.path() / "first", options);
    ASSERT_TRUE(first) << first.error();
    // The second request needs no generator: the harness copies the tree.
    options.python = tmp.path() / "no-python";
    auto second = quarnel::testing::generate_backups(desc, tmp.path() / "second", options);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(tree_of(tmp.path() / "second"), tree_of(tmp.path() / "first"));
    EXPECT_EQ(second->root, tmp.path() / "second");
    ASSERT_EQ(second->backups.size(), 1u);
    EXPECT_EQ(second->backups[0].path, tmp.path() / "second" / first->backups[0].folder);
    // The expected facts name absolute paths, so the copy's must equal the first's with each
    // mention of the first root replaced by the second. The loop ends because the text put in does
    // not contain the text searched for.
    auto moved = first->expected.dump();
    for (std::size_t at; (at = moved.find((tmp.path() / "first").string())) != std::string::npos;)
        moved.replace(at, (tmp.path() / "first").string().size(), (tmp.path() / "second").string());
    EXPECT_EQ(second->expected.dump(), moved);
    // The expected.json written into the copy has to agree with what the call returned, or a test
    // reading the file later would look into the first tree.
    EXPECT_EQ(
        quarnel::testing::read_expected(tmp.path() / "second" / "expected.json")->expected, second->expected);
    // A filled folder goes to the generator, which refuses it.
    options.python = "/usr/bin/python3";
    // The interpreter is a real one again, so the failure comes from the generator's own refusal
    // and not from the missing program.
    auto filled = quarnel::testing::generate_backups(desc, tmp.path() / "second", options);
    ASSERT_FALSE(filled);
    EXPECT_NE(filled.error().find("not empty"), std::string::npos) << filled.error();
}

TEST(BackupGenHarness, ReportsGeneratorFailures)
{
    TempDir tmp;
    // A file with a domain and no path. The error has to carry both the exit status and the
    // generator's own words, so that a failing test shows why.
    auto bad = quarnel::testing::generate_backups(
        nlohmann::json { { "files", { { { "domain", "HomeDomain" } } } } }, tmp.path() / "out");
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().find("exit status 2"), std::string::npos) << bad.error();
    EXPECT_NE(bad.error().find("needs a domain and a path"), std::string::npos) << bad.error();

    auto preset = quarnel::testing::generate_preset("no-such-preset", tmp.path() / "p");
    ASSERT_FALSE(preset);
    EXPECT_NE(preset.error().find("unknown preset"), std::string::npos) << preset.error();

    GeneratorOptions missing;
    // A script that does not exist is reported as not found, a different failure from a generator
    // that ran and refused.
    missing.script = tmp.path() / "nothing.py";
    auto absent = quarnel::testing::generate_backups(nlohmann::json::object(), tmp.path() / "m", missing);
    ASSERT_FALSE(absent);
    EXPECT_NE(absent.error().find("not found"), std::string::npos) << absent.error();
}

TEST(BackupGenHarness, KillsAGeneratorPastItsDeadline)
{
    TempDir tmp;
    auto hang = tmp.path() / "hang.py";
    // The script reads its whole input before it spins, so the request is taken in full and the
    // deadline alone can end the run. The temporary stream closes at the end of this statement, so
    // the file is complete before it is run.
    std::ofstream(hang) << "import sys\nsys.stdin.read()\nwhile True:\n    pass\n";
    GeneratorOptions options;
    options.script = hang;
    options.deadline = std::chrono::milliseconds(500);
    auto got = quarnel::testing::generate_backups(nlohmann::json::object(), tmp.path() / "o", options);
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().find("did not finish within 500 ms"), std::string::npos) << got.error();
}

} // namespace
