// Fuzz target: arbitrary bytes as a whole KISS log, through the scanner, the
// address check, the acceptance rule and the beacon decoder into the frame
// store, with the report off.
//
// Each input is decoded twice on a fresh state: once as a log in memory, and
// once as a log that arrives in small chunks (so that frames and skips
// straddle the reader's block boundaries) and, for inputs of odd length,
// whose read fails half-way. Both decodes are checked frame by frame against
// the byte-by-byte model of the scanner.
#include <cstddef>
#include <cstdint>
#include <span>

#include "decoder/decode_log_file.h"
#include "decoder/log_input.h"
#include "fuzz/checked_decode.h"

namespace tz4::fuzz {
namespace {

void DecodeInMemory(std::span<const std::uint8_t> bytes) {
  DecoderState& state = FreshState();
  CheckingWindow window(state, bytes);
  MemoryLog log(bytes);
  const DecodeOutcome outcome =
      DecodeLog(log, bytes.size(), state, window, DecodeOutputs{nullptr, {&window}});
  window.CheckEnd(outcome, /*read_failed=*/false);
  TZ4_FUZZ_CHECK(outcome.report_blocks == 0);
}

void DecodeInChunks(std::span<const std::uint8_t> bytes) {
  const std::size_t chunk = 1 + bytes.size() % 13;
  const bool fail = bytes.size() % 2 == 1;
  const std::size_t fail_at = fail ? bytes.size() / 2 : bytes.size() + 1;
  DecoderState& state = FreshState();
  // The model sees only the bytes that were read before the failure.
  CheckingWindow window(state, bytes.first(fail ? fail_at : bytes.size()));
  ChunkedLog log(bytes, chunk, fail_at);
  const DecodeOutcome outcome =
      DecodeLog(log, bytes.size(), state, window, DecodeOutputs{nullptr, {&window}});
  window.CheckEnd(outcome, fail);
  if (fail) {
    TZ4_FUZZ_CHECK(*outcome.read_error == std::make_error_code(std::errc::io_error));
  }
}

}  // namespace
}  // namespace tz4::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  tz4::fuzz::DecodeInMemory(bytes);
  tz4::fuzz::DecodeInChunks(bytes);
  return 0;
}
