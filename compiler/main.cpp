#include "compiler/entry.h"

int main(int argc, char** argv) { return korvex::KorvexMain(argc, argv); }
