// Run reports for tests: reading one and checking it against the JSON Schema in docs/.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace korvex::test {

// The report file at `path`, or a discarded document when it is missing or no JSON.
nlohmann::json ReadReportFile(const std::string& path);

// Validates `report` against docs/report.schema.json and returns one line per violation (where
// in the document and what rule); an empty text means the report has the schema's shape.
std::string ReportSchemaProblems(const nlohmann::json& report);

}  // namespace korvex::test
