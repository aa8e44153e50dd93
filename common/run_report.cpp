#include "common/run_report.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "common/bsp_file.h"
#include "common/entities.h"
#include "common/messages.h"
#include "common/util.h"

namespace korvex {

namespace {

struct ReportWarning {
    std::string stage;  // the stage of a child run that warned; empty for this run's own
    std::string kind;
    std::string message;
    std::optional<int> entity;
    std::optional<int> brush;
    std::optional<Vec3> position;
};

// Everything the report has recorded so far. One per process: the report describes the run.
struct RunReport {
    bool active = false;
    std::string path;
    std::string version;
    std::string stage = "none";
    std::vector<std::string> commandLine;
    std::chrono::steady_clock::time_point start;
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
    std::vector<std::pair<std::string, double>> phases;
    std::vector<std::pair<std::string, long long>> counts;
    std::vector<ReportWarning> warnings;
    std::vector<Vec3> leakPoints;
    nlohmann::json children = nlohmann::json::array();
    nlohmann::json childTables = nlohmann::json::array();  // those of the last child run
    std::string fatalMessage;
};

RunReport& Report() {
    static RunReport* report = new RunReport;  // never destroyed: a worker may still warn at exit
    return *report;
}

std::mutex& ReportLock() {
    static std::mutex m;
    return m;
}

// The position the next warning of this thread carries, set by ReportWarningPosition.
thread_local std::optional<Vec3> pendingPosition;

void AddOnce(std::vector<std::string>& paths, const std::string& path) {
    for (const std::string& p : paths) {
        if (p == path) {
            return;
        }
    }
    paths.push_back(path);
}

bool StartsWith(const std::string& s, size_t at, const char* prefix) {
    return s.compare(at, std::strlen(prefix), prefix) == 0;
}

// Reads "Entity %i, Brush %i: " at `at`; on success moves `at` past it.
bool ReadBrushHead(const std::string& s, size_t& at, int& entity, int& brush) {
    int used = 0;
    if (std::sscanf(s.c_str() + at, "Entity %d, Brush %d: %n", &entity, &brush, &used) != 2 || used == 0) {
        return false;
    }
    at += static_cast<size_t>(used);
    return true;
}

// The first "(x y z)" of three numbers in the text, as in "light at (12 40 8) has ...".
std::optional<Vec3> PointInText(const std::string& s) {
    for (size_t open = s.find('('); open != std::string::npos; open = s.find('(', open + 1)) {
        float x, y, z;
        int used = 0;
        if (std::sscanf(s.c_str() + open, "(%f %f %f )%n", &x, &y, &z, &used) == 3 && used > 0) {
            return Vec3{x, y, z};
        }
    }
    return std::nullopt;
}

// A warning text: "WARNING: ..." (after any blank lines) or a brush's "Entity %i, Brush %i: ...".
bool RecordWarning(RunReport& r, const std::string& text) {
    size_t at = text.find_first_not_of("\n");
    if (at == std::string::npos) {
        return false;
    }
    ReportWarning w;
    bool warning = false;
    if (StartsWith(text, at, "WARNING: ")) {
        warning = true;
        at += std::strlen("WARNING: ");
    }
    int entity = 0, brush = 0;
    if (ReadBrushHead(text, at, entity, brush)) {
        warning = true;
        w.entity = entity;
        w.brush = brush;
    }
    if (!warning) {
        return false;
    }
    size_t end = text.find_last_not_of("\n ");
    w.message = text.substr(text.find_first_not_of("\n"), end == std::string::npos ? 0 : end + 1 - text.find_first_not_of("\n"));
    w.kind = WarningKind(w.message);
    w.position = pendingPosition ? pendingPosition : PointInText(w.message);
    pendingPosition.reset();
    r.warnings.push_back(std::move(w));
    return true;
}

// A line that prints one count: "%9d label" (the label cut at two blanks, " (" or a comma, and
// holding no digit), or "label: %i" with nothing after the number.
bool ReadCountLine(const std::string& line, std::string& name, long long& value) {
    const char* s = line.c_str();
    char* end = nullptr;
    size_t lead = line.find_first_not_of(' ');
    if (lead != std::string::npos && (std::isdigit(static_cast<unsigned char>(s[lead])) || s[lead] == '-')) {
        errno = 0;
        value = std::strtoll(s + lead, &end, 10);
        if (end == s + lead || errno != 0 || *end != ' ') {
            return false;
        }
        std::string label(end + 1);
        for (const char* cut : {"  ", ","}) {
            label = label.substr(0, label.find(cut));
        }
        // a figure in brackets after the label belongs to the line, not the name
        for (size_t open = label.find(" ("); open != std::string::npos; open = label.find(" (", open + 1)) {
            if (open + 2 < label.size() && std::isdigit(static_cast<unsigned char>(label[open + 2]))) {
                label.resize(open);
                break;
            }
        }
        while (!label.empty() && label.back() == ' ') {
            label.pop_back();
        }
        if (label.empty() || !std::isalpha(static_cast<unsigned char>(label[0]))) {
            return false;
        }
        for (char c : label) {
            if (std::isdigit(static_cast<unsigned char>(c))) {
                return false;
            }
        }
        name = label;
        return true;
    }
    size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(s[0]))) {
        return false;
    }
    for (size_t k = 0; k < colon; ++k) {
        if (!std::isalpha(static_cast<unsigned char>(s[k])) && s[k] != ' ' && s[k] != '_') {
            return false;
        }
    }
    const char* number = s + colon + 1;
    while (*number == ' ') {
        ++number;
    }
    errno = 0;
    value = std::strtoll(number, &end, 10);
    if (end == number || errno != 0 || *end != '\0') {
        return false;
    }
    name = line.substr(0, colon);
    return true;
}

void RecordCounts(RunReport& r, const std::string& text) {
    size_t begin = 0;
    while (begin < text.size()) {
        size_t newline = text.find('\n', begin);
        if (newline == std::string::npos) {
            return;  // only whole lines print a count
        }
        std::string name;
        long long value = 0;
        if (ReadCountLine(text.substr(begin, newline - begin), name, value)) {
            r.counts.emplace_back(name, value);
        }
        begin = newline + 1;
    }
}

nlohmann::json PointJson(const Vec3& p) {
    return nlohmann::json::array({static_cast<double>(p.x), static_cast<double>(p.y), static_cast<double>(p.z)});
}

// Each table of the compiled file in memory against its limit; none when no file was loaded
// or built.
nlohmann::json TablesJson() {
    struct Table {
        const char* name;
        size_t count;
        size_t limit;
        const char* unit;
    };
    const Table tables[] = {
        {"entities", entities.size(), MAX_MAP_ENTITIES, "records"},
        {"entdata", lumpEntityText.size(), MAX_MAP_ENTSTRING, "bytes"},
        {"shaders", lumpShaders.size(), MAX_MAP_SHADERS, "records"},
        {"planes", lumpPlanes.size(), MAX_MAP_PLANES, "records"},
        {"nodes", lumpNodes.size(), MAX_MAP_NODES, "records"},
        {"leafs", lumpLeafs.size(), MAX_MAP_LEAFS, "records"},
        {"leafsurfaces", lumpLeafSurfaces.size(), MAX_MAP_LEAFFACES, "records"},
        {"leafbrushes", lumpLeafBrushes.size(), MAX_MAP_LEAFBRUSHES, "records"},
        {"models", lumpModels.size(), MAX_MAP_MODELS, "records"},
        {"brushes", lumpBrushes.size(), MAX_MAP_BRUSHES, "records"},
        {"brushsides", lumpBrushSides.size(), MAX_MAP_BRUSHSIDES, "records"},
        {"drawverts", lumpDrawVerts.size(), MAX_MAP_DRAW_VERTS, "records"},
        {"drawindexes", lumpDrawIndexes.size(), MAX_MAP_DRAW_INDEXES, "records"},
        {"fogs", lumpFogs.size(), MAX_MAP_FOGS, "records"},
        {"drawsurfaces", lumpDrawSurfaces.size(), MAX_MAP_DRAW_SURFS, "records"},
        {"lightmaps", lumpLightBytes.size(), MAX_MAP_LIGHTING, "bytes"},
        {"lightgrid", lumpGridPoints.size(), MAX_MAP_LIGHTGRID, "records"},
        {"visibility", lumpVisBytes.size(), MAX_MAP_VISIBILITY, "bytes"},
    };
    nlohmann::json out = nlohmann::json::array();
    if (lumpModels.empty() && lumpPlanes.empty() && lumpEntityText.empty()) {
        return out;
    }
    for (const Table& t : tables) {
        out.push_back({{"name", t.name}, {"count", t.count}, {"limit", t.limit}, {"unit", t.unit}});
    }
    return out;
}

// Writes the text beside `path` and renames it over, never through FatalError: the report is
// written while the process ends, perhaps from inside a fatal error. The temporary file is made
// as every output's is, so that no link planted beside the report is followed.
bool WriteAtomically(const std::string& path, const std::string& text) {
    bool ok = false;
    int reason = 0;
    {
        AtomicFileWriter writer(path, std::nothrow);
        if (writer.file() == nullptr) {
            return false;  // errno says why
        }
        ok = std::fwrite(text.data(), 1, text.size(), writer.file()) == text.size();
        reason = errno;
        if (ok) {
            ok = writer.TryCommit();
            reason = errno;
        }
    }
    errno = reason;
    return ok;
}

}  // namespace

std::string WarningKind(const std::string& text) {
    std::string s = text.substr(0, text.find('\n'));
    size_t at = StartsWith(s, 0, "WARNING: ") ? std::strlen("WARNING: ") : 0;
    int entity = 0, brush = 0;
    ReadBrushHead(s, at, entity, brush);
    std::string kind;
    for (size_t k = at; k < s.size(); ++k) {
        bool digit = std::isdigit(static_cast<unsigned char>(s[k])) != 0;
        if (!digit) {
            kind += s[k];
        } else if (kind.empty() || kind.back() != '#') {
            kind += '#';
        }
    }
    while (!kind.empty() && kind.back() == ' ') {
        kind.pop_back();
    }
    return kind;
}

void StartRunReport(const std::string& path, const std::vector<std::string>& commandLine,
                    const std::string& version) {
    std::lock_guard<std::mutex> lock(ReportLock());
    RunReport& r = Report();
    r = RunReport{};
    r.active = true;
    r.path = path;
    r.version = version;
    r.commandLine = commandLine;
    r.start = std::chrono::steady_clock::now();
}

bool RunReportActive() {
    std::lock_guard<std::mutex> lock(ReportLock());
    return Report().active;
}

void ReportStage(const std::string& stage) {
    std::lock_guard<std::mutex> lock(ReportLock());
    Report().stage = stage;
}

void ReportInputFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(ReportLock());
    if (Report().active) {
        AddOnce(Report().inputs, path);
    }
}

void ReportOutputFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(ReportLock());
    if (Report().active && path != Report().path) {
        AddOnce(Report().outputs, path);
    }
}

void ReportPhase(const std::string& name, double seconds) {
    std::lock_guard<std::mutex> lock(ReportLock());
    if (Report().active) {
        Report().phases.emplace_back(name, seconds);
    }
}

void ReportMessageText(int level, const char* text) {
    std::lock_guard<std::mutex> lock(ReportLock());
    RunReport& r = Report();
    if (!r.active || level == MSG_ERROR) {
        return;
    }
    std::string s(text);
    if (RecordWarning(r, s) || level == MSG_CONSOLE_ONLY) {
        return;
    }
    RecordCounts(r, s);
}

void ReportWarningPosition(const Vec3& position) { pendingPosition = position; }

void ReportLeakPoint(const Vec3& point) {
    std::lock_guard<std::mutex> lock(ReportLock());
    if (Report().active) {
        Report().leakPoints.push_back(point);
    }
}

void ReportChildRun(const nlohmann::json& report) {
    std::lock_guard<std::mutex> lock(ReportLock());
    RunReport& r = Report();
    if (!r.active || !report.is_object()) {
        return;
    }
    r.children.push_back(report);
    // its files, warnings, leak and tables become this run's too, so one list says it all
    const nlohmann::json empty = nlohmann::json::array();
    const nlohmann::json files = report.value("files", nlohmann::json::object());
    // a file an earlier stage wrote (the compiled level, its portal file) is passed between the
    // stages, not read from outside the chain
    for (const nlohmann::json& path : files.value("input", empty)) {
        const std::string name = path.get<std::string>();
        if (std::find(r.outputs.begin(), r.outputs.end(), name) == r.outputs.end()) {
            AddOnce(r.inputs, name);
        }
    }
    for (const nlohmann::json& path : files.value("output", empty)) {
        AddOnce(r.outputs, path.get<std::string>());
    }
    for (const nlohmann::json& j : report.value("warnings", empty)) {
        ReportWarning w;
        w.stage = report.value("stage", "");
        w.kind = j.value("kind", "");
        w.message = j.value("message", "");
        if (j.contains("entity")) {
            w.entity = j["entity"].get<int>();
        }
        if (j.contains("brush")) {
            w.brush = j["brush"].get<int>();
        }
        if (j.contains("position")) {
            const nlohmann::json& p = j["position"];
            w.position = Vec3{p[0].get<float>(), p[1].get<float>(), p[2].get<float>()};
        }
        r.warnings.push_back(std::move(w));
    }
    const nlohmann::json leak = report.value("leak", nlohmann::json::object());
    for (const nlohmann::json& p : leak.value("points", empty)) {
        r.leakPoints.push_back(Vec3{p[0].get<float>(), p[1].get<float>(), p[2].get<float>()});
    }
    if (!report.value("tables", empty).empty()) {
        r.childTables = report["tables"];
    }
}

nlohmann::json RunReportDocument(int status, const std::string& error) {
    std::lock_guard<std::mutex> lock(ReportLock());
    const RunReport& r = Report();
    nlohmann::json doc;
    doc["format"] = RUN_REPORT_FORMAT;
    doc["program"] = "korvex";
    doc["version"] = r.version;
    doc["stage"] = r.stage;
    doc["command_line"] = r.commandLine;
    doc["status"] = status;
    doc["error"] = error.empty() ? nlohmann::json(nullptr) : nlohmann::json(error);
    doc["seconds"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - r.start).count();
    std::vector<std::string> outputs = r.outputs;
    if (!r.children.empty()) {
        // a later stage may remove what an earlier one wrote (vis takes the portal file away):
        // the chain's list names what it leaves
        std::erase_if(outputs, [](const std::string& path) { return !std::filesystem::exists(path); });
    }
    doc["files"] = {{"input", r.inputs}, {"output", outputs}};
    doc["phases"] = nlohmann::json::array();
    for (const auto& [name, seconds] : r.phases) {
        doc["phases"].push_back({{"name", name}, {"seconds", seconds}});
    }
    doc["counts"] = nlohmann::json::array();
    for (const auto& [name, value] : r.counts) {
        doc["counts"].push_back({{"name", name}, {"value", value}});
    }
    doc["warnings"] = nlohmann::json::array();
    for (const ReportWarning& w : r.warnings) {
        nlohmann::json j = {{"kind", w.kind}, {"message", w.message}};
        if (!w.stage.empty()) {
            j["stage"] = w.stage;
        }
        if (w.entity) {
            j["entity"] = *w.entity;
        }
        if (w.brush) {
            j["brush"] = *w.brush;
        }
        if (w.position) {
            j["position"] = PointJson(*w.position);
        }
        doc["warnings"].push_back(std::move(j));
    }
    doc["leak"] = {{"leaked", !r.leakPoints.empty()}, {"points", nlohmann::json::array()}};
    for (const Vec3& p : r.leakPoints) {
        doc["leak"]["points"].push_back(PointJson(p));
    }
    doc["tables"] = TablesJson();
    if (doc["tables"].empty()) {
        doc["tables"] = r.childTables;
    }
    if (!r.children.empty()) {
        doc["stages"] = r.children;
    }
    return doc;
}

nlohmann::json ReadRunReportFile(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        return nlohmann::json(nlohmann::json::value_t::discarded);
    }
    std::stringstream text;
    text << in.rdbuf();
    return nlohmann::json::parse(text.str(), nullptr, false);
}

bool FinishRunReport(int status, const std::string& error) {
    std::string path;
    {
        std::lock_guard<std::mutex> lock(ReportLock());
        if (!Report().active) {
            return true;
        }
        path = Report().path;
    }
    // the text is made while the report still records, then the report is turned off, so a
    // fatal error on the way cannot write it twice
    // a path or shader name in a level need not be UTF-8; such bytes are written as U+FFFD
    // rather than failing the whole report
    std::string text =
        RunReportDocument(status, error).dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    {
        std::lock_guard<std::mutex> lock(ReportLock());
        Report().active = false;
    }
    if (!WriteAtomically(path, text)) {
        std::fprintf(stderr, "korvex: the report %s could not be written: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

void NoteFatalErrorForReport(const std::string& message) {
    std::lock_guard<std::mutex> lock(ReportLock());
    if (Report().fatalMessage.empty()) {
        Report().fatalMessage = message;
    }
}

const std::string& FatalErrorForReport() { return Report().fatalMessage; }

void ResetRunReport() {
    std::lock_guard<std::mutex> lock(ReportLock());
    Report() = RunReport{};
    pendingPosition.reset();
}

PhaseClock::PhaseClock() : last_(std::chrono::steady_clock::now()) {}

void PhaseClock::Lap(const char* phase) {
    auto now = std::chrono::steady_clock::now();
    double seconds = std::chrono::duration<double>(now - last_).count();
    laps_.emplace_back(phase, seconds);
    last_ = now;
    ReportPhase(phase, seconds);
}

void PhaseClock::Print() const {
    for (const auto& [phase, seconds] : laps_) {
        PrintLevel(MSG_VERBOSE, "%9.3f seconds %s\n", seconds, phase);
    }
}

}  // namespace korvex
