/*
 * Hands the process arguments to marlock_main and returns its exit status.
 */
#include "app/app.h"

int main(int argc, char** argv) { return marlock::marlock_main(argc, argv); }
