// How far the work of one step has come: the engine says how many bytes a
// copy will move and how many it has moved, and a view (the console on a
// terminal) shows it.
#pragma once

#include <cstdint>

namespace marlock {

class ProgressView {
 public:
  virtual ~ProgressView() = default;
  virtual void progress(int64_t done, int64_t total) = 0;
};

// The view that hears of progress; null for none.
void progress_view(ProgressView* view);
// A copy of total bytes begins; moved bytes count from 0.
void progress_expect(int64_t total);
void progress_moved(int64_t bytes);

}  // namespace marlock
