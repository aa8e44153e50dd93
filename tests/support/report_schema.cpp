/*
 * Reads run reports and validates one by handing a temporary copy to a Python script. Whatever the
 * script prints becomes the returned text, and the copy, once created, is removed on each way out.
 */
#include "tests/support/report_schema.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <cstdlib>

#include "common/run_report.h"

namespace korvex::test {

nlohmann::json ReadReportFile(const std::string& path) { return ReadRunReportFile(path); }

std::string ReportSchemaProblems(const nlohmann::json& report) {
    // The schema is checked by the same validator a build server would use on the report
    // file: the system Python's jsonschema, run on a copy of the document.
    std::string copy = (std::filesystem::temp_directory_path() / "korvex_report_XXXXXX.json").string();
    // The 5 is the length of ".json"; the Xs before it are replaced in place, so `copy` then names
    // the created file.
    const int fd = mkstemps(copy.data(), 5);
    if (fd < 0) {
        return "no temporary file for the schema check\n";
    }
    const std::string text = report.dump();
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    if (!written) {
        std::filesystem::remove(copy);
        return "the report copy for the schema check could not be written\n";
    }
    // With 2>&1 Python's own errors also end up in the result.
    const std::string command = std::string("/usr/bin/python3 ") + KORVEX_SOURCE_DIR +
                                "/tools/check_report_schema.py " + KORVEX_SOURCE_DIR +
                                "/docs/report.schema.json " + copy + " 2>&1";
    std::string problems;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::array<char, 512> buffer{};
        while (std::fgets(buffer.data(), static_cast<int>(buffer.size()), pipe) != nullptr) {
            problems += buffer.data();
        }
        const int status = pclose(pipe);
        // A failing status without output must not pass for an empty list of problems. The number
        // shown is the raw wait status, not the exit code.
        if (status != 0 && problems.empty()) {
            problems = "the schema check could not run (status " + std::to_string(status) + ")\n";
        }
    } else {
        problems = "the schema check could not be started\n";
    }
    std::filesystem::remove(copy);
    return problems;
}

}  // namespace korvex::test
