/*
 * Program entry: passes the arguments to tolvin::run and returns its exit code.
 */
#include "lib/shell.h"

int main(int argc, char** argv) { return tolvin::run(argc, argv); }
