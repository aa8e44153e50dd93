/*
 * Hands the command line to KorvexMain and its result to EndProcess.
 */
#include "common/util.h"
#include "cli/entry.h"

int main(int argc, char** argv) { korvex::EndProcess(korvex::KorvexMain(argc, argv)); }
