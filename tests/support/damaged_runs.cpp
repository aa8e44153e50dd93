/*
 * Makes repeatable damaged copies of files, runs the program on them in parallel and judges how
 * each run ended. RunDamagedCopies writes one folder per seed and starts all runs from a single
 * shell script, which leaves output and exit status in files there. CheckDamagedRuns then compares
 * those results with the bytes each folder held before its run.
 */
#include "tests/support/damaged_runs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "common/bsp_file.h"
#include "tests/support/run_korvex.h"

namespace korvex::test {

namespace {

// Runs going at once; each damaged run that is refused pauses a second before it exits.
constexpr uint32_t RUNS_AT_ONCE = 8;

// Inside single quotes the shell takes everything literally except the quote itself, which is
// closed, escaped and reopened: it's becomes 'it'\''s'.
std::string Quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// The last part of a long output, enough to show the error.
std::string Tail(const std::string& output) {
    return output.size() > 3000 ? output.substr(output.size() - 3000) : output;
}

}  // namespace

// The same bytes, seed and span give the same damage, so a failure can be repeated from its seed.
// A new byte may equal the old one. `headSpan` must not be 0, as positions are taken modulo the
// span.
std::string DamageBytes(const std::string& bytes, uint32_t seed, size_t headSpan) {
    std::mt19937 random(seed);
    std::string out = bytes;
    if (out.empty()) {
        return out;
    }
    const int changes = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < changes; ++i) {
        const size_t span = random() % 2 == 0 ? std::min(headSpan, out.size()) : out.size();
        out[random() % span] = static_cast<char>(random());
    }
    return out;
}

std::vector<DamagedRun> RunDamagedCopies(const ScratchDir& dir, const std::map<std::string, std::string>& files,
                                         const std::vector<std::string>& damageable,
                                         const std::vector<std::string>& args, uint32_t copies) {
    std::vector<DamagedRun> runs;
    std::string script;
    std::string command = Quoted(KORVEX_BINARY);
    for (const std::string& arg : args) {
        command += " " + Quoted(arg);
    }
    for (uint32_t seed = 1; seed <= copies; ++seed) {
        DamagedRun run;
        run.seed = seed;
        run.folder = dir / ("copy_" + std::to_string(seed));
        run.placed = files;
        // `damageable` must not be empty and its names must be in `files`. With two names, seed 1
        // damages the second and seed 2 the first.
        const std::string& target = damageable[seed % damageable.size()];
        run.placed[target] = DamageBytes(files.at(target), seed, static_cast<size_t>(BSP_HEADER_SIZE));
        for (const auto& [name, bytes] : run.placed) {
            dir.Write("copy_" + std::to_string(seed) + "/" + name, bytes);
        }
        script += "( cd " + Quoted(run.folder) + " && " + command + " >run.out 2>&1; echo $? >run.status ) &\n";
        // For 20 copies the script waits after 8 and 16, and the last wait covers the remaining 4.
        if (seed % RUNS_AT_ONCE == 0) {
            script += "wait\n";
        }
        runs.push_back(std::move(run));
    }
    script += "wait\n";
    RunResult all = RunProgram({"sh", "-c", script}, dir.path().string());
    // This is the shell's own status; the runs' statuses come from their files.
    EXPECT_EQ(all.status, 0) << all.output;
    for (DamagedRun& run : runs) {
        run.output = ReadFileBytes(run.folder + "/run.out");
        const std::string status = ReadFileBytes(run.folder + "/run.status");
        // An empty status text must not reach std::stoi, which throws on it.
        run.status = status.empty() ? -1 : std::stoi(status);
    }
    return runs;
}

DamagedOutcome CheckDamagedRuns(const std::vector<DamagedRun>& runs, const std::vector<std::string>& keptOnFailure,
                                const std::function<void(const DamagedRun&)>& checkSound) {
    DamagedOutcome outcome;
    for (const DamagedRun& run : runs) {
        SCOPED_TRACE("seed " + std::to_string(run.seed) + " in " + run.folder);
        // Looked for before the status, since a run may print a report and still exit with 0.
        EXPECT_EQ(run.output.find("Sanitizer"), std::string::npos) << Tail(run.output);
        EXPECT_EQ(run.output.find("runtime error:"), std::string::npos) << Tail(run.output);
        if (run.status == 0) {
            checkSound(run);
            ++outcome.sound;
            continue;
        }
        // Counts every nonzero status, -1 included; the next expectation fails for all but 1.
        ++outcome.refused;
        EXPECT_EQ(run.status, 1) << Tail(run.output);
        EXPECT_NE(run.output.find("************ ERROR ************\n"), std::string::npos) << Tail(run.output);
        for (const std::string& name : keptOnFailure) {
            // A plain comparison keeps whole binary files out of the failure message.
            EXPECT_TRUE(ReadFileBytes(run.folder + "/" + name) == run.placed.at(name))
                << name << " was changed by a refused run";
        }
    }
    return outcome;
}

}  // namespace korvex::test
