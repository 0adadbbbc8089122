/*
 * Sums moved bytes in one shared count and passes it to the view.
 */
#include "platform/progress.h"

namespace marlock {

namespace {

ProgressView* view_ = nullptr;
int64_t total_ = 0;
int64_t done_ = 0;

}  // namespace

void progress_view(ProgressView* view) { view_ = view; }

void progress_expect(int64_t total) {
  total_ = total;
  done_ = 0;
}

void progress_moved(int64_t bytes) {
  done_ += bytes;
  // With a total of 100, a count of 130 is shown as 100.
  if (view_ != nullptr && total_ > 0) view_->progress(done_ < total_ ? done_ : total_, total_);
}

}  // namespace marlock
