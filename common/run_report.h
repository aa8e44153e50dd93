// The run report: what one run of korvex did, as a JSON document a build pipeline can read.
//
// "-report FILE.json" turns it on. While on, the run records its stage, its input and output
// files, the seconds of its phases, the counts it prints, every warning (with the entity and
// brush numbers and a position where the message carries them), the leak trace's points, and at
// the end each table of the compiled file against its limit. The document is written once,
// atomically, when the process ends: after a completed mode and also after a fatal error, whose
// message it carries. Its shape is described by docs/report.schema.json.
//
// Recording is serialised by a lock of its own, so worker threads may warn. While the report is
// off every recording call returns at once.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/vec_math.h"

namespace korvex {

// The version of the document's shape; a reader checks it before anything else.
constexpr int RUN_REPORT_FORMAT = 1;

// Turns the report on: it will be written to `path` when the process ends. `commandLine` is the
// process's whole argument vector as it was given, `version` the program's.
void StartRunReport(const std::string& path, const std::vector<std::string>& commandLine,
                    const std::string& version);

// True between StartRunReport and the writing of the document.
bool RunReportActive();

// Names the stage or mode the run dispatched to ("compile", "vis", "light", "info", ...).
void ReportStage(const std::string& stage);

// Records a file the run read as its input, or one it wrote (each path once, in order).
void ReportInputFile(const std::string& path);
void ReportOutputFile(const std::string& path);

// Records one phase of the stage and the seconds it took.
void ReportPhase(const std::string& name, double seconds);

// Called by the message sink with every emitted text: a line that prints a count ("%9d
// planes", "Average clusters visible: %i"; the name ends before two blanks, a comma or a bracketed
// figure) becomes a count, a warning ("WARNING: ...", or a
// brush's "Entity %i, Brush %i: ..." line) becomes a warning with its numbers.
void ReportMessageText(int level, const char* text);

// The position of the next warning this thread emits (a polygon's centre, say).
void ReportWarningPosition(const Vec3& position);

// Records one point of the leak trace, in the order of the trace.
void ReportLeakPoint(const Vec3& point);

// Adds the report of a run of another process (a stage that -build ran) under "stages".
void ReportChildRun(const nlohmann::json& report);

// The report file at `path` as a document, or a discarded one (is_discarded()) when it is
// missing or no JSON.
nlohmann::json ReadRunReportFile(const std::string& path);

// The document as it would be written now, for a run ending with `status` and, when not empty,
// the fatal message `error`.
nlohmann::json RunReportDocument(int status, const std::string& error);

// Writes the document (once) through an atomic file writer and turns the report off. Called
// when the process ends; a report that cannot be written is named on standard error. Returns
// false only when a report was asked for and could not be written.
bool FinishRunReport(int status, const std::string& error);

// Keeps the message of a fatal error for the report written when the process ends.
void NoteFatalErrorForReport(const std::string& message);

// The message noted by NoteFatalErrorForReport, empty when none.
const std::string& FatalErrorForReport();

// Turns the report off and forgets everything recorded (tests).
void ResetRunReport();

// The kind of a warning: its text without the "WARNING: " and "Entity %i, Brush %i: " heads,
// every number turned into "#" and the line end dropped, so that warnings of one kind share it.
std::string WarningKind(const std::string& text);

// The seconds each phase of a stage took. Lap records the time since the previous lap (or since
// the clock was made) and hands it to the run report; Print writes one verbose-only line per
// lap, "%9.3f seconds <phase>", after the phases' own output.
class PhaseClock {
public:
    PhaseClock();
    void Lap(const char* phase);
    void Print() const;

private:
    std::chrono::steady_clock::time_point last_;
    std::vector<std::pair<const char*, double>> laps_;
};

}  // namespace korvex
