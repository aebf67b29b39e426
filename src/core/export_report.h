// What an export of many files tells beside its counts: why each failed
// file failed, and which files were written under another name than their
// own because the destination refused it. Pure data; any thread.
#pragma once

#include "core/json.h"
#include "core/sys_error.h"

#include <string>
#include <string_view>
#include <vector>

namespace quarnel::core {

struct ExportFailure {
    std::string file_id; // as the caller gave it
    std::string reason; // "{operation} {path}: {system text}", or the program's own
    std::string code; // the errno's name ("EINVAL"); "" for a reason that is not a system error
};

struct RenamedExport {
    std::string file_id;
    std::string name; // the file's own name
    std::string written_as; // the name the destination took
};

struct ExportReport {
    std::vector<ExportFailure> failures;
    std::vector<RenamedExport> renamed;

    void failed(std::string_view file_id, const SysError& error);
    void failed(std::string_view file_id, std::string reason);
    void renamed_to(std::string_view file_id, std::string name, std::string written_as);
    // The answer's "failures" ([{fileId, reason, code}], code null for the
    // program's own) and "renamedFiles" ([{fileId, name, writtenAs}]).
    void add_to(Json& answer) const;
};

} // namespace quarnel::core
