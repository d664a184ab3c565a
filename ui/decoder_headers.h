// The decoding core's headers that the window uses, in one place.
#pragma once

#include "decoder/byte_conversions.h"
#include "decoder/channel_catalogue.h"
#include "decoder/decode_log_file.h"
#include "decoder/log_input.h"
#include "decoder/printable_text.h"
#include "decoder/tlm_record.h"
#include "output/output_file.h"
#include "output/output_session.h"
#include "report/number_text.h"
#include "report/tlm_report.h"
