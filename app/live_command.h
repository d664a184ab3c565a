// tz4-decode's live modes: `--kiss-tcp HOST:PORT LOG` records and decodes a
// pass from a TNC as it is received, `--follow LOG` decodes a log that
// another program is still writing. Both run until SIGINT or SIGTERM and
// then end as a decode does: whole frames in the log, whole blocks in the
// report, the summary printed.
#pragma once

#include "app/command_line.h"
#include "app/decode_command.h"

namespace tz4 {

int RunLiveCommand(const Options& options, const CommandStreams& streams);

}  // namespace tz4
