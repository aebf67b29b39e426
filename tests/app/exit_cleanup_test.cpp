// The exit clean-up and the consent store it empties.
#include "app/exit_cleanup.h"

#include "app/app_services.h"
#include "backup/crypto/unlocked_sessions.h"
#include "device/services/consent/capture_consent.h"
#include "runtime/scratch_area.h"
#include "temp_home.h"

#include <cerrno>
#include <future>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>
#include <unistd.h>

using namespace quarnel;
using namespace quarnel::app;
using namespace quarnel::runtime;
using quarnel::commands::AppServices;
namespace qt = quarnel::testing;
namespace fs = std::filesystem;

namespace {

// One application's services for the whole file, as the program has one.
AppServices& services()
{
    static auto* made = new std::shared_ptr<AppServices>(make_app_services());
    return **made;
}

device::services::consent::CaptureConsentStore& consent_store()
{
    return services().consent();
}

bool grants_present()
{
    return consent_store().with_grants(
        [](device::services::consent::ConsentGrants& g) { return g.has_value(); });
}

void grant(device::services::consent::ConsentKind kind)
{
    consent_store().with_grants([kind](device::services::consent::ConsentGrants& g) {
        if (!g) g.emplace();
        (*g)[kind] = { std::chrono::steady_clock::now() };
    });
}

// The clean-up closes the scratch area for good, as the process ends after
// it; the tests after it in this program still make folders.
void reopen_for_the_next_test()
{
#if QUARNEL_TEST_HOOKS
    reopen_scratch_area_for_testing();
#endif
}

} // namespace

TEST(CaptureConsent, ResetForgetsGrantsAlsoAfterAPanicInsideTheLock)
{
    grant(device::services::consent::ConsentKind::Pcap);
    EXPECT_THROW(consent_store().with_grants([](device::services::consent::ConsentGrants&) -> int {
        throw std::runtime_error("a body failed half way");
    }),
        std::runtime_error);
    EXPECT_TRUE(grants_present());
    consent_store().reset();
    EXPECT_FALSE(grants_present());
}

TEST(CaptureConsent, AResetByTheHolderItselfDoesNotWaitForItself)
{
    grant(device::services::consent::ConsentKind::Syslog);
    // Run where a deadlock cannot hang the suite: the thread is left behind
    // if it never finishes.
    auto done = std::make_shared<std::promise<bool>>();
    std::thread([done] {
        bool inside = consent_store().with_grants([](device::services::consent::ConsentGrants& g) {
            consent_store().reset();
            return g.has_value(); // still there while the holder works
        });
        done->set_value(inside);
    }).detach();
    auto future = done->get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(future.get());
    EXPECT_FALSE(grants_present()); // applied as the holder let go
}

TEST(ExitCleanup, RemovesThisProcessesDecryptedFoldersOnly)
{
    qt::TempHome home;
    auto root = scratch_root();
    ASSERT_TRUE(root) << root.error().text();
    const std::string pid = std::to_string(::getpid());
    fs::path outside = home.tmp() / "outside";
    fs::create_directories(outside);
    qt::write_file(outside / "kept.bin", "outside");

    struct Entry {
        std::string name;
        bool stays;
    };
    const Entry folders[] = {
        { "kqz_decrypted_pid_" + pid + "_a", false },
        { "kqz_decrypted_pid_+" + pid + "_b", false },
        { "kqz_decrypted_pid_1_a", true },
        { "kqz_decrypted_pid_abc", true },
        { "kqz_diagnostics_staging_" + pid, true },
    };
    for (const auto& f : folders) {
        fs::create_directories(*root / f.name / "sub");
        qt::write_file(*root / f.name / "sub/file.bin", "decrypted");
    }
    fs::create_directory_symlink(outside, *root / ("kqz_decrypted_pid_" + pid + "_link"));
    qt::write_file(*root / ("kqz_decrypted_pid_" + pid + "_file"), "a file");
    grant(device::services::consent::ConsentKind::Pcap);

    cleanup_after_panic(&services());
    for (const auto& f : folders) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(fs::exists(*root / f.name), f.stays);
    }
    EXPECT_TRUE(fs::is_symlink(*root / ("kqz_decrypted_pid_" + pid + "_link")));
    EXPECT_EQ(qt::read_file(outside / "kept.bin"), "outside");
    EXPECT_TRUE(fs::exists(*root / ("kqz_decrypted_pid_" + pid + "_file")));
    EXPECT_FALSE(grants_present());

    // The process is ending: no decrypted folder can be made any more.
    const fs::path late = *root / ("kqz_decrypted_pid_" + pid + "_late");
    auto refused = make_scratch_folder(late);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error_number, ESHUTDOWN);
    EXPECT_FALSE(fs::exists(late));

    cleanup_after_panic(&services()); // a second run finds nothing to do
    EXPECT_TRUE(fs::exists(*root / "kqz_decrypted_pid_1_a"));
    reopen_for_the_next_test();
}

TEST(ExitCleanup, DropsTheUnlockedBackupsOfTheApplication)
{
    qt::TempHome home;
    auto services = make_app_services();
    auto session_folder = home.root() / "session";
    fs::create_directories(session_folder);
    services->sessions().register_session(home.root() / "backup",
        std::make_shared<backup::crypto::UnlockedBackupSession>(
            session_folder, backup::crypto::ClassKeyTable {}));
    cleanup_after_panic(services.get());
    EXPECT_FALSE(services->sessions().contains(home.root() / "backup"));
    EXPECT_FALSE(fs::exists(session_folder));
    cleanup_after_panic(nullptr); // before the application exists: only the scratch folders
    reopen_for_the_next_test();
}
