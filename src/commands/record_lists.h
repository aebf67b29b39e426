// A list of reader records as the page receives it: a JSON array of each
// record's to_json (found in the record's own namespace).
#pragma once

#include "core/json.h"

#include <vector>

namespace quarnel::commands {

template<typename Record> Json json_list(const std::vector<Record>& records)
{
    Json list = Json::array();
    for (const auto& record : records)
        list.push_back(to_json(record));
    return list;
}

} // namespace quarnel::commands
