// One guard for the program's global tables: every test that touches them starts and ends with
// all of them empty, whatever earlier tests left behind.
#pragma once

namespace korvex::test {

// Empties every global table and restores every global setting to its start value.
void ResetGlobalState();

// Resets the global state when made and again when it goes away.
class CleanGlobalState {
public:
    CleanGlobalState() { ResetGlobalState(); }
    ~CleanGlobalState() { ResetGlobalState(); }
    CleanGlobalState(const CleanGlobalState&) = delete;
    CleanGlobalState& operator=(const CleanGlobalState&) = delete;
};

}  // namespace korvex::test
