/*
 * Hands the process arguments to cgrender_main and returns its exit status.
 */
#include "cgrender/cgrender.h"

int main(int argc, char** argv) { return cgrender_main(argc, argv); }
