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

// The first line of an app crash as iOS 14 and earlier write it: bug type
// 109, the report's text after it.
constexpr const char* ios14_app_crash_header
    = R"json({"app_name":"Maps","timestamp":"2020-11-20 09:15:02.41 +0300","app_version":"1.0",)json"
      R"json("slice_uuid":"0d1f5d1c-7a3e-3c6b-9d2c-5b1e6a4f8e11","adam_id":0,"build_version":"2054.1.27.16.2",)json"
      R"json("bundleID":"com.apple.Maps","share_with_app_devs":false,"is_first_party":true,"bug_type":"109",)json"
      R"json("os_version":"iPhone OS 14.2 (18B92)","incident_id":"9E0C2B7A-4D51-4B0F-8A43-2C6E1D3F5A70",)json"
      R"json("name":"Maps"})json"
      "\n";

} // namespace quarnel::crash_report_test
