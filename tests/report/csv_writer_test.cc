/*
 * Checks the CSV writer and the beacon table helpers: which fields get quoted, how fields and rows
 * are separated, the column names built from a filled channel catalogue, and the UTC text made
 * from milliseconds. Each writer test writes into a fresh string and compares it whole.
 */
#include "report/csv_writer.h"

#include <gtest/gtest.h>

#include <set>

namespace tz4 {
namespace {

// A field is quoted only if it holds a comma, a quote, CR or LF, and each quote inside it is
// doubled; plain and empty fields stay bare.
TEST(CsvWriter, QuotesOnlyFieldsThatNeedIt) {
  const struct {
    const char* field;
    const char* written;
  } cases[] = {
      {"QX9Z", "QX9Z"},
      {"", ""},
      {"10/3 14:5:0", "10/3 14:5:0"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\r\nlines", "\"two\r\nlines\""},
      {"line\n", "\"line\n\""},
  };
  // Each case gets its own string and writer, so the expected text is that one field followed by
  // the CRLF row end.
  for (const auto& c : cases) {
    std::string out;
    CsvWriter csv(out);
    csv.Field(c.field);
    csv.EndRow();
    EXPECT_EQ(out, std::string(c.written) + "\r\n") << c.field;
  }
}

// An empty field leaves two commas side by side, and doubles are written in shortest form (0.1,
// 1e+20).
TEST(CsvWriter, SeparatesFieldsAndRows) {
  std::string out;
  CsvWriter csv(out);
  csv.Number(std::int64_t{-3});
  csv.Field("");
  csv.Number(0.1);
  csv.EndRow();
  csv.Number(1e20);
  csv.EndRow();
  EXPECT_EQ(out, "-3,,0.1\r\n1e+20\r\n");
}

TEST(BeaconCsv, ColumnNamesAreUniqueAndReadable) {
  ChannelCatalogue catalogue;
  BuildChannelCatalogue(catalogue);
  // Six leading columns, one per channel, then hex_dump.
  const std::vector<std::string> columns = BeaconCsvColumns(catalogue);
  ASSERT_EQ(columns.size(), 6u + kChannelCount + 1u);
  // "Voltage" and "voltage" count as the same name.
  std::set<std::string> lowered;
  // The column is copied, so lowering its case leaves the list unchanged.
  for (std::string column : columns) {
    for (char& c : column) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_TRUE(lowered.insert(column).second) << "twice: " << column;
  }
  const std::vector<std::string> leading(columns.begin(), columns.begin() + 6);
  EXPECT_EQ(leading, (std::vector<std::string>{"slot", "received_utc", "sequence", "date_time",
                                               "error_code", "error_address"}));
  EXPECT_EQ(columns.back(), "hex_dump");

  const struct {
    int channel;
    const char* name;
  } names[] = {
      {0, "-Y Axis Solar Panel Volts [V]"},
      {39, "-Z Axis 3 Volt SP [V]"},
      {46, "VSUM [V]"},  // a name used once keeps it as it is
      {59, "Battery A Status Byte"},
      {60, "Battery A Voltage [V]"},
      {66, "Battery B voltage [V]"},
      {70, "CDH Status Byte"},
      {72, "Reset Count"},
      {74, "Comm Status"},
      {78, "Payload Status"},
      {83, "left in norm OpS [s]"},
  };
  for (const auto& n : names) {
    // Channel n sits at column 6 + n, after the leading columns: channel 0 is column 6.
    EXPECT_EQ(columns[static_cast<std::size_t>(6 + n.channel)], n.name) << n.channel;
  }
}

TEST(BeaconCsv, UtcMillisText) {
  const struct {
    std::uint64_t millis;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {951782400000, "2000-02-29T00:00:00.000Z"},
      {4107542400000, "2100-03-01T00:00:00.000Z"},
      {1710408360123, "2024-03-14T09:26:00.123Z"},
      {253402300799999, "9999-12-31T23:59:59.999Z"},
      {253402300800000, ""},
      {UINT64_MAX, ""},
  };
  // 253402300800000 is one millisecond after 9999-12-31T23:59:59.999, so it gives empty text, as
  // UINT64_MAX does.
  for (const auto& c : cases) EXPECT_EQ(UtcMillisText(c.millis), c.text) << c.millis;
}

}  // namespace
}  // namespace tz4
