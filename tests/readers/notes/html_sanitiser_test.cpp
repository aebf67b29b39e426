// The note body cleaner and the legacy snippet, on fragments as they come
// from a backup, hostile ones included.
#include "readers/notes/html_sanitiser.h"
#include "repeated_text.h"

#include <gtest/gtest.h>
#include <string>

using namespace quarnel::readers::notes;

namespace {

// Passes HTML fragments to the two functions that handle note bodies and compares the exact string
// that comes back. sanitise_note_html parses the fragment and writes back only allowed markup, but
// a body nested too deeply or too large is written as text without being parsed.
// html_to_plain_text drops all markup, decodes some character references and cuts the text to 120
// characters.
TEST(SanitiseNoteHtml, KeepsAllowedMarkupAndAllText)
{
    struct Case {
        const char* name;
        std::string html;
        std::string cleaned;
    };
    // The output is written from the parsed tree, not copied: open li and b elements are closed
    // and a tbody appears around the row. A tag that is not allowed goes while its text stays, as
    // with title.
    const Case cases[] = {
        { "note markup", "<div>Hello</div><div>World<br>!</div>", "<div>Hello</div><div>World<br>!</div>" },
        { "formatting", "<b>Bold</b> <i>it</i> <u>u</u> <strike>s</strike>",
            "<b>Bold</b> <i>it</i> <u>u</u> <strike>s</strike>" },
        { "lists and tables",
            "<ul><li>a<li>b</ul><table><tr><td colspan=\"2\" onclick=\"x()\">c</td></tr></table>",
            "<ul><li>a</li><li>b</li></ul><table><tbody><tr><td colspan=\"2\">c</td></tr></tbody></table>" },
        { "unknown tags unwrapped", "<font color=red>kırmızı</font><custom-tag>x</custom-tag>", "kırmızıx" },
        { "comments dropped", "a<!-- gizli -->b", "ab" },
        { "text re-escaped", "1 &lt; 2 &amp;&amp; 3 &gt; 2 \"q\"", "1 &lt; 2 &amp;&amp; 3 &gt; 2 \"q\"" },
        { "bare markup characters", "a < b > c & d", "a &lt; b &gt; c &amp; d" },
        { "document tags ignored", "<html><head><title>t</title></head><body><p>p</p></body></html>",
            "t<p>p</p>" },
        { "unclosed tags closed", "<b>open <i>both", "<b>open <i>both</i></b>" },
        { "empty", "", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sanitise_note_html(c.html), c.cleaned);
    }
}

TEST(SanitiseNoteHtml, RemovesScriptsHandlersAndForeignAddresses)
{
    struct Case {
        const char* name;
        std::string html;
        std::string cleaned;
    };
    // Scripts and styles go with their content; other disallowed elements leave their text. An
    // address is judged after references are decoded and control characters removed, so the
    // mixed-case link with a tab inside is still javascript: and loses its href. Only http, https
    // and mailto pass; a relative path has no scheme and goes as well. A link stays without its
    // address, and its rel is set whatever the note said.
    const Case cases[] = {
        { "script with content", "a<script>alert(1)</script>b", "ab" },
        { "style with content", "<style>body{display:none}</style>x", "x" },
        { "script in a foreign element", "<svg><script>alert(1)</script><text>t</text></svg>", "t" },
        { "event handler", "<div onclick=\"steal()\" title=\"başlık\">x</div>",
            "<div title=\"başlık\">x</div>" },
        { "javascript link", "<a href=\"javascript:alert(1)\">l</a>",
            "<a rel=\"noopener noreferrer\">l</a>" },
        { "javascript link hidden by case, controls and entities",
            "<a href=\" JaVa&#x09;Script&colon;alert(1)\">l</a>", "<a rel=\"noopener noreferrer\">l</a>" },
        { "data image", "<img src=\"data:image/png;base64,AAAA\" alt=\"r\">", "<img alt=\"r\">" },
        { "relative link", "<a href=\"/etc/passwd\">l</a>", "<a rel=\"noopener noreferrer\">l</a>" },
        { "http, https and mailto kept",
            "<a href=\"HTTP://a.example/x?a=1&amp;b=2\" target=\"_blank\" rel=\"opener\">h</a>"
            "<a href=\"mailto:ali@example.com\">m</a><img src=\" https://a.example/i.png \" onerror=\"x()\">",
            "<a href=\"HTTP://a.example/x?a=1&amp;b=2\" rel=\"noopener noreferrer\">h</a>"
            "<a href=\"mailto:ali@example.com\" rel=\"noopener noreferrer\">m</a>"
            "<img src=\"https://a.example/i.png\">" },
        { "style attribute and forms",
            "<p style=\"position:fixed\">p</p><form action=\"x\"><input value=v>f</form>", "<p>p</p>f" },
        { "iframe and object", "<iframe src=\"https://e.example\">i</iframe><object data=\"x\">o</object>",
            "io" },
        { "attribute breaking out", "<img alt='\"><script>alert(1)</script>'>",
            "<img alt=\"&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;\">" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sanitise_note_html(c.html), c.cleaned);
    }
}

TEST(SanitiseNoteHtml, NestingBeyondTheBoundIsWrittenAsText)
{
    // Deep enough for the parser's square-law slowdown to matter: the text
    // survives, the markup does not.
    std::string deep = repeated("<div>", max_parsed_nesting + 1) + "metin & <script>alert(1)</script>son";
    // One level past the bound switches to the text path: the div tags go, and the script goes
    // with its content, as on the parsed path.
    EXPECT_EQ(sanitise_note_html(deep), "metin & son");
    std::string deep_svg = repeated("<svg><g>", 5000);
    EXPECT_EQ(sanitise_note_html(deep_svg), "");

    // At the bound, and long flat notes, are parsed.
    std::string at_bound = repeated("<div>", max_parsed_nesting) + "x";
    // Exactly at the bound the body is still parsed, which shows in the closing tags added for the
    // open ones.
    EXPECT_EQ(sanitise_note_html(at_bound), at_bound + repeated("</div>", max_parsed_nesting));
    // Length is not depth: 5000 closed div and 2000 unclosed li elements are not taken for nesting
    // beyond the bound, so the lists come back with their items closed.
    std::string lines = repeated("<div>satır</div>", 5000) + repeated("<ul><li>a<li>b</ul>", 1000);
    EXPECT_EQ(sanitise_note_html(lines),
        repeated("<div>satır</div>", 5000) + repeated("<ul><li>a</li><li>b</li></ul>", 1000));
}

TEST(SanitiseNoteHtml, OversizedBodyIsWrittenAsText)
{
    // Fifteen bytes over the bound with the tags, one byte over by text alone. The quote shows
    // which path ran: parsed text keeps it as it is, and here it comes out as a character
    // reference.
    std::string big = "<b>" + std::string(max_parsed_body_bytes, 'a') + "</b><i>\"</i>";
    EXPECT_EQ(sanitise_note_html(big), std::string(max_parsed_body_bytes, 'a') + "&quot;");
}

TEST(SanitiseNoteHtml, BytesThatAreNotUtf8BecomeReplacementCharacters)
{
    // The byte FF cannot occur in UTF-8. It alone is replaced, by the three bytes of U+FFFD, and
    // the markup after it is still parsed.
    EXPECT_EQ(sanitise_note_html("a\xff<b>b</b>"), "a\xEF\xBF\xBD<b>b</b>");
}

TEST(HtmlToPlainText, KeepsTheTextOnlyAndCutsAt120Characters)
{
    struct Case {
        const char* name;
        std::string html;
        std::string text;
    };
    const Case cases[] = {
        { "divs and breaks", "<div>Hello</div><div>World<br>!</div>", "Hello\nWorld\n!" },
        { "tags go whole", "<b>Kalın</b> yazı", "Kalın yazı" },
        { "any case, attributes, self-closing", "a<BR>b<br/>c<P class=\"x\">d<li>e", "a\nb\nc\nd\ne" },
        { "attributes with \">\" inside quotes", "<a href=\"x>y\" title='>'>bağlantı</a>", "bağlantı" },
        { "scripts and styles with their content", "x<script>alert('<b>')</script><style>b{}</style>y",
            "xy" },
        { "a lone \"<\" is text", "a < b", "a < b" },
        { "a tag left open at the end", "metin <b", "metin" },
        { "comments", "a<!-- <b>gizli</b> -->b", "ab" },
        { "character references", "Tom &amp; Jerry &lt;3&gt; &quot;&apos;&#351;&#x15F;&#X15e;",
            "Tom & Jerry <3> \"'şşŞ" },
        { "references that are not", "&copy; &#; &#xZZ; &#65 &", "&copy; &#; &#xZZ; &#65 &" },
        { "references to no character", "&#0;&#xD800;&#x110000;", "\uFFFD\uFFFD\uFFFD" },
        { "trimmed", " \n<div> x </div>&nbsp;\u00a0", "x" },
        { "120 characters, not bytes", repeated("ş", 500), repeated("ş", 120) },
        { "120 characters of text, not of markup", repeated("<b>ş</b>", 200), repeated("ş", 120) },
        { "trimmed after the cut", repeated("a", 119) + "  b", repeated("a", 119) },
        { "empty", "", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(html_to_plain_text(c.html), c.text);
    }
}

} // namespace
