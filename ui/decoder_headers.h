// The decoding core's headers as the window includes them. Qt defines `slots`
// (and `signals`, `emit`) as macros for its meta-object keywords, and the
// frame store has a member named `slots`; the macro is set aside while the
// core's headers are read, so that their order against Qt's does not matter.
#pragma once

#pragma push_macro("slots")
#undef slots
#include "decoder/byte_conversions.h"
#include "decoder/channel_catalogue.h"
#include "decoder/decode_log_file.h"
#include "decoder/tlm_record.h"
#include "report/number_text.h"
#pragma pop_macro("slots")
