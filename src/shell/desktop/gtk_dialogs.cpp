/*
 * Turns each dialog call into a job that can either open its dialog or answer as closed, and runs
 * the jobs one after another on the GTK main loop. A call enqueues its job and posts pump(), which
 * takes the front job and opens it; the response signal then delivers the answer, waking a blocked
 * worker through a promise, and `done` posts the next pump(). The mutex covers what worker threads
 * touch, while the record of the open dialog belongs to the main thread alone.
 */
#include "shell/desktop/gtk_dialogs.h"

#include "core/log.h"
#include "shell/desktop/main_thread.h"
#include "shell/desktop/shell_internal.h"

#include <atomic>
#include <deque>
#include <future>
#include <mutex>

namespace quarnel::shell::desktop {

namespace {

// The one answer of a caller; later answers are dropped.
template<typename T> class Answer {
public:
    explicit Answer(std::function<void(T)> deliver)
        : m_state(std::make_shared<State>(std::move(deliver)))
    {
    }
    void set(T value) const
    {
        // The exchange is atomic, so if two threads answer at once just one of them sees false and
        // delivers.
        if (!m_state->once.exchange(true)) m_state->deliver(std::move(value));
    }

private:
    struct State {
        explicit State(std::function<void(T)> deliver)
            : deliver(std::move(deliver))
        {
        }
        std::function<void(T)> deliver;
        std::atomic<bool> once { false };
    };
    // Shared by all copies, so the copy in a job's `show` and the one in its `cancel` use up the
    // same single answer.
    std::shared_ptr<State> m_state;
};

// An answer that a caller waits for.
template<typename T> struct WaitedAnswer {
    WaitedAnswer()
        : answer([promise = promise](T value) { promise->set_value(std::move(value)); })
    {
    }
    // Declared before `answer`, whose constructor copies this pointer. It is shared because the
    // main thread may still be inside set_value when the waiting thread wakes and destroys this
    // object.
    std::shared_ptr<std::promise<T>> promise = std::make_shared<std::promise<T>>();
    Answer<T> answer;
    // Good for one call, since a promise gives out its future once. An answer set before the wait
    // begins is kept and returned at once.
    T wait() { return promise->get_future().get(); }
};

// What a dialog's response handler needs; freed with the signal connection.
struct ResponseData {
    // Runs first and delivers the answer; `done` follows and frees the turn for the next dialog.
    std::function<void(int response)> on_response;
    std::function<void()> done;
};

void delete_response_data(gpointer data, GClosure*) noexcept
{
    // Deletes the heap-held pointer that connect_response made; the data itself lives on while a
    // running handler holds its copy.
    delete static_cast<std::shared_ptr<ResponseData>*>(data);
}

// A question changes the type for Info only: a question of kind Warning still shows as a warning.
GtkMessageType message_type(platform::MessageKind kind, bool question)
{
    switch (kind) {
    case platform::MessageKind::Info:
        return question ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO;
    case platform::MessageKind::Warning:
        return GTK_MESSAGE_WARNING;
    case platform::MessageKind::Error:
        return GTK_MESSAGE_ERROR;
    }
    return GTK_MESSAGE_OTHER;
}

} // namespace

// One dialog waiting for its turn. `cancel` may be called instead of `show`, or after it if
// shutdown finds the dialog open, so it has to be harmless once the caller has been answered.
struct Job {
    std::string kind;
    std::string title;
    // Main thread: opens the dialog; `done` once it has closed.
    std::function<void(GtkDialogs::State& state, std::function<void()> done)> show;
    // Any thread: answers the caller as if the dialog had been closed.
    std::function<void()> cancel;
};

// Held by shared pointer because tasks posted to the main loop may run after the GtkDialogs object
// is gone; each task keeps its own reference.
struct GtkDialogs::State : std::enable_shared_from_this<GtkDialogs::State> {
    std::mutex mutex; // guards queue, busy and closed
    std::deque<Job> queue;
    // True from the moment pump() takes a job until the task posted by its `done` runs. That is
    // slightly longer than `showing` is set, so no other pump() can open a dialog in between.
    bool busy = false;
    bool closed = false;

    // Main thread only.
    GtkWindow* parent = nullptr;
    struct Showing {
        std::string kind;
        std::string title;
        GtkWidget* dialog = nullptr; // message and question dialogs
        GtkFileChooserNative* chooser = nullptr; // file choosers
        std::function<void()> cancel;
        // Answers a file chooser as if the user had chosen (or closed it).
        std::function<void(std::optional<std::filesystem::path>)> choose;
    };
    std::optional<Showing> showing;

    void enqueue(Job job)
    {
        bool accepted = false;
        {
            std::lock_guard lock(mutex);
            accepted = !closed;
            if (accepted) queue.push_back(std::move(job));
        }
        // The job was moved from only if accepted, so its `cancel` is still usable here. It is
        // called outside the lock because it may run a caller's callback, which could queue
        // another dialog and lock the mutex again.
        if (!accepted) {
            job.cancel();
            return;
        }
        // Posted even while a dialog is open. With jobs A and B queued, the first pump() opens A,
        // the second finds `busy` set and returns, and closing A runs the pump() that opens B.
        post_to_main_thread([self = shared_from_this()] { self->pump(); });
    }

    void pump()
    {
        Job job;
        {
            std::lock_guard lock(mutex);
            if (busy || queue.empty() || closed) return;
            job = std::move(queue.front());
            queue.pop_front();
            busy = true;
        }
        // Has to be set before `show` runs, since show_message and show_chooser store their
        // widgets in it.
        showing = Showing { job.kind, job.title, nullptr, nullptr, job.cancel };
        // To be called on the main thread, as it clears `showing` without the lock.
        auto done = [self = shared_from_this()] {
            self->showing.reset();
            // The next dialog opens from the loop, not from inside the
            // closing one's signal handler.
            post_to_main_thread([self] {
                {
                    std::lock_guard lock(self->mutex);
                    self->busy = false;
                }
                self->pump();
            });
        };
        job.show(*this, std::move(done));
    }

    void connect_response(gpointer instance, std::shared_ptr<ResponseData> data)
    {
        // The plus sign turns the lambda into the plain function pointer that G_CALLBACK needs.
        // With noexcept, an exception ends the process instead of unwinding through GLib's C
        // frames.
        auto on_response = +[](gpointer, int response, gpointer user_data) noexcept {
            // A copy, since the handler's own data may go with the dialog.
            auto local = *static_cast<std::shared_ptr<ResponseData>*>(user_data);
            local->on_response(response);
            local->done();
        };
        g_signal_connect_data(instance, "response", G_CALLBACK(on_response),
            new std::shared_ptr<ResponseData>(data), &delete_response_data, GConnectFlags(0));
    }

    // Opens the dialog and returns without waiting. A question gets No and Yes buttons, anything
    // else a single OK; `answer` receives true for Yes and false for every other response, closing
    // the window included.
    void show_message(const std::string& title, const std::string& text, GtkMessageType type,
        const std::string& yes_label, const std::string& no_label, bool question, bool yes_is_default,
        std::function<void(bool)> answer, std::function<void()> done)
    {
        // The title goes through "%s" so that a percent sign in it is not read as a format.
        GtkWidget* dialog
            = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s", title.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
        if (!text.empty())
            gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
        if (question) {
            gtk_dialog_add_button(
                GTK_DIALOG(dialog), no_label.empty() ? "No" : no_label.c_str(), GTK_RESPONSE_NO);
            gtk_dialog_add_button(
                GTK_DIALOG(dialog), yes_label.empty() ? "Yes" : yes_label.c_str(), GTK_RESPONSE_YES);
            if (yes_is_default) gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_YES);
        } else {
            gtk_dialog_add_button(GTK_DIALOG(dialog), "OK", GTK_RESPONSE_OK);
        }
        auto data = std::make_shared<ResponseData>();
        // Destroying the dialog drops the signal connection and its data, which is why
        // connect_response works from a copy. `done` then clears `showing`, so the dead widget
        // pointer is not kept.
        data->on_response = [dialog, answer](int response) {
            answer(response == GTK_RESPONSE_YES);
            gtk_widget_destroy(dialog);
        };
        data->done = std::move(done);
        connect_response(dialog, data);
        // Lets shutdown() and answer_open_dialog() reach the widget.
        showing->dialog = dialog;
        gtk_widget_show(dialog);
    }

    // `buttons`' empty labels are GTK's own English ones, `accept_default` and
    // "_Cancel".
    void show_chooser(GtkFileChooserAction action, const std::string& title, const char* accept_default,
        const platform::ChooserButtons& buttons, const std::optional<std::filesystem::path>& start_dir,
        const std::string& suggested_name, const std::vector<platform::FileFilter>& filters,
        std::function<void(std::optional<std::filesystem::path>)> answer, std::function<void()> done)
    {
        const char* accept = buttons.accept.empty() ? accept_default : buttons.accept.c_str();
        const char* cancel = buttons.cancel.empty() ? "_Cancel" : buttons.cancel.c_str();
        GtkFileChooserNative* chooser
            = gtk_file_chooser_native_new(title.c_str(), parent, action, accept, cancel);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
        GtkFileChooser* as_chooser = GTK_FILE_CHOOSER(chooser);
        // GTK then asks the user before an existing file is chosen for saving.
        if (action == GTK_FILE_CHOOSER_ACTION_SAVE)
            gtk_file_chooser_set_do_overwrite_confirmation(as_chooser, TRUE);
        if (start_dir) gtk_file_chooser_set_current_folder(as_chooser, start_dir->c_str());
        if (!suggested_name.empty()) gtk_file_chooser_set_current_name(as_chooser, suggested_name.c_str());
        for (const auto& type : filters) {
            GtkFileFilter* filter = gtk_file_filter_new(); // floating: the chooser takes it
            gtk_file_filter_set_name(filter, type.name.c_str());
            // Extensions come without a dot: "png" becomes the pattern "*.png". A file needs to
            // match just one of a filter's patterns.
            for (const auto& extension : type.extensions)
                gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
            gtk_file_chooser_add_filter(as_chooser, filter);
        }
        // The chooser's one ending, whether the user answered or a test did.
        auto finish = std::make_shared<std::function<void(std::optional<std::filesystem::path>)>>();
        *finish = [chooser, answer, done = std::move(done), finished = false](
                      std::optional<std::filesystem::path> chosen) mutable {
            // The flag lives in the one function object that both routes share through `finish`. A
            // second run would release the chooser twice and end the job's turn twice.
            if (std::exchange(finished, true)) return;
            answer(std::move(chosen));
            gtk_native_dialog_hide(GTK_NATIVE_DIALOG(chooser));
            // GTK's own chooser still has loading work queued right after it
            // is shown; it is released once that has drained.
            g_idle_add_full(
                G_PRIORITY_LOW,
                [](gpointer object) noexcept -> gboolean {
                    g_object_unref(object);
                    return G_SOURCE_REMOVE;
                },
                chooser, nullptr);
            done();
        };
        auto data = std::make_shared<ResponseData>();
        data->on_response = [chooser, finish](int response) {
            std::optional<std::filesystem::path> chosen;
            // Any other response leaves `chosen` empty, which the caller reads as closed. So does
            // an accepted choice without a local file name, for which GTK returns null.
            if (response == GTK_RESPONSE_ACCEPT) {
                if (char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
                    chosen = std::filesystem::path(file);
                    g_free(file);
                }
            }
            (*finish)(std::move(chosen));
        };
        // Empty because `finish` calls the real `done` itself; the `choose` route emits no
        // response signal and would otherwise never end its turn.
        data->done = [] {};
        connect_response(chooser, data);
        showing->chooser = chooser;
        showing->choose
            = [finish](std::optional<std::filesystem::path> chosen) { (*finish)(std::move(chosen)); };
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    }
};

GtkDialogs::GtkDialogs()
    : m_state(std::make_shared<State>())
{
}

GtkDialogs::~GtkDialogs() = default;

static bool refuse_on_main_thread(std::string_view what)
{
    // The job would be posted to this same thread, which could not run it while blocked in wait().
    if (!is_main_thread()) return false;
    log::error(log_target, "a {} dialog was asked for on the main thread; it counts as closed", what);
    return true;
}

std::optional<std::filesystem::path> GtkDialogs::save_file(const platform::SaveDialogOptions& options)
{
    if (refuse_on_main_thread("save")) return std::nullopt;
    WaitedAnswer<std::optional<std::filesystem::path>> waited;
    auto answer = waited.answer;
    // The first function opens the dialog on the main thread and the second answers with no path;
    // whichever is called, wait() below returns.
    m_state->enqueue({ "save", options.title,
        [options, answer](State& state, std::function<void()> done) {
            state.show_chooser(
                GTK_FILE_CHOOSER_ACTION_SAVE, options.title, "_Save", options.buttons, options.start_dir,
                options.suggested_name, options.filters, [answer](auto path) { answer.set(std::move(path)); },
                std::move(done));
        },
        [answer] { answer.set(std::nullopt); } });
    return waited.wait();
}

std::optional<std::filesystem::path> GtkDialogs::pick_folder(const platform::FolderDialogOptions& options)
{
    if (refuse_on_main_thread("folder")) return std::nullopt;
    WaitedAnswer<std::optional<std::filesystem::path>> waited;
    auto answer = waited.answer;
    m_state->enqueue({ "folder", options.title,
        [options, answer](State& state, std::function<void()> done) {
            // The empty name and filter list make show_chooser skip those settings, which have no
            // use when picking a folder.
            state.show_chooser(
                GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, options.title, "_Select", options.buttons,
                options.start_dir, {}, {}, [answer](auto path) { answer.set(std::move(path)); },
                std::move(done));
        },
        [answer] { answer.set(std::nullopt); } });
    return waited.wait();
}

bool GtkDialogs::ask(const platform::QuestionOptions& options)
{
    if (refuse_on_main_thread("question")) return false;
    WaitedAnswer<bool> waited;
    // The callback may run on the main thread or, after shutdown, right here before the wait; the
    // promise holds the value in both cases.
    ask_then(options, [answer = waited.answer](bool yes) { answer.set(yes); });
    return waited.wait();
}

void GtkDialogs::ask_then(const platform::QuestionOptions& options, std::function<void(bool yes)> answered)
{
    Answer<bool> answer(std::move(answered));
    // `options` is captured by copy, since this function returns before the dialog opens and the
    // caller's object may be gone by then.
    m_state->enqueue({ "question", options.title,
        [options, answer](State& state, std::function<void()> done) {
            state.show_message(
                options.title, options.message, message_type(options.kind, true), options.yes_label,
                options.no_label, true, options.yes_is_default, [answer](bool yes) { answer.set(yes); },
                std::move(done));
        },
        [answer] { answer.set(false); } });
}

void GtkDialogs::message(const std::string& title, const std::string& text, platform::MessageKind kind)
{
    if (refuse_on_main_thread("message")) return;
    // The bool only signals that the dialog has ended; its value is not looked at.
    WaitedAnswer<bool> waited;
    auto answer = waited.answer;
    m_state->enqueue({ "message", title,
        [title, text, kind, answer](State& state, std::function<void()> done) {
            state.show_message(
                title, text, message_type(kind, false), {}, {}, false, false,
                [answer](bool) { answer.set(true); }, std::move(done));
        },
        [answer] { answer.set(false); } });
    (void)waited.wait();
}

void GtkDialogs::show_exclusive(
    std::string kind, std::string title, std::function<void(std::function<void()> done)> show)
{
    // This job has no answer to give, so its `cancel` does nothing: if shutdown finds it still
    // queued, it is dropped without running `show`.
    m_state->enqueue({ std::move(kind), std::move(title),
        [show = std::move(show)](State&, std::function<void()> done) { show(std::move(done)); }, [] {} });
}

void GtkDialogs::set_parent(void* gtk_window)
{
    // Read when a dialog is created, so a change affects later dialogs and not one already open.
    m_state->parent = static_cast<GtkWindow*>(gtk_window);
}

void GtkDialogs::shutdown()
{
    std::deque<Job> pending;
    {
        // Closing and emptying the queue under one lock leaves no gap for a job to slip in
        // unanswered. The cancels run after the lock is released because their callbacks may call
        // enqueue().
        std::lock_guard lock(m_state->mutex);
        m_state->closed = true;
        pending.swap(m_state->queue);
    }
    for (auto& job : pending)
        job.cancel();
    if (auto& showing = m_state->showing) {
        // The caller is answered before the widget goes, so a response arriving later is dropped
        // by Answer.
        if (showing->cancel) showing->cancel();
        if (showing->dialog) gtk_widget_destroy(showing->dialog);
        if (showing->chooser) gtk_native_dialog_hide(GTK_NATIVE_DIALOG(showing->chooser));
        showing.reset();
    }
    m_state->parent = nullptr;
}

std::optional<GtkDialogs::OpenDialog> GtkDialogs::open_dialog() const
{
    // Also empty in the short gap between one dialog's closing and the next one's opening, even
    // with jobs queued.
    if (!m_state->showing) return std::nullopt;
    return OpenDialog { m_state->showing->kind, m_state->showing->title };
}

bool GtkDialogs::answer_open_dialog(const std::string& answer)
{
    auto& showing = m_state->showing;
    if (!showing) return false;
    if (showing->dialog) {
        // "cancel" and any unknown word count as closing the window, so a question answered with
        // "maybe" yields false.
        int response = answer == "yes" ? GTK_RESPONSE_YES
            : answer == "no"           ? GTK_RESPONSE_NO
            : answer == "ok"           ? GTK_RESPONSE_OK
                                       : GTK_RESPONSE_DELETE_EVENT;
        // The response handler runs inside this call, so `showing` is already cleared when it
        // returns.
        gtk_dialog_response(GTK_DIALOG(showing->dialog), response);
        return true;
    }
    if (showing->choose) {
        // GTK's chooser widget fills in its file name asynchronously; a test
        // answers the chooser the way its response handler would.
        auto choose = showing->choose;
        // Calls a copy, since finishing resets `showing` and would destroy the stored function
        // while it runs. Any text but "cancel" is taken as a path.
        choose(answer == "cancel" ? std::nullopt : std::optional<std::filesystem::path>(answer));
        return true;
    }
    // A show_exclusive dialog ends up here: its widget is not recorded in `showing`, so there is
    // nothing to answer through.
    return false;
}

} // namespace quarnel::shell::desktop
