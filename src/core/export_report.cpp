/*
 * Collects an export's failures and renamings in call order and writes them into a JSON answer as
 * two arrays. Both ways of recording a failure fill the same list; a reason given as plain text
 * leaves the code empty, which the answer shows as null. Writing only reads the lists, so it
 * belongs after the last recording.
 */
#include "core/export_report.h"

namespace quarnel::core {

void ExportReport::failed(std::string_view file_id, const SysError& error)
{
    failures.push_back({ std::string(file_id), error.text(), error.code_name() });
}

void ExportReport::failed(std::string_view file_id, std::string reason)
{
    failures.push_back({ std::string(file_id), std::move(reason), {} });
}

void ExportReport::renamed_to(std::string_view file_id, std::string name, std::string written_as)
{
    renamed.push_back({ std::string(file_id), std::move(name), std::move(written_as) });
}

void ExportReport::add_to(Json& answer) const
{
    Json list = Json::array();
    for (const auto& failure : failures) {
        Json item = Json::object();
        item["fileId"] = failure.file_id;
        item["reason"] = failure.reason;
        item["code"] = failure.code.empty() ? Json(nullptr) : Json(failure.code);
        list.push_back(std::move(item));
    }
    // Set even when nothing failed, so a reader finds an empty array and not a missing key.
    answer["failures"] = std::move(list);
    Json names = Json::array();
    for (const auto& file : renamed) {
        Json item = Json::object();
        item["fileId"] = file.file_id;
        item["name"] = file.name;
        item["writtenAs"] = file.written_as;
        names.push_back(std::move(item));
    }
    answer["renamedFiles"] = std::move(names);
}

} // namespace quarnel::core
