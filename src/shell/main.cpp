#include "app/run.h"

int main(int argc, char** argv) { return kestrino::run(argc, argv); }
