// The embedded page in the application's own window (DesktopShell over the
// real asset table, under Xvfb and a private D-Bus session and home): both
// colour themes, the language switch, and that both survive a reload through
// the page's two stored preferences. Pictures of both themes go to
// QUARNEL_UI_ARTIFACTS_DIR as window-dark.png and window-light.png. Then the
// application shell over generated backups, with device events sent to the
// window and a backup password saved in the session's Secret Service.
#include "shell/desktop/desktop_shell.h"

#include "app/app_context.h"
#include "backupgen.h"
#include "build_paths.h"
#include "command_call.h"
#include "commands/dispatcher.h"
#include "core/base64.h"
#include "page_wait.h"
#include "shell/desktop/main_thread.h"
#include "temp_home.h"

#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <iostream>
#include <iterator>
#include <memory>
#include <tuple>
#include <vector>
#include <webkit2/webkit2.h>

using namespace quarnel;
using namespace quarnel::app;
using namespace quarnel::commands;
using namespace quarnel::shell::desktop;
namespace qt = quarnel::testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto deadline = 20s;

struct ThemeColours {
    const char* canvas;
    const char* card;
    const char* accent;
    const char* text;
};
// The style sheet's tokens, as the browser test of the same page expects them.
constexpr ThemeColours dark_colours { "rgb(22, 22, 23)", "rgb(36, 36, 38)", "rgb(10, 132, 255)",
    "rgb(245, 245, 247)" };
constexpr ThemeColours light_colours { "rgb(245, 245, 247)", "rgb(255, 255, 255)", "rgb(0, 113, 227)",
    "rgb(29, 29, 31)" };

const ThemeColours& colours_of(const std::string& theme)
{
    return theme == "dark" ? dark_colours : light_colours;
}
std::string other_theme(const std::string& theme)
{
    return theme == "dark" ? "light" : "dark";
}
std::string other_language(const std::string& language)
{
    return language == "en" ? "tr" : "en";
}

// The page's texts in each language that the checks look for.
struct LanguageTexts {
    const char* switch_to; // the language button's name that leads to this language
    const char* caption; // the sidebar's visible caption
    const char* to_light; // the theme button's name in the dark theme
    const char* to_dark; // ... and in the light theme
};
const LanguageTexts& texts_of(const std::string& language)
{
    static const LanguageTexts en { "Switch to English", "Professional Management & Analysis",
        "Switch to Light Mode", "Switch to Dark Mode" };
    static const LanguageTexts tr { "Türkçe'ye Geç", "Profesyonel Yönetim ve Analiz", "Açık Temaya Geç",
        "Koyu Temaya Geç" };
    return language == "en" ? en : tr;
}
std::string theme_button_name(const std::string& language, const std::string& theme)
{
    return theme == "dark" ? texts_of(language).to_light : texts_of(language).to_dark;
}

constexpr const char* token_colour = R"(const probe = document.createElement("div");
probe.style.color = `var(${name})`;
document.body.append(probe);
const colour = getComputedStyle(probe).color;
probe.remove();
return colour;)";

// Clicks the button with this accessible name; false when there is none.
constexpr const char* click_button = R"(const button = [...document.querySelectorAll("button")]
    .find((b) => (b.getAttribute("aria-label") ?? b.textContent.trim()) === name);
if (!button) return false;
button.click();
return true;)";

constexpr const char* stored_preferences = R"(const stored = {};
for (const key of Object.keys(localStorage).sort()) stored[key] = localStorage.getItem(key);
return stored;)";

class RealWindow : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (window) window->close();
        window.reset();
        shell.reset();
    }

    // The window as start-up builds it, with the page ready to use.
    void open()
    {
        shell = std::make_unique<DesktopShell>(std::vector<std::string> { "quarnel" });
        context = std::make_unique<app::AppContext>(app::build_app_context(shell->asset_table()));
        auto built = shell->build(*context, &dispatch_command);
        ASSERT_TRUE(built) << built.error().text() << " (run under xvfb-run)";
        window = std::dynamic_pointer_cast<ShellWindow>(*built);
        ASSERT_TRUE(window);
        ASSERT_TRUE(run_main_loop_until([&] { return window->page_loaded(); }, deadline))
            << "the page did not load";
        ASSERT_TRUE(wait_until_ready());
    }

    // The sidebar shows the content source once the first device and
    // backup lists have been asked for.
    bool wait_until_ready()
    {
        return wait_for_script("document.querySelector('.sidebar-source .sidebar-source-notice') && "
                               "document.querySelector('.app-container[data-device-events=listening]')");
    }

    std::string run(const std::string& body, const Json& arguments = Json::object())
    {
        std::optional<Result<std::string>> outcome;
        window->call_page_function(
            body, arguments, [&](Result<std::string> value) { outcome = std::move(value); });
        if (!run_main_loop_until([&] { return outcome.has_value(); }, deadline)) return "<no answer in time>";
        if (!*outcome) return "<failed: " + outcome->error().text() + ">";
        return **outcome;
    }

    // The page's answer as a plain string (its JSON text unquoted).
    std::string text(const std::string& body, const Json& arguments = Json::object())
    {
        std::string reply = run(body, arguments);
        auto parsed = Json::parse(reply, nullptr, false);
        return !parsed.is_discarded() && parsed.is_string() ? parsed.get<std::string>() : reply;
    }

    bool wait_for_script(const std::string& condition, const Json& arguments = Json::object())
    {
        return qt::wait_for_page_condition(*window, condition, arguments, deadline);
    }

    std::string html_attribute(const char* name)
    {
        return text("return document.documentElement.getAttribute(name);", { { "name", name } });
    }

    bool click(const std::string& name) { return run(click_button, { { "name", name } }) == "true"; }

    // Waits for the canvas behind the page to reach the theme's colour (its
    // colour transition over), then checks the theme's tokens.
    void expect_theme(const std::string& theme)
    {
        SCOPED_TRACE(theme);
        const auto& colours = colours_of(theme);
        EXPECT_EQ(html_attribute("data-theme"), theme);
        EXPECT_TRUE(wait_for_script("getComputedStyle(document.body).backgroundColor === expected",
            { { "expected", colours.canvas } }))
            << "canvas: " << text("return getComputedStyle(document.body).backgroundColor;");
        EXPECT_EQ(text(token_colour, { { "name", "--bg-canvas" } }), colours.canvas);
        EXPECT_EQ(text(token_colour, { { "name", "--bg-card" } }), colours.card);
        EXPECT_EQ(text(token_colour, { { "name", "--accent-blue" } }), colours.accent);
        EXPECT_EQ(text(token_colour, { { "name", "--text-primary" } }), colours.text);
    }

    void expect_language(const std::string& language)
    {
        SCOPED_TRACE(language);
        EXPECT_TRUE(wait_for_script("document.querySelector('.brand-caption').textContent === caption",
            { { "caption", texts_of(language).caption } }))
            << "caption: " << text("return document.querySelector('.brand-caption').textContent;");
        EXPECT_EQ(html_attribute("lang"), language);
        EXPECT_EQ(text("return document.querySelector('.language-toggle').textContent;"),
            language == "en" ? "EN" : "TR");
    }

    WebKitWebView* web_view() const
    {
        WebKitWebView* found = nullptr;
        GList* toplevels = gtk_window_list_toplevels();
        for (GList* item = toplevels; item && !found; item = item->next) {
            if (!GTK_IS_WINDOW(item->data) || !gtk_widget_get_visible(GTK_WIDGET(item->data))) continue;
            GtkWidget* child = gtk_bin_get_child(GTK_BIN(item->data));
            if (child && WEBKIT_IS_WEB_VIEW(child)) found = WEBKIT_WEB_VIEW(child);
        }
        g_list_free(toplevels);
        return found;
    }

    using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

    // What the window shows; none (and a failure) when WebKit gives nothing.
    Surface snapshot()
    {
        Surface none(nullptr, &cairo_surface_destroy);
        WebKitWebView* view = web_view();
        if (!view) {
            ADD_FAILURE() << "no web view in a visible window";
            return none;
        }
        struct Outcome {
            bool done = false;
            cairo_surface_t* surface = nullptr;
            std::string failure;
        } outcome;
        webkit_web_view_get_snapshot(
            view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) noexcept {
                auto& outcome = *static_cast<Outcome*>(data);
                GError* error = nullptr;
                outcome.surface
                    = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
                if (error) {
                    outcome.failure = error->message;
                    g_error_free(error);
                }
                outcome.done = true;
            },
            &outcome);
        if (!run_main_loop_until([&] { return outcome.done; }, deadline)) {
            ADD_FAILURE() << "no snapshot in time";
            return none;
        }
        if (!outcome.surface) ADD_FAILURE() << outcome.failure;
        return Surface(outcome.surface, &cairo_surface_destroy);
    }

    // Saves what the window shows as a PNG.
    void save_snapshot(const fs::path& target, int width = 1240, int height = 820)
    {
        auto surface = snapshot();
        ASSERT_NE(surface, nullptr);
        EXPECT_EQ(cairo_image_surface_get_width(surface.get()), width);
        EXPECT_EQ(cairo_image_surface_get_height(surface.get()), height);
        fs::create_directories(target.parent_path());
        auto written = cairo_surface_write_to_png(surface.get(), target.c_str());
        EXPECT_EQ(written, CAIRO_STATUS_SUCCESS) << cairo_status_to_string(written);
    }

    qt::TempHome home;
    std::unique_ptr<DesktopShell> shell;
    std::unique_ptr<app::AppContext> context;
    std::shared_ptr<ShellWindow> window;
};

bool real_ui_embedded()
{
    return !app::find_asset(app::embedded_asset_table(), "/assets/placeholder.js");
}

} // namespace

TEST_F(RealWindow, RendersBothThemesThroughTheToggleAndSavesTheirPictures)
{
    if (!real_ui_embedded()) GTEST_SKIP() << "this build embeds the placeholder page, not the UI";
    open();
    if (HasFatalFailure()) return;
    // The first theme follows the desktop's colour scheme; either way the toggle leads to the other.
    const std::string first = html_attribute("data-theme");
    ASSERT_TRUE(first == "dark" || first == "light") << first;
    const std::string language = html_attribute("lang");
    const fs::path artifacts = QUARNEL_UI_ARTIFACTS_DIR;

    expect_theme(first);
    save_snapshot(artifacts / ("window-" + first + ".png"));

    const std::string second = other_theme(first);
    ASSERT_TRUE(click(theme_button_name(language, first)));
    expect_theme(second);
    save_snapshot(artifacts / ("window-" + second + ".png"));
    EXPECT_EQ(text("return localStorage.getItem('velmora_theme');"), second);
    EXPECT_TRUE(wait_for_script("document.querySelector('.theme-toggle').getAttribute('aria-label') === name",
        { { "name", theme_button_name(language, second) } }));
}

TEST_F(RealWindow, SwitchesLanguageAndKeepsThemeAndLanguageAcrossAReload)
{
    if (!real_ui_embedded()) GTEST_SKIP() << "this build embeds the placeholder page, not the UI";
    open();
    if (HasFatalFailure()) return;
    const std::string first_language = html_attribute("lang");
    const std::string first_theme = html_attribute("data-theme");
    ASSERT_TRUE(first_language == "en" || first_language == "tr") << first_language;
    expect_language(first_language);

    const std::string language = other_language(first_language);
    ASSERT_TRUE(click(texts_of(language).switch_to));
    expect_language(language);
    const std::string theme = other_theme(first_theme);
    ASSERT_TRUE(click(theme_button_name(language, first_theme)))
        << "the theme button is named in the new language";
    expect_theme(theme);
    const nlohmann::json stored { { "quarnel_lang", language }, { "velmora_theme", theme } };
    EXPECT_EQ(nlohmann::json::parse(run(stored_preferences)), stored);

    // A mark that only the old page has tells the reloaded page apart.
    run("window.beforeReload = true; return true;");
    WebKitWebView* view = web_view();
    ASSERT_NE(view, nullptr);
    webkit_web_view_reload(view);
    ASSERT_TRUE(wait_for_script("window.beforeReload === undefined && document.readyState === 'complete'"));
    ASSERT_TRUE(wait_until_ready());
    expect_language(language);
    expect_theme(theme);
    EXPECT_EQ(nlohmann::json::parse(run(stored_preferences)), stored)
        << "the page keeps these two preferences and nothing else";
}

namespace {

constexpr const char* mine_udid = "00008110-001A2D8E3C12801E";
constexpr const char* other_udid = "00008030-000000000000002E";
constexpr const char* incomplete_folder = "00008101-000000000000003E";
constexpr const char* backup_password = "parola-ğüş 1";

Json device_record(const char* udid, const char* name, int device_id)
{
    return { { "deviceId", device_id }, { "serialNumber", udid }, { "connectionType", "USB" },
        { "name", name }, { "productType", "iPhone14,5" }, { "productVersion", "17.4.1" },
        { "isPasswordProtected", false } };
}

// Chooses an option of the content source as the user does.
constexpr const char* choose_source = R"(const select = document.querySelector('.sidebar-source select');
if (![...select.options].some((o) => o.value === value)) return false;
select.value = value;
select.dispatchEvent(new Event('change', { bubbles: true }));
return true;)";

// Types into the password field as the page sees typing.
constexpr const char* type_password = R"(const field = document.querySelector('input.password-input');
Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, value);
field.dispatchEvent(new Event('input', { bubbles: true }));
return field.value;)";

constexpr const char* toast_text = "return document.querySelector('.toast')?.textContent ?? '';";

class RealWindowShell : public RealWindow {
protected:
    void SetUp() override
    {
        if (!real_ui_embedded()) GTEST_SKIP() << "this build embeds the placeholder page, not the UI";
        backup_root = home.data_home() / "MobileSync" / "Backup";
        const Json file = { { "domain", "HomeDomain" }, { "path", "Library/a.txt" }, { "content", "a" } };
        const Json tree = { { "backups",
            Json::array({
                { { "folder", mine_udid },
                    { "device", { { "udid", mine_udid }, { "deviceName", "Test iPhone" } } },
                    { "files", { file } } },
                { { "folder", std::string(mine_udid) + "-enc" },
                    { "device", { { "udid", mine_udid }, { "deviceName", "Test iPhone" } } },
                    { "encryption", { { "password", backup_password } } }, { "files", { file } } },
                { { "folder", other_udid },
                    { "device", { { "udid", other_udid }, { "deviceName", "Other iPhone" } } },
                    { "files", { file } } },
                { { "folder", incomplete_folder },
                    { "device", { { "udid", incomplete_folder }, { "deviceName", "Half Done" } } },
                    { "omit", { "Manifest.plist", "Manifest.db", "Status.plist" } } },
            }) } };
        auto generated = qt::generate_backups(tree, backup_root);
        ASSERT_TRUE(generated) << generated.error();
        encrypted = backup_root / (std::string(mine_udid) + "-enc");
        // Saved as the unlock dialog saves it, then locked again.
        const Json unlock = { { "backupPath", encrypted.string() }, { "password", backup_password },
            { "saveToKeychain", true } };
        const Json close = { { "backupPath", encrypted.string() } };
        auto saved
            = qt::run_batch({ { "unlock_encrypted_backup", unlock }, { "close_decrypted_session", close },
                { "unlock_with_saved_password", close }, { "close_decrypted_session", close } });
        ASSERT_EQ(saved.exit_status, 0) << saved.out << saved.err;
        // Every answer true: the backend unlocked it again with the kept password.
        ASSERT_EQ(saved.out.find("false"), std::string::npos)
            << "the session's Secret Service keeps the password (run under with_keyring.sh): " << saved.out;
    }

    void open_in_english()
    {
        open();
        if (HasFatalFailure()) return;
        if (html_attribute("lang") != "en") {
            ASSERT_TRUE(click(texts_of("en").switch_to));
        }
        expect_language("en");
        ASSERT_TRUE(wait_for_script("document.querySelectorAll('.sidebar-source option').length === 4"))
            << run("return document.querySelector('.sidebar-source').textContent;");
    }

    // The window in English as the device events left it for the tests after
    // the first: the simulated iPhone attached, its backups grouped under it.
    void open_with_test_iphone()
    {
        open_in_english();
        if (HasFatalFailure()) return;
        window->emit("device-attached", device_record(mine_udid, "Test iPhone", 3));
        ASSERT_TRUE(wait_for_script("document.querySelector('.sidebar-source optgroup')?.label === "
                                    "'Matching Backups (Test iPhone)'"));
    }

    bool wait_for_toast(const std::string& expected)
    {
        bool shown = wait_for_script(
            "document.querySelector('.toast')?.textContent === expected", { { "expected", expected } });
        if (!shown) ADD_FAILURE() << "toast: " << text(toast_text) << "\nexpected: " << expected;
        return shown;
    }

    fs::path backup_root;
    fs::path encrypted;
};

} // namespace

TEST_F(RealWindowShell, TabsAndDeviceEventsInTheWindow)
{
    open_in_english();
    if (HasFatalFailure()) return;
    const fs::path artifacts = QUARNEL_UI_ARTIFACTS_DIR;

    // None of these backups holds WhatsApp: once the selected one's accounts
    // are known, its tab leaves the sidebar. Every other tab shows its title
    // in the header.
    EXPECT_TRUE(
        wait_for_script("document.querySelector('.sidebar-nav .nav-item[data-tab=whatsapp]') === null"));
    const std::string tabs = run(R"(const seen = [];
for (const item of document.querySelectorAll('.sidebar-nav .nav-item')) {
  item.click();
  seen.push(item.textContent);
}
return seen;)");
    EXPECT_EQ(Json::parse(tabs),
        Json({ "Overview", "Live Screen", "Contacts & Leads", "SMS & iMessage", "Photos", "Files", "Calendar",
            "Notes", "Reminders", "Safari Bookmarks", "Instagram (Archive)", "Apps", "Data Time Machine",
            "Backup Audit", "Device Status", "Settings & Storage" }));
    EXPECT_TRUE(
        wait_for_script("document.querySelector('.header-title').textContent === 'Settings & Storage'"));

    // Attach and detach: the toasts, and the backups grouped by the device.
    window->emit("device-attached", device_record(mine_udid, "Test iPhone", 3));
    wait_for_toast("iPhone Connected via USB (00008110-0...)");
    EXPECT_TRUE(wait_for_script("document.querySelector('.sidebar-source optgroup')?.label === "
                                "'Matching Backups (Test iPhone)'"));
    window->emit("device-attached", device_record(other_udid, "Other iPhone", 5));
    EXPECT_TRUE(wait_for_script("document.querySelector('.sidebar-device-count')?.textContent === "
                                "'2 iPhones Connected'"));
    window->emit("device-detached", 5);
    wait_for_toast(
        "Device Disconnected: iPhone disconnected. Please reconnect your USB cable and unlock the device.");
    EXPECT_TRUE(
        wait_for_script("document.querySelector('.sidebar-device-name')?.textContent === 'Test iPhone'"));
    save_snapshot(artifacts / "shell-window-1240.png");
}

// The theme switch over the overview in this window, timed from the click
// to the last colour transition's end (the page's own transitions take
// 0.25 s). Printed as a bench line: software painting under Xvfb on a loaded
// machine is too uneven for a bound.
TEST_F(RealWindowShell, ThemeSwitchSettlesInTheWindow)
{
    open_with_test_iphone();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(
        wait_for_script("document.querySelector('.dashboard-view .dashboard-phone-showcase') !== null"));
    std::ifstream file(qt::source_dir() / "tests/ui/theme_switch_settle.js");
    const std::string settle((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(settle.empty());
    const std::string first = html_attribute("data-theme");
    std::string theme = first;
    // The third round over a view as long as a big list: 3,000 buttons with
    // their own colour transitions.
    const char* ballast = R"(const list = document.createElement('div');
for (let i = 0; i < 3000; i += 1) {
  const button = document.createElement('button');
  button.className = 'btn btn-secondary';
  button.textContent = `Row ${i}`;
  list.append(button);
}
document.querySelector('.dashboard-view').append(list);
return true;)";
    for (const auto& [width, height, heavy] : { std::tuple { 1240, 820, false },
             std::tuple { 1920, 1080, false }, std::tuple { 1920, 1080, true } }) {
        if (heavy) {
            ASSERT_EQ(run(ballast), "true");
        }
        window->resize(width, height);
        ASSERT_TRUE(run_main_loop_until([&] { return window->geometry().inner_width == width; }, deadline));
        std::string timings;
        for (int turn = 0; turn < 4; ++turn) {
            const std::string timing = text(
                "return await (" + settle + ")(name);", { { "name", theme_button_name("en", theme) } });
            const Json parsed = Json::parse(timing, nullptr, false);
            ASSERT_TRUE(parsed.is_object() && !parsed.contains("error")) << timing;
            theme = other_theme(theme);
            EXPECT_EQ(parsed.value("theme", ""), theme);
            timings += (timings.empty() ? "" : ", ") + timing;
        }
        std::cout << "bench theme switch (real window, " << width << " px"
                  << (heavy ? ", 3,000 more buttons" : "") << "): [" << timings << "]" << std::endl;
    }
    expect_theme(first);
    window->emit("device-detached", 3);
}

// The overview and the live screen with the simulated iPhone attached, in
// both languages at the smallest, the opening and a wide window: pictures
// for the eye, and the header inside the window with every button named.
TEST_F(RealWindowShell, OverviewAndScreenInBothLanguages)
{
    open_with_test_iphone();
    if (HasFatalFailure()) return;
    const fs::path artifacts = QUARNEL_UI_ARTIFACTS_DIR;
    const char* header_inside = R"(const width = document.documentElement.clientWidth;
return [...document.querySelectorAll('.top-header button')].every((b) =>
  b.getBoundingClientRect().right <= width && (b.getAttribute('aria-label') || b.textContent.trim()) !== '');)";
    for (const auto& [width, height] :
        { std::pair { 980, 640 }, std::pair { 1240, 820 }, std::pair { 1920, 1080 } }) {
        window->resize(width, height);
        ASSERT_TRUE(run_main_loop_until([&] { return window->geometry().inner_width == width; }, deadline));
        const std::string size = std::to_string(width);
        for (const std::string language : { "en", "tr" }) {
            SCOPED_TRACE(language + " at " + size);
            if (html_attribute("lang") != language) {
                ASSERT_TRUE(click(texts_of(language).switch_to));
            }
            expect_language(language);
            ASSERT_TRUE(run("document.querySelector('.sidebar-nav .nav-item[data-tab=dashboard]').click(); "
                            "return true;")
                == "true");
            ASSERT_TRUE(wait_for_script(
                "document.querySelector('.dashboard-view .dashboard-phone-showcase') !== null"));
            EXPECT_EQ(run(header_inside), "true");
            save_snapshot(artifacts / ("dashboard-window-" + language + "-" + size + ".png"), width, height);
            ASSERT_TRUE(
                run("document.querySelector('.sidebar-nav .nav-item[data-tab=screen]').click(); return true;")
                == "true");
            ASSERT_TRUE(wait_for_script("document.querySelector('.screen-page .screen-header') !== null"));
            EXPECT_EQ(run(header_inside), "true");
            save_snapshot(artifacts / ("screen-window-" + language + "-" + size + ".png"), width, height);
        }
    }
    ASSERT_TRUE(click(texts_of("en").switch_to));
    window->emit("device-detached", 3);
}

TEST_F(RealWindowShell, UnlockingAndLockingInTheWindow)
{
    open_with_test_iphone();
    if (HasFatalFailure()) return;
    const fs::path artifacts = QUARNEL_UI_ARTIFACTS_DIR;

    // The encrypted backup unlocks by itself from the saved password. The
    // listing order may have made it the device's first backup, unlocked
    // already: then it is locked first and chosen again.
    const std::string encrypted_id = std::string(mine_udid) + "-enc";
    ASSERT_EQ(run(choose_source, { { "value", encrypted_id } }), "true");
    ASSERT_TRUE(wait_for_script("document.querySelector('.lock-button, .unlock-button')"));
    if (text("return document.querySelector('.lock-button') ? 'unlocked' : 'locked';") == "unlocked") {
        EXPECT_TRUE(click("Unlocked (Lock)"));
        ASSERT_TRUE(wait_for_script("document.querySelector('.unlock-button')"));
        ASSERT_EQ(run(choose_source, { { "value", mine_udid } }), "true");
        ASSERT_EQ(run(choose_source, { { "value", encrypted_id } }), "true");
    }
    wait_for_toast("Encrypted backup unlocked automatically with the password saved in your system keyring.");
    ASSERT_TRUE(wait_for_script("document.querySelector('.lock-button')"));
    EXPECT_EQ(text("return document.querySelector('.lock-button').textContent;"), "Unlocked (Lock)");
    EXPECT_TRUE(click("Unlocked (Lock)"));
    wait_for_toast("Backup locked. Temporary decrypted files were securely deleted.");

    // Locked: the dialog, a wrong password, then the right one.
    ASSERT_TRUE(click("Unlock Encrypted Backup"));
    ASSERT_TRUE(wait_for_script("document.querySelector('input.password-input')?.value !== ''"))
        << "the saved password's stand-in fills the field";
    EXPECT_EQ(text("return document.querySelector('input.password-input').type;"), "password");
    EXPECT_EQ(text(type_password, { { "value", "wrong" } }), "") << "a change replaces the saved password";
    EXPECT_EQ(text(type_password, { { "value", "wrong" } }), "wrong");
    EXPECT_TRUE(click("Unlock"));
    EXPECT_TRUE(wait_for_script("document.querySelector('.field-error')?.textContent === "
                                "'Invalid backup password. Please check your password and try again.'"))
        << text("return document.querySelector('.password-prompt-modal')?.textContent ?? '';");
    save_snapshot(artifacts / "shell-window-wrong-password-1240.png");
    text(type_password, { { "value", backup_password } });
    EXPECT_TRUE(click("Unlock"));
    wait_for_toast("Backup unlocked.");
    EXPECT_TRUE(wait_for_script("document.querySelector('.lock-button')"));
}

TEST_F(RealWindowShell, DeletingReloadingAndNarrowingTheWindow)
{
    open_with_test_iphone();
    if (HasFatalFailure()) return;
    const fs::path artifacts = QUARNEL_UI_ARTIFACTS_DIR;

    // The incomplete backup, deleted from the overview after confirmation.
    // The 30-second rescan puts the selection back on the attached device's
    // backups, so on a slow machine it can land between choosing and
    // clicking: choose again until the button is there, and click it in the
    // same turn of the page.
    EXPECT_TRUE(click("Overview"));
    ASSERT_EQ(run(choose_source, { { "value", incomplete_folder } }), "true");
    ASSERT_TRUE(wait_for_script(R"((() => {
  const button = document.querySelector('.dashboard-incomplete button');
  if (button) {
    button.click();
    return button.textContent.trim() === 'Delete Incomplete Backup';
  }
  const select = document.querySelector('.sidebar-source select');
  if (select.value !== value) {
    select.value = value;
    select.dispatchEvent(new Event('change', { bubbles: true }));
  }
  return false;
})())",
        { { "value", incomplete_folder } }));
    EXPECT_TRUE(wait_for_script("document.querySelector('[role=alertdialog]')?.textContent.includes("
                                "'“Half Done” is an incomplete backup.')"));
    EXPECT_TRUE(click("Delete"));
    wait_for_toast("Incomplete backup deleted.");
    EXPECT_TRUE(wait_for_script("document.querySelectorAll('.sidebar-source option').length === 4"))
        << "the live option and the three complete backups";
    EXPECT_FALSE(fs::exists(backup_root / incomplete_folder));
    EXPECT_TRUE(fs::exists(encrypted));
    EXPECT_TRUE(fs::exists(backup_root / mine_udid));
    EXPECT_TRUE(fs::exists(backup_root / other_udid));

    // The content source survives a reload, with only the stored keys.
    EXPECT_TRUE(click("Files"));
    ASSERT_EQ(run(choose_source, { { "value", other_udid } }), "true");
    EXPECT_EQ(text("return localStorage.getItem('velmora_content_source');"), "backup");
    run("window.beforeReload = true; return true;");
    webkit_web_view_reload(web_view());
    ASSERT_TRUE(wait_for_script("window.beforeReload === undefined && document.readyState === 'complete'"));
    ASSERT_TRUE(wait_until_ready());
    EXPECT_EQ(text("return document.querySelector('.view-scroll').dataset.sourceMode;"), "backup");
    const Json stored = Json::parse(run(stored_preferences));
    for (const auto& [key, value] : stored.items()) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(key == "quarnel_lang" || key == "velmora_theme" || key == "velmora_content_source"
            || key == "quarnel_chosen_backup");
    }
    EXPECT_EQ(stored.value("velmora_content_source", ""), "backup");
    // The backup the user chose is kept for the next start.
    EXPECT_EQ(stored.value("quarnel_chosen_backup", ""), (backup_root / other_udid).string());
    // English from the start is not stored; switched to, it is.
    EXPECT_EQ(stored.value("quarnel_lang", "en"), "en");

    // The narrower window.
    window->resize(1000, 700);
    ASSERT_TRUE(run_main_loop_until([&] { return window->geometry().inner_width == 1000; }, deadline));
    EXPECT_TRUE(
        wait_for_script("document.querySelector('.app-sidebar').getBoundingClientRect().width === 238"));
    save_snapshot(artifacts / "shell-window-1000.png", 1000, 700);
}

namespace {

// A backup whose camera roll holds one WebM video, for the preview's player.
class RealWindowVideo : public RealWindow {
protected:
    void SetUp() override
    {
        auto video = qt::run_program(qt::python_program(),
            { (qt::source_dir() / "tests/fixtures/backupgen/backupgen_video.py").string() });
        ASSERT_EQ(video.exit_status, 0) << video.err;
        const Json media = { { "path", "Media/DCIM/100APPLE/IMG_0007.MP4" },
            { "contentBase64", core::base64_encode(video.out) } };
        const Json tree = { { "backups",
            Json::array({ { { "folder", "00008110-001A2D8E3C12809A" },
                { "device", { { "udid", "00008110-001A2D8E3C12809A" }, { "deviceName", "Video iPhone" } } },
                { "apps",
                    Json::array(
                        { { { "app", "cameraroll" }, { "media", Json::array({ media }) } } }) } } }) } };
        auto generated = qt::generate_backups(tree, home.data_home() / "MobileSync" / "Backup");
        ASSERT_TRUE(generated) << generated.error();
    }
};

} // namespace

// WebKitGTK does not play media from the application's own URL scheme; the
// preview's video comes from the media server, which the policy admits.
TEST_F(RealWindowVideo, ABackupsVideoPlaysInThePreview)
{
    if (!real_ui_embedded()) GTEST_SKIP() << "this build embeds the placeholder page, not the UI";
    if (HasFatalFailure()) return;
    open();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(wait_for_script("document.querySelector('[data-tab=photos]')"));
    run("document.querySelector('[data-tab=photos]').click(); return true;");
    ASSERT_TRUE(wait_for_script("document.querySelector('.photo-tile .photo-tile-picture')"))
        << text("return document.querySelector('.view-scroll')?.textContent ?? '';");
    run("document.querySelector('.photo-tile .photo-tile-picture').click(); return true;");
    ASSERT_TRUE(wait_for_script("document.querySelector('video.photo-preview-video')"))
        << text("return document.querySelector('.photo-preview')?.textContent ?? '';");
    EXPECT_TRUE(wait_for_script("document.querySelector('video.photo-preview-video').readyState >= 2"))
        << "ready state "
        << text("return String(document.querySelector('video.photo-preview-video').readyState);")
        << ", error "
        << text("return String(document.querySelector('video.photo-preview-video').error?.message);");
    EXPECT_TRUE(text("return document.querySelector('video.photo-preview-video').src;")
                    .starts_with("http://127.0.0.1:"));
}

namespace {

// The pictographs of the page in view that are drawn as emoji (those shown
// as emoji by default, and those asked for as emoji with U+FE0F), each with
// its box in the window.
constexpr const char* pictographs_in_view = R"(const found = [];
const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
for (let node = walker.nextNode(); node; node = walker.nextNode()) {
  for (const match of node.textContent.matchAll(/\p{Emoji_Presentation}|\p{Extended_Pictographic}\uFE0F/gu)) {
    const range = document.createRange();
    range.setStart(node, match.index);
    range.setEnd(node, match.index + match[0].length);
    const box = range.getBoundingClientRect();
    if (box.width < 4 || box.height < 4 || box.bottom <= 0 || box.right <= 0 || box.top >= innerHeight || box.left >= innerWidth) continue;
    found.push({ text: match[0], x: box.left, y: box.top, width: box.width, height: box.height });
  }
}
return JSON.stringify(found);)";

struct Rgb {
    double r, g, b;
};

double distance_to_segment(Rgb p, Rgb a, Rgb b)
{
    double dx = b.r - a.r, dy = b.g - a.g, dz = b.b - a.b;
    double length = dx * dx + dy * dy + dz * dz;
    double t = length > 0 ? ((p.r - a.r) * dx + (p.g - a.g) * dy + (p.b - a.b) * dz) / length : 0;
    t = std::clamp(t, 0.0, 1.0);
    double ex = a.r + t * dx - p.r, ey = a.g + t * dy - p.g, ez = a.b + t * dz - p.b;
    return std::sqrt(ex * ex + ey * ey + ez * ez);
}

// How many pixels of the box are of a colour that no blend of two colours
// gives. A glyph drawn in one colour over the background (a letter, an
// outline font's pictograph, the empty box of a missing glyph) is such a
// blend, pixel for pixel; a colour emoji is not.
int pixels_of_more_than_two_colours(cairo_surface_t* surface, double x, double y, double width, double height)
{
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    int columns = cairo_image_surface_get_width(surface), rows = cairo_image_surface_get_height(surface);
    std::vector<Rgb> pixels;
    for (int row = std::max(0, int(y)); row < std::min(rows, int(y + height)); ++row)
        for (int column = std::max(0, int(x)); column < std::min(columns, int(x + width)); ++column) {
            std::uint32_t argb;
            std::memcpy(&argb, data + row * stride + column * 4, 4);
            pixels.push_back(
                { double((argb >> 16) & 0xff), double((argb >> 8) & 0xff), double(argb & 0xff) });
        }
    if (pixels.empty()) return 0;
    // The two colours the box spans most: the pixel farthest from the first
    // one, then the pixel farthest from that.
    auto farthest_from = [&](Rgb from) {
        return *std::max_element(pixels.begin(), pixels.end(), [&](Rgb a, Rgb b) {
            return distance_to_segment(a, from, from) < distance_to_segment(b, from, from);
        });
    };
    Rgb one = farthest_from(pixels.front());
    Rgb other = farthest_from(one);
    return int(std::count_if(
        pixels.begin(), pixels.end(), [&](Rgb p) { return distance_to_segment(p, one, other) > 40; }));
}

} // namespace

// The start screen as a machine set up by scripts/run alone draws it: the
// window's page process sees only the fonts of the application's packages
// (application_fonts.py), not the test set's. Every pictograph the page shows
// as an emoji is drawn in colour, not as an empty box; the picture goes to
// QUARNEL_UI_ARTIFACTS_DIR as start-screen-application-fonts.png.
class RealWindowApplicationFonts : public RealWindow { };

TEST_F(RealWindowApplicationFonts, TheStartScreenDrawsEveryEmojiInColour)
{
    if (!real_ui_embedded()) GTEST_SKIP() << "this build embeds the placeholder page, not the UI";
    auto fonts = qt::run_program("/usr/bin/python3",
        { (qt::source_dir() / "tests/shell/desktop/application_fonts.py").string(), qt::source_dir().string(),
            (home.root() / "fonts").string() });
    ASSERT_EQ(fonts.exit_status, 0) << fonts.err;
    std::string config = fonts.out.substr(0, fonts.out.find('\n'));
    // What a machine with the application's packages has; the emoji font among them.
    EXPECT_NE(fonts.out.find("\nfonts-noto-color-emoji\n"), std::string::npos) << fonts.out;
    home.set_env("FONTCONFIG_FILE", config);
    open();
    if (HasFatalFailure()) return;
    // The start screen's picture: a phone and a computer.
    ASSERT_TRUE(wait_for_script("document.querySelector('.waiting-illustration .illustration-devices')"));

    auto found = Json::parse(text(pictographs_in_view), nullptr, false);
    ASSERT_TRUE(found.is_array()) << found.dump();
    auto surface = snapshot();
    ASSERT_NE(surface, nullptr);
    const fs::path artifacts = QUARNEL_UI_ARTIFACTS_DIR;
    fs::create_directories(artifacts);
    cairo_surface_write_to_png(surface.get(), (artifacts / "start-screen-application-fonts.png").c_str());
    // The start screen draws pictographs (the sidebar's, the start screen's own).
    ASSERT_FALSE(found.empty()) << "no pictograph in view";
    for (const auto& pictograph : found) {
        SCOPED_TRACE(pictograph.dump());
        EXPECT_GE(pixels_of_more_than_two_colours(surface.get(), pictograph["x"].get<double>(),
                      pictograph["y"].get<double>(), pictograph["width"].get<double>(),
                      pictograph["height"].get<double>()),
            20)
            << "drawn in one colour: an empty box, or an outline font's glyph instead of the emoji";
    }
}

namespace {

// A chat of `count` messages of mixed lengths (one line, a paragraph, several
// lines, a photo without its file) whose newest is a long one: a row cut at
// the pane's bottom edge shows.
Json chat_messages(int count, int chat)
{
    Json messages = Json::array();
    for (int n = 0; n < count; ++n) {
        std::string text = "Mesaj " + std::to_string(n) + " / sohbet " + std::to_string(chat);
        if (n % 7 == 3) text += "\nikinci satır\nüçüncü satır";
        if (n % 5 == 1 || n == count - 1) {
            for (int i = 0; i < 12; ++i)
                text += " uzun bir cümlenin parçası";
        }
        Json message
            = { { "text", text }, { "date", 700000000 + n * 60 + chat * 100000 }, { "fromMe", n % 3 == 0 } };
        if (n % 11 == 6 && n != count - 1)
            message = { { "text", "" }, { "date", 700000000 + n * 60 }, { "type", 1 } };
        messages.push_back(message);
    }
    return messages;
}

class RealWindowChat : public RealWindow {
protected:
    void SetUp() override
    {
        if (!real_ui_embedded()) GTEST_SKIP() << "this build embeds the placeholder page, not the UI";
        Json chats = Json::array();
        for (int chat = 0; chat < 3; ++chat)
            chats.push_back({ { "jid", "90555000000" + std::to_string(chat) + "@s.whatsapp.net" },
                { "name", "Kişi " + std::to_string(chat) },
                { "messages", chat_messages(150 + chat * 40, chat) } });
        const Json tree = { { "backups",
            Json::array({ { { "folder", mine_udid },
                { "device", { { "udid", mine_udid }, { "deviceName", "Test iPhone" } } },
                { "apps", Json::array({ { { "app", "whatsapp" }, { "chats", chats } } }) } } }) } };
        auto generated = qt::generate_backups(tree, home.data_home() / "MobileSync" / "Backup");
        ASSERT_TRUE(generated) << generated.error();
    }

    // Lets the page run for `time` (its layout, late answers, fonts).
    void settle(std::chrono::milliseconds time)
    {
        const auto until = std::chrono::steady_clock::now() + time;
        run_main_loop_until([&] { return std::chrono::steady_clock::now() >= until; }, time + 1s);
    }
};

// Where the newest row stands in the pane: its top and bottom against the
// pane's visible box, and its text.
constexpr const char* newest_row = R"(const area = document.querySelector('.messages-timeline');
const rows = [...area.querySelectorAll('.message-row')];
const last = rows.reduce((a, b) => (Number(b.dataset.index) > Number(a?.dataset.index ?? -1) ? b : a), null);
if (!last) return { found: false };
const box = area.getBoundingClientRect();
const rect = last.getBoundingClientRect();
const inner_bottom = box.top + area.clientTop + area.clientHeight;
return { found: true, index: Number(last.dataset.index), text: last.querySelector('.message-text').textContent,
  top: rect.top - box.top, bottom: rect.bottom, pane_bottom: inner_bottom, wholly: rect.top >= box.top && rect.bottom <= inner_bottom + 0.5,
  scroll: { top: area.scrollTop, height: area.scrollHeight, client: area.clientHeight } };)";

} // namespace

// Each chat opens on its newest message, the whole bubble inside the pane,
// and stays so once the page has settled (the header's late counts, fonts).
TEST_F(RealWindowChat, AChatOpensWithItsNewestMessageWhollyInSight)
{
    open();
    if (HasFatalFailure()) return;
    if (html_attribute("lang") != "en") {
        ASSERT_TRUE(click(texts_of("en").switch_to));
    }
    expect_language("en");
    ASSERT_TRUE(wait_for_script(
        "[...document.querySelectorAll('.sidebar-source option')].some((o) => o.value === value)",
        { { "value", mine_udid } }));
    ASSERT_TRUE(run(choose_source, { { "value", mine_udid } }) == "true");
    ASSERT_TRUE(
        wait_for_script("document.querySelector('.sidebar-nav .nav-item[data-tab=whatsapp]') !== null"));
    ASSERT_TRUE(
        run("document.querySelector('.sidebar-nav .nav-item[data-tab=whatsapp]').click(); return true;")
        == "true");
    ASSERT_TRUE(wait_for_script("document.querySelectorAll('.chat-card').length === 3"));
    const fs::path artifacts = QUARNEL_UI_ARTIFACTS_DIR;
    // Each chat twice, in turn: six opens.
    for (int open_count = 0; open_count < 6; ++open_count) {
        const int chat = open_count % 3;
        const int count = 150 + chat * 40;
        SCOPED_TRACE("open " + std::to_string(open_count) + " of chat " + std::to_string(chat));
        ASSERT_TRUE(run("[...document.querySelectorAll('.chat-card')].find((c) => "
                        "c.textContent.includes(name)).click(); "
                        "return true;",
                        { { "name", "Kişi " + std::to_string(chat) } })
            == "true");
        const std::string newest = "Mesaj " + std::to_string(count - 1) + " / sohbet " + std::to_string(chat);
        ASSERT_TRUE(wait_for_script("[...document.querySelectorAll('.messages-timeline .message-text')]"
                                    ".some((t) => t.textContent.startsWith(newest))",
            { { "newest", newest } }))
            << run(newest_row);
        for (const auto wait : { 300ms, 1200ms }) {
            settle(wait);
            auto where = Json::parse(run(newest_row), nullptr, false);
            ASSERT_TRUE(where.is_object() && where.value("found", false)) << where.dump();
            EXPECT_EQ(where["index"], count - 1) << where.dump();
            EXPECT_TRUE(where["text"].get<std::string>().starts_with(newest)) << where.dump();
            EXPECT_TRUE(where["wholly"].get<bool>())
                << "the newest message is cut at the pane's edge: " << where.dump();
        }
        if (open_count == 0) save_snapshot(artifacts / "chat-window-newest.png");
    }
}

// The page draws its own tooltips: WebKit's turn to GTK's (a title under the
// pointer) is turned off again at once, so none stays over a dialog or runs
// past the window's edge.
TEST_F(RealWindow, TheWebViewShowsNoGtkTooltip)
{
    open();
    if (HasFatalFailure()) return;
    WebKitWebView* view = web_view();
    ASSERT_NE(view, nullptr);
    gtk_widget_set_tooltip_text(GTK_WIDGET(view), "Backup Wizard");
    EXPECT_FALSE(gtk_widget_get_has_tooltip(GTK_WIDGET(view)));
    gtk_widget_set_has_tooltip(GTK_WIDGET(view), TRUE);
    EXPECT_FALSE(gtk_widget_get_has_tooltip(GTK_WIDGET(view)));
    // The page's own box is there, hidden until a pointer rests on a title.
    EXPECT_EQ(run("return document.querySelector('.page-tooltip')?.hidden === true;"), "true");
}
