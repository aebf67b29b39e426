// The language of the page's interface, as a command's optional `language`
// argument names it, for the texts of the native dialogs the backend opens on
// the page's behalf: the dialog must speak the language the page speaks.
#pragma once

#include "core/ascii_text.h"

#include <optional>
#include <string>
#include <string_view>

namespace quarnel::core {

enum class InterfaceLanguage { English, Turkish };

// "tr" in any letter case is Turkish; any other text (a region-qualified tag
// included) is English; none when the caller named no language.
inline std::optional<InterfaceLanguage> interface_language(const std::optional<std::string>& language)
{
    if (!language) return std::nullopt;
    return equals_ignoring_ascii_case(*language, "tr") ? InterfaceLanguage::Turkish
                                                       : InterfaceLanguage::English;
}

// One text of a dialog in both languages, and the text a caller that names no
// language has always been shown.
struct DialogText {
    std::string_view english;
    std::string_view turkish;
    std::string_view unnamed;

    std::string in(const std::optional<std::string>& language) const
    {
        auto chosen = interface_language(language);
        if (!chosen) return std::string(unnamed);
        return std::string(*chosen == InterfaceLanguage::Turkish ? turkish : english);
    }
};

// The buttons of the native file choosers, with GTK's mnemonics; a caller that
// names no language keeps the toolkit's English ones.
inline constexpr DialogText save_button { .english = "_Save", .turkish = "_Kaydet", .unnamed = "_Save" };
inline constexpr DialogText select_button { .english = "_Select", .turkish = "_Seç", .unnamed = "_Select" };
inline constexpr DialogText cancel_button { .english = "_Cancel", .turkish = "_İptal", .unnamed = "_Cancel" };

} // namespace quarnel::core
