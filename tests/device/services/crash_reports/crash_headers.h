// Crash report headers shared by the tests of this folder.
#pragma once

namespace quarnel::crash_report_test {

// First lines as current devices write them.
constexpr const char* app_crash_header
    = R"json({"app_name":"MobileSafari","timestamp":"2024-05-01 10:10:10.00 +0300","app_version":"17.4",)json"
      R"json("bug_type":"309","os_version":"iPhone OS 17.4.1 (21E236)","name":"MobileSafari",)json"
      R"json("incident_id":"6C1E3C36-2B55-4A43-9D0F-4B6A0F1C2D3E"})json"
      "\n";
constexpr const char* jetsam_header
    = R"json({"bug_type":"298","timestamp":"2024-05-01 10:10:10.00 +0300","os_version":"iPhone OS 17.4.1 (21E236)",)json"
      R"json("incident_id":"A1B2"})json"
      "\n";
constexpr const char* panic_header
    = R"json({"bug_type":"210","timestamp":"2024-05-02 08:00:00.00 +0300","os_version":"iPhone OS 17.4.1 (21E236)",)json"
      R"json("incident_id":"P1"})json"
      "\n";

} // namespace quarnel::crash_report_test
