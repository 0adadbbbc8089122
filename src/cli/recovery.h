// What every face of the program does first: put right what an interrupted
// run left.
#pragma once

#include "frontend/context.h"

namespace marlock {

// Finishes or undoes what an interrupted run left: ftinit put back from a
// complete backup, the fileset exchange and the unfinished output files of
// the current directory; one line for each, as the face reports. Called at
// the start, once the ftinit paths are composed.
void recover_interrupted_changes(Context& ctx);

}  // namespace marlock
