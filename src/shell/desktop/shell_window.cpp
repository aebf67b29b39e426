#include "shell/desktop/shell_window.h"

#include "app/app_services.h"
#include "app/asset_scope.h"
#include "commands/dispatcher.h"
#include "commands/shell_calls.h"
#include "core/log.h"
#include "platform/paths.h"
#include "runtime/task_runtime.h"
#include "shell/desktop/main_thread.h"
#include "shell/desktop/shell_internal.h"
#include "shell/desktop/url_schemes.h"

#include <atomic>
#include <fmt/format.h>
#include <map>
#include <memory>
#include <unistd.h>

namespace quarnel::shell::desktop {

namespace {

constexpr const char* handler_name = "quarnel";

// Calls the page's event function with the event's name and payload text as
// arguments; a page that has not set it up yet gets nothing.
constexpr const char* event_function_body = R"(if (typeof window.__quarnelEvent !== "function") return false;
window.__quarnelEvent(name, payloadJson);
return true;)";

// Where the application's own pages live; only they read long replies from
// its scheme.
std::string app_scheme_origin()
{
    return fmt::format("{}://localhost/", app::app_scheme);
}

// One page call's reply channel. WebKit objects may be touched on the main
// thread only, so every use (and the final release) is posted there.
class PendingReply : public std::enable_shared_from_this<PendingReply> {
public:
    // `on_app_scheme`: the calling page is on the application's own scheme,
    // so it can read a long reply from there.
    PendingReply(
        WebKitScriptMessageReply* reply, JSCContext* js, std::string command, bool on_app_scheme = false)
        : m_reply(webkit_script_message_reply_ref(reply))
        , m_js(JSC_CONTEXT(g_object_ref(js)))
        , m_command(std::move(command))
        , m_on_app_scheme(on_app_scheme)
    {
    }

    ~PendingReply()
    {
        // A responder dropped without an answer would leave the page's
        // promise pending for ever; it gets a failure instead.
        std::optional<std::string> undelivered;
        if (!m_delivered.load())
            undelivered = commands::bridge_reply_text(
                { false, fmt::format("Command {} ended without an answer", m_command) });
        auto finish = [reply = m_reply, js = m_js, undelivered] {
            if (undelivered) send(reply, js, std::make_shared<std::string>(*undelivered));
            webkit_script_message_reply_unref(reply);
            g_object_unref(js);
        };
        if (is_main_thread())
            finish();
        else
            post_to_main_thread(finish);
    }

    // Any thread; the first answer counts.
    void deliver(std::string text)
    {
        if (m_delivered.exchange(true)) return;
        auto owned = std::make_shared<std::string>(std::move(text));
        post_to_main_thread([self = shared_from_this(), owned] {
            send(self->m_reply, self->m_js, owned, self->m_on_app_scheme);
        });
    }

private:
    // A long reply waits for the page to read it from the application's
    // scheme (keep_long_reply); the page is told where, in a short one.
    static constexpr std::size_t long_reply_bytes = 256 * 1024;

    static void send(WebKitScriptMessageReply* reply, JSCContext* js, std::shared_ptr<std::string> text,
        bool on_app_scheme = false)
    {
        std::string where;
        if (on_app_scheme && text->size() >= long_reply_bytes)
            where = fmt::format(R"({{"replyAt":"{}"}})", keep_long_reply(text));
        JSCValue* value = jsc_value_new_string(js, where.empty() ? text->c_str() : where.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
    }

    WebKitScriptMessageReply* m_reply;
    JSCContext* m_js;
    std::string m_command;
    bool m_on_app_scheme;
    std::atomic<bool> m_delivered { false };
};

// Signal handlers reach their window through a weak reference, so a handler
// that fires while the window is going away finds nothing instead of a
// dangling pointer.
using WindowRef = std::weak_ptr<ShellWindow>;

void delete_window_ref(gpointer data, GClosure*) noexcept
{
    delete static_cast<WindowRef*>(data);
}

std::shared_ptr<ShellWindow> lock_window(gpointer data)
{
    return static_cast<WindowRef*>(data)->lock();
}

bool has_origin(std::string_view uri, std::string_view origin)
{
    if (!uri.starts_with(origin)) return false;
    uri.remove_prefix(origin.size());
    return uri.empty() || uri.front() == '/' || uri.front() == '?' || uri.front() == '#';
}

GVariant* to_variant_arguments(const Json& arguments)
{
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    if (arguments.is_object()) {
        for (const auto& [key, value] : arguments.items()) {
            GVariant* item = nullptr;
            if (value.is_string())
                item = g_variant_new_string(value.get_ref<const std::string&>().c_str());
            else if (value.is_boolean())
                item = g_variant_new_boolean(value.get<bool>());
            else if (value.is_number())
                item = g_variant_new_double(value.get<double>());
            else
                item = g_variant_new_string(commands::encode_json(value).c_str());
            g_variant_builder_add(&builder, "{sv}", key.c_str(), item);
        }
    }
    return g_variant_builder_end(&builder);
}

} // namespace

struct ShellWindow::Impl {
    GtkWidget* window = nullptr; // a toplevel: GTK owns it until it is destroyed
    WebKitWebView* view = nullptr; // the window's child
    GObjectPtr<WebKitWebsiteDataManager> data_manager;
    GObjectPtr<WebKitWebContext> web_context;
    GObjectPtr<WebKitUserContentManager> content;
    std::string label;
    std::vector<std::string> origins; // the application's own origins

    bool is_app_uri(std::string_view uri) const
    {
        if (uri == "about:blank" || uri == "about:srcdoc") return true;
        if (uri.starts_with("blob:")) uri.remove_prefix(5);
        for (const auto& origin : origins)
            if (has_origin(uri, origin)) return true;
        return false;
    }

    void make_web_context(
        const ShellOptions& options, const app::WindowSettings& settings, const app::AppContext& context);
    Result<void> make_content_manager(const app::AppContext& context);
    // After the view exists: the window around it.
    void make_window(const app::WindowSettings& settings, const app::WindowIcon& pixels);

    void teardown()
    {
        if (content)
            g_signal_handlers_disconnect_matched(content.get(), G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                reinterpret_cast<gpointer>(&on_script_message), nullptr);
        if (window) {
            GtkWidget* doomed = std::exchange(window, nullptr);
            view = nullptr;
            gtk_widget_destroy(doomed);
        }
        content.reset();
        web_context.reset();
        data_manager.reset();
    }

    static gboolean on_script_message(
        WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) noexcept
    {
        auto self = lock_window(data);
        if (!self || !self->m_impl->view) return FALSE;
        auto& impl = *self->m_impl;
        if (!jsc_value_is_string(value)) {
            std::make_shared<PendingReply>(reply, jsc_value_get_context(value), "?")
                ->deliver(commands::bridge_reply_text({ false, "invalid bridge message: not a text" }));
            return TRUE;
        }
        char* raw = jsc_value_to_string(value);
        std::string text = raw ? raw : "";
        g_free(raw);
        auto call = commands::parse_bridge_call(text);
        const char* uri = webkit_web_view_get_uri(impl.view);
        auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value),
            call ? call->cmd : "?", uri && std::string_view(uri).starts_with(app_scheme_origin()));
        if (!call) {
            pending->deliver(commands::bridge_reply_text({ false, call.error().text() }));
            return TRUE;
        }
        auto responder = std::make_shared<commands::CommandResponder>(
            call->cmd, [pending](commands::CommandAnswer answer) {
                pending->deliver(commands::bridge_reply_text(std::move(answer)));
            });
        app::CallOrigin origin { impl.label, uri && impl.is_app_uri(uri) };
        route_page_call(self->m_context, origin, std::move(*call), self, self, self->m_options.invoke_handler,
            std::move(responder));
        return TRUE;
    }

    static gboolean on_decide_policy(
        WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) noexcept
    {
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION
            && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
            return FALSE;
        auto self = lock_window(data);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* raw_uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        std::string uri = raw_uri ? raw_uri : "";
        // The page stays the application's: its own origin may be navigated
        // within, nothing else, and it never opens a second window.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && self && self->m_impl->is_app_uri(uri))
            return FALSE;
        webkit_policy_decision_ignore(decision);
        if (!self) return TRUE;
        bool link
            = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
        if (link && !self->m_impl->is_app_uri(uri)
            && commands::url_in_opener_scope(self->m_context.grant.opener_url_scope, uri)) {
            log::info(log_target, "opening a link outside the application with the desktop: {}", uri);
            self->services().runtime().spawn([opener = self->m_opener, uri] {
                if (auto opened = opener->open_url(uri); !opened)
                    log::warn(log_target, "could not open {}: {}", uri, opened.error().text());
            });
        } else {
            log::info(log_target, "refused a navigation away from the application: {}", uri);
        }
        if (self->m_options.on_navigation_refused) self->m_options.on_navigation_refused(uri);
        return TRUE;
    }

    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) noexcept
    {
        auto self = lock_window(data);
        if (!self) return;
        if (event == WEBKIT_LOAD_STARTED) self->m_page_loaded = false;
        if (event == WEBKIT_LOAD_FINISHED) self->m_page_loaded = true;
    }

    static void on_web_process_terminated(
        WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) noexcept
    {
        log::error(log_target, "the web view's page process ended ({})",
            reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory or terminated");
    }

    static void on_destroy(GtkWidget*, gpointer data) noexcept
    {
        auto self = lock_window(data);
        if (self) {
            self->m_impl->window = nullptr;
            self->m_impl->view = nullptr;
            self->m_dialogs.shutdown();
        }
        if (gtk_main_level() > 0) gtk_main_quit();
    }
};

ShellWindow::ShellWindow(const app::AppContext& context, ShellOptions options)
    : m_context(context)
    , m_options(std::move(options))
    , m_opener(m_options.opener ? m_options.opener : std::make_shared<platform::DesktopOpener>())
    , m_impl(std::make_unique<Impl>())
{
    if (!m_options.services) m_options.services = app::make_app_services();
}

ShellWindow::~ShellWindow()
{
    if (!m_impl) return;
    if (is_main_thread()) {
        m_impl->teardown();
        return;
    }
    // The last holder of the application may be a worker; the GTK objects go
    // on the thread that owns them.
    post_to_main_thread([impl = std::shared_ptr<Impl>(std::move(m_impl))] { impl->teardown(); });
}

namespace {

// One data manager (one storage session) per folder for the whole run, kept
// until the process ends. WebKit writes local storage in batches a moment
// after a change; a window that went before its batch was written would
// otherwise leave the item in the old session alone, and a later window of
// its own session would read the folder without it (the language just
// chosen, lost by a restart of the window). The network process writes what
// is pending when the application quits.
WebKitWebsiteDataManager* shared_data_manager(
    const std::filesystem::path& data_dir, const std::filesystem::path& cache_dir)
{
    // Main thread only, as every GTK object; never destroyed, as WebKit's
    // session must outlive the last window.
    static auto* managers
        = new std::map<std::pair<std::string, std::string>, GObjectPtr<WebKitWebsiteDataManager>>;
    auto& manager = (*managers)[{ data_dir.string(), cache_dir.string() }];
    if (!manager)
        manager.reset(webkit_website_data_manager_new(
            "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
    return WEBKIT_WEBSITE_DATA_MANAGER(g_object_ref(manager.get()));
}

} // namespace

// Persistent storage: the page's saved preferences live in local storage, in
// the application's own data folder.
void ShellWindow::Impl::make_web_context(
    const ShellOptions& options, const app::WindowSettings& settings, const app::AppContext& context)
{
    auto data_dir = options.web_data_dir;
    auto cache_dir = options.web_cache_dir;
    if (!data_dir)
        if (auto base = app::app_data_dir()) data_dir = *base / "webview";
    if (!cache_dir)
        if (auto base = app::app_cache_dir()) cache_dir = *base / "webview";
    if (data_dir && cache_dir && settings.persistent_web_storage) {
        data_manager.reset(shared_data_manager(*data_dir, *cache_dir));
    } else {
        log::warn(log_target, "no home folder: the page's storage lasts only as long as this run");
        data_manager.reset(webkit_website_data_manager_new_ephemeral());
    }
    web_context.reset(webkit_web_context_new_with_website_data_manager(data_manager.get()));
    register_url_schemes(web_context.get(), context, options.services->runtime_owner());
}

// The shell's own scripts and the page's message handler.
Result<void> ShellWindow::Impl::make_content_manager(const app::AppContext& context)
{
    content.reset(webkit_user_content_manager_new());
    for (auto script : context.assets.injected_scripts) {
        std::string text(script);
        WebKitUserScript* user_script
            = webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content.get(), user_script);
        webkit_user_script_unref(user_script);
    }
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(
            content.get(), handler_name, nullptr))
        return fail("the web view's message handler could not be registered");
    return {};
}

void ShellWindow::Impl::make_window(const app::WindowSettings& settings, const app::WindowIcon& pixels)
{
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* as_window = GTK_WINDOW(window);
    gtk_window_set_title(as_window, settings.title.c_str());
    gtk_window_set_default_size(as_window, settings.inner_width, settings.inner_height);
    // The minimum is the web view's own size request, so it bounds the inner
    // size whatever decorations the window gets; GTK hands it on to the
    // window manager as the window's minimum.
    gtk_widget_set_size_request(GTK_WIDGET(view), settings.min_inner_width, settings.min_inner_height);
    gtk_window_set_resizable(as_window, settings.resizable);
    gtk_window_set_decorated(as_window, settings.decorations);
    gtk_window_set_keep_above(as_window, settings.always_on_top);
    gtk_window_set_skip_taskbar_hint(as_window, settings.skip_taskbar);
    GBytes* bytes = g_bytes_new(pixels.data(), pixels.size());
    GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, app::window_icon_side,
        app::window_icon_side, app::window_icon_side * 4);
    gtk_window_set_icon(as_window, icon);
    g_object_unref(icon);
    g_bytes_unref(bytes);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
}

Result<std::shared_ptr<ShellWindow>> ShellWindow::create(const app::AppContext& context, ShellOptions options)
{
    if (!is_main_thread()) return fail("the window can only be created on the main thread");
    const app::WindowSettings* settings = app::find_window(context.config, "main");
    if (!settings) return fail("the configuration has no window \"main\"");
    std::shared_ptr<ShellWindow> self(new ShellWindow(context, std::move(options)));
    auto& impl = *self->m_impl;
    bool development = context.config.front_end == app::FrontEndSource::DevelopmentServer;
    impl.label = settings->label;
    impl.origins.push_back(std::string(app::app_origin));
    if (development)
        for (auto origin : app::development_server_origins)
            impl.origins.push_back(std::string(origin));
    auto connect = [&self](gpointer instance, const char* signal, GCallback callback) {
        g_signal_connect_data(
            instance, signal, callback, new WindowRef(self), &delete_window_ref, GConnectFlags(0));
    };

    impl.make_web_context(self->m_options, *settings, context);
    QZ_TRY_VOID(impl.make_content_manager(context));
    connect(impl.content.get(), "script-message-with-reply-received::quarnel",
        G_CALLBACK(&Impl::on_script_message));

    impl.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl.web_context.get(),
        "user-content-manager", impl.content.get(), nullptr));
    WebKitSettings* web_settings = webkit_web_view_get_settings(impl.view);
    webkit_settings_set_enable_write_console_messages_to_stdout(
        web_settings, self->m_options.log_console_messages);
    webkit_settings_set_javascript_can_open_windows_automatically(web_settings, FALSE);
    webkit_settings_set_enable_developer_extras(web_settings, development);
    connect(impl.view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy));
    connect(impl.view, "load-changed", G_CALLBACK(&Impl::on_load_changed));
    connect(impl.view, "web-process-terminated", G_CALLBACK(&Impl::on_web_process_terminated));
    // The page draws its own tooltips inside the window; GTK's would stay over
    // a dialog the page opens beneath them and run past the window's edge.
    g_signal_connect(impl.view, "notify::has-tooltip",
        G_CALLBACK(+[](GObject* view, GParamSpec*, gpointer) noexcept {
            if (gtk_widget_get_has_tooltip(GTK_WIDGET(view)))
                gtk_widget_set_has_tooltip(GTK_WIDGET(view), FALSE);
        }),
        nullptr);

    impl.make_window(*settings, context.window_icon);
    connect(impl.window, "destroy", G_CALLBACK(&Impl::on_destroy));
    GtkWindow* window = GTK_WINDOW(impl.window);
    self->m_dialogs.set_parent(window);

    std::string page = development
        ? std::string(app::development_server_url)
        : fmt::format("{}/{}", app::app_origin, settings->content == "index.html" ? "" : settings->content);
    webkit_web_view_load_uri(impl.view, page.c_str());
    if (settings->maximized) gtk_window_maximize(window);
    if (settings->fullscreen) gtk_window_fullscreen(window);
    if (settings->visible) {
        gtk_widget_show_all(impl.window);
        if (settings->focused) gtk_window_present(window);
    }
    return self;
}

void ShellWindow::emit(std::string_view event, const Json& payload)
{
    post_to_main_thread(
        [weak = weak_from_this(), name = std::string(event), text = commands::encode_json(payload)] {
            if (auto self = weak.lock()) self->deliver_event(name, text);
        });
}

void ShellWindow::deliver_event(const std::string& event, const std::string& payload_json)
{
    if (!m_impl->view) return;
    call_page_function(event_function_body, Json { { "name", event }, { "payloadJson", payload_json } },
        [event](Result<std::string> delivered) {
            if (!delivered)
                log::debug(
                    log_target, "event {} did not reach the page: {}", event, delivered.error().text());
        });
}

void ShellWindow::call_page_function(
    std::string body, const Json& arguments, std::function<void(Result<std::string>)> done)
{
    if (!m_impl->view) {
        done(fail("the window is closed"));
        return;
    }
    auto* callback = new std::function<void(Result<std::string>)>(std::move(done));
    webkit_web_view_call_async_javascript_function(
        m_impl->view, body.c_str(), static_cast<gssize>(body.size()), to_variant_arguments(arguments),
        nullptr, "quarnel://localhost/__shell", nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) noexcept {
            std::unique_ptr<std::function<void(Result<std::string>)>> callback(
                static_cast<std::function<void(Result<std::string>)>*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), result, &error);
            if (!value) {
                std::string text = error ? error->message : "the script failed";
                if (error) g_error_free(error);
                (*callback)(fail(std::move(text)));
                return;
            }
            std::string json = "null";
            if (!jsc_value_is_undefined(value)) {
                if (char* encoded = jsc_value_to_json(value, 0)) {
                    json = encoded;
                    g_free(encoded);
                }
            }
            g_object_unref(value);
            (*callback)(std::move(json));
        },
        callback);
}

Result<void> ShellWindow::print_current_window()
{
    if (!is_main_thread()) return fail("printing can only be asked for on the main thread");
    if (!m_impl->view) return fail("the current web view is not a window's web view");
    // The print dialog waits for its turn like every other dialog; the call is
    // answered once it is queued.
    m_dialogs.show_exclusive("print", "Print", [weak = weak_from_this()](std::function<void()> done) {
        auto self = weak.lock();
        if (!self || !self->m_impl->view) {
            done();
            return;
        }
        WebKitPrintOperation* operation = webkit_print_operation_new(self->m_impl->view);
        g_signal_connect(operation, "failed",
            G_CALLBACK(+[](WebKitPrintOperation*, GError* error, gpointer) noexcept {
                log::error(log_target, "printing failed: {}", error ? error->message : "unknown error");
            }),
            nullptr);
        // Printing goes on after the dialog; the operation keeps itself until it has finished.
        g_signal_connect(operation, "finished",
            G_CALLBACK(+[](WebKitPrintOperation* op, gpointer) noexcept { g_object_unref(op); }), nullptr);
        auto response = webkit_print_operation_run_dialog(operation, GTK_WINDOW(self->m_impl->window));
        if (response == WEBKIT_PRINT_OPERATION_RESPONSE_CANCEL) g_object_unref(operation);
        done();
    });
    return {};
}

std::optional<std::filesystem::path> ShellWindow::log_dir() const
{
    return platform::app_log_dir();
}

void ShellWindow::end_loop(ExitRequest request)
{
    if (std::exchange(m_exit_requested, true)) return;
    m_exit = request;
    close();
}

void ShellWindow::request_restart()
{
    post_to_main_thread([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->end_loop({ true, 0 });
    });
}

void ShellWindow::request_exit(int code)
{
    post_to_main_thread([weak = weak_from_this(), code] {
        if (auto self = weak.lock()) self->end_loop({ false, code });
    });
}

bool ShellWindow::is_open() const
{
    return m_impl && m_impl->window;
}

void ShellWindow::close()
{
    if (m_impl && m_impl->window) gtk_widget_destroy(m_impl->window);
}

ShellWindow::Geometry ShellWindow::geometry() const
{
    Geometry geometry;
    if (!is_open()) return geometry;
    const char* title = gtk_window_get_title(GTK_WINDOW(m_impl->window));
    geometry.title = title ? title : "";
    geometry.inner_width = gtk_widget_get_allocated_width(GTK_WIDGET(m_impl->view));
    geometry.inner_height = gtk_widget_get_allocated_height(GTK_WIDGET(m_impl->view));
    if (const auto* settings = app::find_window(m_context.config, m_impl->label)) {
        geometry.min_inner_width = settings->min_inner_width;
        geometry.min_inner_height = settings->min_inner_height;
    }
    return geometry;
}

void ShellWindow::resize(int width, int height)
{
    if (is_open()) gtk_window_resize(GTK_WINDOW(m_impl->window), width, height);
}

std::string ShellWindow::current_uri() const
{
    if (!m_impl || !m_impl->view) return {};
    const char* uri = webkit_web_view_get_uri(m_impl->view);
    return uri ? uri : "";
}

} // namespace quarnel::shell::desktop
