/*
 * Turns the relay's raw bytes into trimmed text lines and holds the latest of them for a poller.
 * The splitter carries an unfinished line from one feed to the next. The buffer is shared under
 * its mutex: reset opens a session and returns its generation, and append takes lines only with
 * that number, so a replaced reader's late lines are refused.
 */
#include "device/services/syslog/syslog_lines.h"

#include "core/utf8.h"
#include "device/services/syslog/vis_escapes.h"

namespace quarnel::device::services::syslog {

std::vector<std::string> SyslogLineSplitter::feed(std::span<const std::byte> bytes)
{
    std::vector<std::string> lines;
    for (std::byte b : bytes) {
        char c = static_cast<char>(b);
        if (c == '\0') continue;
        if (c == '\n') {
            finish(m_pending, lines);
            m_pending.clear();
            continue;
        }
        m_pending.push_back(c);
        if (m_pending.size() < max_line_bytes) continue;
        // Cut before an escape or a UTF-8 sequence that is still coming in.
        std::size_t cut = vis_safe_cut(m_pending, m_pending.size());
        // With E2 82 of a three-byte character at the end, the loop steps back over 82 and the
        // next test over E2, so both bytes open the next piece. Stopping at 1 keeps these steps
        // from emptying the cut.
        for (std::size_t back = 0; back < 3 && cut > 1 && core::is_utf8_continuation(m_pending[cut - 1]);
             ++back)
            --cut;
        if (cut > 1 && static_cast<unsigned char>(m_pending[cut - 1]) >= 0xc0) --cut;
        finish(std::string_view(m_pending).substr(0, cut), lines);
        m_pending.erase(0, cut);
    }
    return lines;
}

void SyslogLineSplitter::finish(std::string_view raw, std::vector<std::string>& lines)
{
    std::string text = core::utf8_lossy(decode_vis_escapes(raw));
    std::string_view line = core::trim_white_space(text);
    if (!line.empty()) lines.emplace_back(line);
}

Result<std::uint64_t> SyslogLineBuffer::reset()
{
    auto guard = m_mutex.lock();
    if (guard.poisoned()) return fail(std::string(poisoned_lock_text));
    m_lines.emplace();
    m_lines->emplace_back(session_start_line);
    return ++m_generation;
}

bool SyslogLineBuffer::append(std::uint64_t generation, std::string line)
{
    auto guard = m_mutex.lock();
    if (guard.poisoned() || !m_lines || generation != m_generation) return false;
    // At capacity the oldest line makes room, which in time includes the session start line.
    if (m_lines->size() >= capacity) m_lines->pop_front();
    m_lines->push_back(std::move(line));
    return true;
}

Result<std::vector<std::string>> SyslogLineBuffer::lines()
{
    auto guard = m_mutex.lock();
    if (guard.poisoned()) return fail(std::string(poisoned_lock_text));
    if (!m_lines) return std::vector<std::string> {};
    return std::vector<std::string>(m_lines->begin(), m_lines->end());
}

} // namespace quarnel::device::services::syslog
