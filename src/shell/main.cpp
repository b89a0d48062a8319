/*
 * Entry point: passes the arguments to run and returns its exit status.
 */
#include "shell/run.h"

int main(int argc, char** argv) { return kestrino::run(argc, argv); }
