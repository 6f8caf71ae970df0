/*
 * Passes the command line to Execute; returning from it exits with 0.
 */
#include "commands/execute.h"

int main(int argc, char** argv) { tessvar::commands::Execute(argc, argv); }
