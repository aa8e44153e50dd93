#include "tests/support/report_schema.h"

#include <valijson/adapters/nlohmann_json_adapter.hpp>
#include <valijson/schema.hpp>
#include <valijson/schema_parser.hpp>
#include <valijson/validation_results.hpp>
#include <valijson/validator.hpp>

#include "common/run_report.h"

namespace korvex::test {

nlohmann::json ReadReportFile(const std::string& path) { return ReadRunReportFile(path); }

std::string ReportSchemaProblems(const nlohmann::json& report) {
    // parsed once: every test of a run checks its reports against the same schema
    static const nlohmann::json schemaDocument =
        ReadReportFile(std::string(KORVEX_SOURCE_DIR) + "/docs/report.schema.json");
    if (schemaDocument.is_discarded() || schemaDocument.is_null()) {
        return "docs/report.schema.json is missing or no JSON\n";
    }
    valijson::Schema schema;
    valijson::SchemaParser parser;
    valijson::adapters::NlohmannJsonAdapter schemaAdapter(schemaDocument);
    parser.populateSchema(schemaAdapter, schema);

    valijson::Validator validator;
    valijson::ValidationResults results;
    valijson::adapters::NlohmannJsonAdapter reportAdapter(report);
    if (validator.validate(schema, reportAdapter, &results)) {
        return "";
    }
    std::string problems;
    valijson::ValidationResults::Error error;
    while (results.popError(error)) {
        std::string where;
        for (const std::string& part : error.context) {
            where += part;
        }
        problems += where + ": " + error.description + "\n";
    }
    return problems;
}

}  // namespace korvex::test
