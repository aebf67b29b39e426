// A GoogleTest suite that reads backups the generator makes once, before its
// first test, into a private home (TempHome) that lives until its last test.
//
//   class BackupNotes : public qt::GeneratedBackupsSuite<BackupNotes> {
//   public:
//       static nlohmann::json tree() { return ...; }
//   };
//
// The suite says what to generate with one of (public, for this base calls it)
//   static nlohmann::json tree();            a backup description or a tree of them;
//   static std::string description_file();   a JSON description, relative to the source tree;
// and may change the generated backups (faults the generator does not write)
// in `static void after_generation()`.
#pragma once

#include "backupgen.h"
#include "build_paths.h"
#include "temp_home.h"

#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quarnel::testing {

template<class Suite> class GeneratedBackupsSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_home = std::make_unique<TempHome>();
        auto generated = generate();
        ASSERT_TRUE(generated) << generated.error();
        s_backups = std::make_unique<GeneratedBackups>(std::move(*generated));
        if constexpr (requires { Suite::after_generation(); }) Suite::after_generation();
    }
    static void TearDownTestSuite()
    {
        s_backups.reset();
        s_home.reset();
    }

    // The backup generated into `folder`; throws, failing the calling test,
    // when there is none.
    static const GeneratedBackup& backup(std::string_view folder)
    {
        const auto* found = s_backups->find(folder);
        if (!found) throw std::runtime_error("no generated backup " + std::string(folder));
        return *found;
    }
    // The arguments of a command on that backup.
    static nlohmann::json on(std::string_view folder)
    {
        return { { "backupPath", backup(folder).path.string() } };
    }

    static inline std::unique_ptr<TempHome> s_home;
    static inline std::unique_ptr<GeneratedBackups> s_backups;

private:
    static std::expected<GeneratedBackups, std::string> generate()
    {
        const auto out = s_home->root() / "gen";
        if constexpr (requires { Suite::description_file(); })
            return generate_backups_from_file(source_dir() / Suite::description_file(), out);
        else
            return generate_backups(Suite::tree(), out);
    }
};

} // namespace quarnel::testing
