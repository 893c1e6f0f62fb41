// main.cpp: process entry.
#include "cli/cli.h"

int main(int argc, char **argv) { return ortex_main(argc, argv); }
