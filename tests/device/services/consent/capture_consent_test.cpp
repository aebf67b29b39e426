// The capture consents: kinds, the native question and the store's checks.
#include "device/services/consent/capture_consent.h"

#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::device::services::consent;
using namespace std::chrono_literals;

namespace {

// Answers each question with the next scripted answer and keeps what it was asked.
class RecordingDialogs final : public platform::Dialogs {
public:
    explicit RecordingDialogs(std::vector<bool> answers)
        : m_answers(std::move(answers))
    {
    }
    std::optional<std::filesystem::path> save_file(const platform::SaveDialogOptions&) override { return {}; }
    std::optional<std::filesystem::path> pick_folder(const platform::FolderDialogOptions&) override
    {
        return {};
    }
    bool ask(const platform::QuestionOptions& options) override
    {
        // Recorded before the answer is looked up, so the number of questions so far, less one, is
        // the index of this question's answer. Once the script runs out the answer is No.
        asked.push_back(options);
        return asked.size() <= m_answers.size() && m_answers[asked.size() - 1];
    }
    // Holds the question open until answer_held.
    void ask_then(const platform::QuestionOptions& options, std::function<void(bool)> answered) override
    {
        // Both lists grow together, so held[i] is the callback of asked[i] as long as hold was set
        // from the start. No scripted answer is given here; the test calls the callback itself.
        if (hold) {
            asked.push_back(options);
            held.push_back(std::move(answered));
            return;
        }
        // Calls back before ask_then returns, which grant_now relies on.
        answered(ask(options));
    }
    void message(const std::string&, const std::string&, platform::MessageKind) override { }

    // Also serves as the position in the scripted answers: a question that was held open still
    // uses up its slot.
    std::vector<platform::QuestionOptions> asked;
    bool hold = false;
    // These run after the call that asked has returned, so what they refer to, such as the test's
    // list of answers, must still exist when they are called.
    std::vector<std::function<void(bool)>> held;

private:
    std::vector<bool> m_answers;
};

// Expected from a store in which nothing has been granted yet, or which has been reset.
const std::string missing_pcap = "Missing required backend consent for Network Packet Capture (pcapd). User "
                                 "authorization must be granted first via grant_capture_consent.";
// Expected once the store has seen a grant but holds none for the kind asked about: another kind
// was granted, or this one was withdrawn or has already been reported as expired.
const std::string no_active_syslog = "No active authorization found for Live System Log (syslog). "
                                     "Authorizations are service-specific; consent "
                                     "for other services does not authorize this operation.";
const std::string no_active_pcap = "No active authorization found for Network Packet Capture (pcapd). "
                                   "Authorizations are service-specific; "
                                   "consent for other services does not authorize this operation.";
// Given by the first check after the time is up. That check also drops the grant, so the next one
// gives the "no active authorization" text.
const std::string expired_pcap
    = "Consent for Network Packet Capture (pcapd) has expired. Explicit user re-authorization is required.";

// Asks, with dialogs that answer at once, and gives the answer.
Result<bool> grant_now(CaptureConsentStore& store, platform::Dialogs& dialogs, std::string_view kind,
    const std::optional<std::string>& language)
{
    // Optional, so that a callback that never ran can be told from the answer No.
    std::optional<bool> answer;
    // The lambda refers to a local variable, so the dialogs must answer before this call returns.
    // Don't use this helper with dialogs that hold questions.
    auto asked = grant_capture_consent(store, dialogs, kind, language, [&](bool yes) { answer = yes; });
    // An unknown kind ends here with its error and without a question being asked.
    if (!asked) return std::unexpected(std::move(asked).error());
    // An expectation and not an assertion, because gtest's fatal assertions return without a value
    // and this function has to return one.
    EXPECT_TRUE(answer.has_value());
    return answer.value_or(false);
}

// Turns both outcomes into one comparable string. It is not a pure query: checking an expired
// grant removes it from the store, so the order and number of calls matter.
std::string check_text(CaptureConsentStore& store, ConsentKind kind, ConsentClock::time_point now)
{
    auto checked = store.check(kind, now);
    return checked ? "ok" : checked.error().text();
}

} // namespace

TEST(CaptureConsent, ParsesKindsInAnyAsciiCase)
{
    struct Case {
        const char* text;
        std::optional<ConsentKind> kind;
        // Empty for the accepted kinds, where it is not compared.
        const char* error;
    };
    // Case is folded but nothing is trimmed, so " pcap" is unknown and its message has two spaces,
    // one of them from the input. The message quotes the folded text: "PCAPD" comes back as
    // "pcapd".
    const Case cases[] = {
        { "syslog", ConsentKind::Syslog, "" },
        { "SysLog", ConsentKind::Syslog, "" },
        { "PCAP", ConsentKind::Pcap, "" },
        { " pcap", std::nullopt, "Unknown consent kind:  pcap" },
        { "PCAPD", std::nullopt, "Unknown consent kind: pcapd" },
        { "", std::nullopt, "Unknown consent kind: " },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto kind = parse_consent_kind(c.text);
        if (c.kind) {
            ASSERT_TRUE(kind) << kind.error().text();
            EXPECT_EQ(*kind, *c.kind);
        } else {
            ASSERT_FALSE(kind);
            EXPECT_EQ(kind.error().text(), c.error);
        }
    }
}

TEST(CaptureConsent, AsksInTheChosenLanguage)
{
    struct Case {
        ConsentKind kind;
        std::optional<std::string> language;
        const char* title;
        const char* message;
    };
    const char* syslog_en = "Your iPhone's live system log will be streamed into this app. Logs can contain "
                            "personal information. The permission lasts 5 minutes. Continue?";
    const char* pcap_tr = "iPhone'unuzun ağ trafiği, hangi uygulamanın hangi sunucuyla konuştuğu dahil, bu "
                          "bilgisayara alınacak. Veri yalnızca bellekte tutulur; siz dışa aktarmadıkça diske "
                          "yazılmaz. İzin 5 dakika geçerlidir. Devam edilsin mi?";
    // Turkish is chosen by "tr" alone, in any case. A regional tag such as "tr-TR", an empty
    // string, "en" and no language at all give the English question.
    const Case cases[] = {
        { ConsentKind::Syslog, std::nullopt, "Live system log", syslog_en },
        { ConsentKind::Syslog, "en", "Live system log", syslog_en },
        { ConsentKind::Syslog, "tr-TR", "Live system log", syslog_en },
        { ConsentKind::Syslog, "", "Live system log", syslog_en },
        { ConsentKind::Syslog, "Tr", "Canlı sistem günlüğü",
            "iPhone'unuzun canlı sistem günlüğü bu uygulamaya akıtılacak. Günlükler kişisel bilgi "
            "içerebilir. İzin 5 dakika geçerlidir. Devam edilsin mi?" },
        { ConsentKind::Pcap, "TR", "Ağ trafiği yakalama", pcap_tr },
        { ConsentKind::Pcap, "tr", "Ağ trafiği yakalama", pcap_tr },
        { ConsentKind::Pcap, std::nullopt, "Network traffic capture",
            "Your iPhone's network traffic, including which app talks to which server, will be captured on "
            "this computer. It is kept in memory only and is not written to disk unless you export it. The "
            "permission lasts 5 minutes. Continue?" },
    };
    for (const auto& c : cases) {
        // Keeps a missing language apart from an empty one in a failure's trace.
        SCOPED_TRACE(c.language.value_or("(absent)"));
        auto question = consent_question(c.kind, c.language);
        EXPECT_EQ(question.title, c.title);
        EXPECT_EQ(question.message, c.message);
        // The buttons speak the language of the question's title.
        std::string_view title = c.title;
        // Worked out from the expected title and not from the language, so the test doesn't repeat
        // the choice it is checking. Comparing through string_view compares the text and not the
        // pointers.
        bool turkish = title == "Canlı sistem günlüğü" || title == "Ağ trafiği yakalama";
        EXPECT_EQ(question.yes_label, turkish ? "Evet" : "Yes");
        EXPECT_EQ(question.no_label, turkish ? "Hayır" : "No");
        EXPECT_EQ(question.kind, platform::MessageKind::Warning);
        EXPECT_TRUE(question.yes_is_default);
    }
}

TEST(CaptureConsent, GrantLastsThreeHundredSecondsForItsKindOnly)
{
    CaptureConsentStore store;
    // One starting point is used for the grant and the checks, so the limits are tested to the
    // second without waiting.
    auto t = ConsentClock::now();
    EXPECT_EQ(check_text(store, ConsentKind::Pcap, t), missing_pcap);
    store.grant(ConsentKind::Pcap, t);
    EXPECT_EQ(check_text(store, ConsentKind::Syslog, t), no_active_syslog);
    EXPECT_EQ(check_text(store, ConsentKind::Pcap, t - 5s), "ok"); // a clock that reads earlier
    // The period excludes its end: 299 seconds after the grant is still valid and 300 is not.
    EXPECT_EQ(check_text(store, ConsentKind::Pcap, t + 299s), "ok");
    EXPECT_EQ(check_text(store, ConsentKind::Pcap, t + 299s), "ok"); // not used up
    EXPECT_EQ(check_text(store, ConsentKind::Pcap, t + 300s), expired_pcap);
    // The same moment as the check before, yet another answer, because that check removed the
    // expired grant.
    EXPECT_EQ(check_text(store, ConsentKind::Pcap, t + 300s), no_active_pcap);
    store.grant(ConsentKind::Pcap, t + 400s); // a new grant starts afresh
    // The new grant runs from 400 to 700 seconds, so 699 is its last full second.
    EXPECT_EQ(check_text(store, ConsentKind::Pcap, t + 699s), "ok");
    store.reset();
    // This time lies inside the last grant, so the refusal comes from the reset and not from
    // expiry. The reset also forgets that there ever was a grant, which brings back the first
    // text.
    EXPECT_EQ(check_text(store, ConsentKind::Pcap, t + 400s), missing_pcap);
}

TEST(CaptureConsent, AnswersGrantAndWithdraw)
{
    CaptureConsentStore store;
    // One answer for each question that is really asked: Yes to pcap, No to pcap, Yes to syslog.
    // The unknown kind in between must not use one up.
    RecordingDialogs dialogs({ true, false, true });
    auto granted = grant_now(store, dialogs, "PCAP", "tr");
    ASSERT_TRUE(granted) << granted.error().text();
    EXPECT_TRUE(*granted);
    // The grant was stamped with the real clock, so the check uses the current time too.
    EXPECT_EQ(check_text(store, ConsentKind::Pcap, ConsentClock::now()), "ok");
    // "No" in a later question withdraws the grant that was still valid.
    auto declined = grant_now(store, dialogs, "pcap", std::nullopt);
    ASSERT_TRUE(declined);
    EXPECT_FALSE(*declined);
    // The store now holds no grant, but it has seen one, so this is not the text for a missing
    // consent.
    EXPECT_EQ(check_text(store, ConsentKind::Pcap, ConsentClock::now()), no_active_pcap);
    ASSERT_EQ(dialogs.asked.size(), 2u);
    EXPECT_EQ(dialogs.asked[0].title, "Ağ trafiği yakalama");
    EXPECT_EQ(dialogs.asked[1].title, "Network traffic capture");

    auto unknown = grant_now(store, dialogs, "pcapd", std::nullopt);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().text(), "Unknown consent kind: pcapd");
    EXPECT_EQ(dialogs.asked.size(), 2u); // no question for an unknown kind

    // Gets the third scripted answer, since the unknown kind asked nothing.
    ASSERT_TRUE(*grant_now(store, dialogs, "syslog", std::nullopt));
    auto revoked = revoke_capture_consent(store, "SYSLOG");
    ASSERT_TRUE(revoked);
    EXPECT_TRUE(*revoked);
    EXPECT_EQ(check_text(store, ConsentKind::Syslog, ConsentClock::now()), no_active_syslog);
    // The earlier No has already withdrawn pcap, so there is no grant left to revoke, and the call
    // still reports true.
    EXPECT_TRUE(*revoke_capture_consent(store, "pcap")); // never granted: no error
    EXPECT_EQ(revoke_capture_consent(store, "x").error().text(), "Unknown consent kind: x");
}

// The store is left alone while the question is open, and the answer is
// applied when it comes.
TEST(CaptureConsent, AnswerIsAppliedWhenItComes)
{
    CaptureConsentStore store;
    // Granted beforehand, so that the test can see whether merely opening a new question takes the
    // old grant away.
    store.grant(ConsentKind::Syslog, ConsentClock::now());
    // No scripted answers are needed, because held questions are answered by the test below.
    RecordingDialogs dialogs({});
    dialogs.hold = true;
    std::vector<bool> answers;
    // Success here means that the question was put, not that it was answered with Yes.
    ASSERT_TRUE(grant_capture_consent(
        store, dialogs, "syslog", std::nullopt, [&](bool yes) { answers.push_back(yes); }));
    ASSERT_TRUE(grant_capture_consent(
        store, dialogs, "pcap", std::nullopt, [&](bool yes) { answers.push_back(yes); }));
    // Asserted before the callbacks are indexed below.
    ASSERT_EQ(dialogs.held.size(), 2u);
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(check_text(store, ConsentKind::Syslog, ConsentClock::now()), "ok"); // not withdrawn yet
    // The syslog grant means the store is no longer untouched, hence this text and not the one for
    // missing consent.
    EXPECT_EQ(check_text(store, ConsentKind::Pcap, ConsentClock::now()), no_active_pcap);

    // The second question is answered first, so each callback has to carry its own kind and can't
    // rely on the order of asking.
    dialogs.held[1](true);
    EXPECT_EQ(check_text(store, ConsentKind::Pcap, ConsentClock::now()), "ok");
    dialogs.held[0](false);
    EXPECT_EQ(check_text(store, ConsentKind::Syslog, ConsentClock::now()), no_active_syslog);
    // In the order the answers came, not the order of the questions: pcap's Yes, then syslog's No.
    EXPECT_EQ(answers, (std::vector<bool> { true, false }));
}
