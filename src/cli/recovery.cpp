#include "cli/recovery.h"

#include <string>

#include "fileset/fileset.h"
#include "filetypes/filetypes.h"
#include "frontend/report.h"
#include "platform/dos_files.h"
#include "platform/standin.h"

namespace marlock {

void recover_interrupted_changes(Context& ctx) {
  const Settings& s = ctx.settings;
  if (const char* why = recover_ftinit(s))
    report_line(ctx, "%s: put back from %s (%s)", s.ftinit_path, s.ftinit_bak_path, why);
  DosDirLock lock;
  // A run that holds the directory now is alive and settles its own changes.
  if (!lock.lock(".", false)) return;
  recover_fileset_directory(ctx, ".");
  for (const std::string& name : remove_unfinished_outputs("."))
    report_line(ctx, "%s: removed, the unfinished copy of an interrupted READ or UNPACK", name.c_str());
}

}  // namespace marlock
