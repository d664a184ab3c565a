#include "report/number_text.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"
#include "tests/support/test_files.h"

namespace tz4 {
namespace {

struct TwoDecimalsCase {
  double value;
  const char* text;
};

// Values chosen at the edges of the pattern: halves that are exact in
// binary (fractions of 1/8) round away from zero; decimal halves that a
// double cannot hold (1.005 is 1.00499999...) round by their true value.
TEST(NumberText, TwoDecimalsTable) {
  const TwoDecimalsCase cases[] = {
      {0, "0.00"},
      {-0.0, "0.00"},
      {-0.004, "0.00"},   // no "-0.00"
      {-0.005, "-0.01"},  // the double lies just beyond the half
      {0.005, "0.01"},
      {1.005, "1.00"},
      {2.675, "2.67"},
      {0.995, "0.99"},
      {99.995, "100.00"},  // the double lies just above the half
      {0.999, "1.00"},
      {0.125, "0.13"},
      {-0.125, "-0.13"},
      {0.375, "0.38"},
      {7.125, "7.13"},
      {-2.375, "-2.38"},
      {1171.875, "1171.88"},
      {-7.128, "-7.13"},
      {-29196.288, "-29196.29"},
      {12, "12.00"},
      {255, "255.00"},
      {16777215, "16777215.00"},
      {-0.25, "-0.25"},
      {4.71, "4.71"},
      {1e15, "1000000000000000.00"},
      {1e20, "100000000000000000000.00"},
      {-1e20, "-100000000000000000000.00"},
      {562949953421312.125, "562949953421312.13"},  // 2^49 + 1/8: a half past 1e13
      {562949953421312.375, "562949953421312.38"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatTwoDecimals(c.value), c.text) << "value " << c.value;
  }
}

TEST(NumberText, AppendAddsToTheText) {
  std::string out = "Voltage : ";
  AppendTwoDecimals(out, 3.9);
  AppendTwoDecimals(out, -1.5);
  EXPECT_EQ(out, "Voltage : 3.90-1.50");
}

// The exact decimal expansion of `value` (every double has one of at most
// 1074 decimals), rounded half away from zero by hand: the reference the
// integer paths must agree with.
std::string ReferenceTwoDecimals(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  static char text[1600];
  const auto end =
      std::to_chars(text, text + sizeof text, std::fabs(value), std::chars_format::fixed, 1100).ptr;
  std::string digits(text, end);
  const std::size_t point = digits.find('.');
  std::string kept = digits.substr(0, point) + digits.substr(point + 1, 2);
  const bool round_up = digits[point + 3] >= '5';
  if (round_up) {
    int i = static_cast<int>(kept.size()) - 1;
    while (i >= 0 && kept[static_cast<std::size_t>(i)] == '9')
      kept[static_cast<std::size_t>(i--)] = '0';
    if (i < 0) {
      kept.insert(kept.begin(), '1');
    } else {
      ++kept[static_cast<std::size_t>(i)];
    }
  }
  kept.insert(kept.size() - 2, ".");
  const bool zero = kept.find_first_not_of("0.") == std::string::npos;
  return (value < 0 && !zero ? "-" : "") + kept;
}

// Random values and values a few units in the last place around decimal
// halves, where the fast path has to hand over to the exact one.
TEST(NumberText, AgreesWithExactRoundingNearHalves) {
  std::mt19937_64 engine(7);
  for (int i = 0; i < 50000; ++i) {
    const double hundredths = static_cast<double>(engine() % 100000000);
    double value = (hundredths + 0.5) / 100;
    const int steps = static_cast<int>(engine() % 9) - 4;
    for (int s = 0; s < std::abs(steps); ++s)
      value = std::nextafter(value, steps < 0 ? 0.0 : 1e300);
    if (engine() % 2 == 0) value = -value;
    ASSERT_EQ(FormatTwoDecimals(value), ReferenceTwoDecimals(value)) << "value " << value;
    const double scaled = static_cast<double>(engine() % 1000000007) / 977.0;
    ASSERT_EQ(FormatTwoDecimals(scaled), ReferenceTwoDecimals(scaled)) << "value " << scaled;
  }
}

// Every double the report may meet, written in place and appended: random
// bit patterns (every magnitude, subnormals, infinities and NaNs), every
// hundredth up to 10^6 and its neighbours, the exact eighths, and the edges
// of the integer path (1e13, 2^53, 2^64 hundredths).
TEST(NumberText, InPlaceTextAgreesWithExactRoundingForAnyDouble) {
  std::vector<double> values = {0.0,
                                -0.0,
                                5e-324,
                                -5e-324,
                                2.2250738585072014e-308,
                                1e-300,
                                0.004999,
                                0.005,
                                1e13,
                                -1e13,
                                0x1p53,
                                0x1p53 + 2,
                                1.8446744073709552e17,
                                1.7976931348623157e308,
                                -1.7976931348623157e308};
  std::mt19937_64 engine(12);
  for (int i = 0; i < 200000; ++i) {
    double random;
    const std::uint64_t bits = engine();
    std::memcpy(&random, &bits, sizeof random);
    values.push_back(random);
  }
  for (std::int64_t k = 0; k <= 100000000; k += 1 + static_cast<std::int64_t>(engine() % 500)) {
    const double hundredth = static_cast<double>(k) / 100;
    const double half = (static_cast<double>(k) + 0.5) / 100;
    for (const double base : {hundredth, half}) {
      values.push_back(base);
      values.push_back(std::nextafter(base, 0.0));
      values.push_back(std::nextafter(base, 1e300));
      values.push_back(-base);
    }
    values.push_back(static_cast<double>(k) + 0.125 * static_cast<double>(engine() % 8));
  }
  for (const double near : {1e13, 0x1p53, 1.8446744073709552e17}) {
    double up = near;
    double down = near;
    for (int i = 0; i < 64; ++i) {
      values.push_back(up = std::nextafter(up, 1e300));
      values.push_back(down = std::nextafter(down, 0.0));
      values.push_back(-up);
    }
  }

  std::array<char, kTwoDecimalsMaxLength + 1> room;
  for (const double value : values) {
    const std::string expected = ReferenceTwoDecimals(value);
    room.back() = '#';
    char* const end = WriteTwoDecimals(room.data(), value);
    ASSERT_LE(end - room.data(), static_cast<std::ptrdiff_t>(TwoDecimalsLengthBound(value)));
    ASSERT_EQ(room.back(), '#');
    ASSERT_EQ(std::string(room.data(), end), expected) << "value " << value;
    ASSERT_EQ(FormatTwoDecimals(value), expected) << "value " << value;
  }
}

TEST(NumberText, ShortestReadsBackToTheSameDouble) {
  EXPECT_EQ(FormatShortest(0.1), "0.1");
  EXPECT_EQ(FormatShortest(1e20), "1e+20");
  EXPECT_EQ(FormatShortest(-7.128), "-7.128");
  EXPECT_EQ(FormatShortest(255), "255");
  for (const double value : {3 * 0.007843, 0.4 * (1.0 / 255 * 3 / 256 * 100 * 1000), -31.2072}) {
    EXPECT_EQ(std::strtod(FormatShortest(value).c_str(), nullptr), value);
  }
}

// A decimal comma in the global C++ locale or in the C locale must not reach
// the text: reports and CSV files are read by programs.
class CommaDecimals : public std::numpunct<char> {
 protected:
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\3"; }
};

void ExpectPointDecimals() {
  EXPECT_EQ(FormatTwoDecimals(1234.5), "1234.50");
  EXPECT_EQ(FormatTwoDecimals(0.125), "0.13");
  EXPECT_EQ(FormatTwoDecimals(1e20), "100000000000000000000.00");
  EXPECT_EQ(FormatShortest(1234.5), "1234.5");
}

TEST(NumberText, DecimalMarkIgnoresTheGlobalLocale) {
  const std::locale previous =
      std::locale::global(std::locale(std::locale::classic(), new CommaDecimals));
  ExpectPointDecimals();
  std::locale::global(previous);
}

// The C library's own decimal comma needs a locale that has one. Rather
// than hope for a German locale on the machine (a fresh Debian has none),
// the test makes one of its own with glibc's localedef: only its numbers,
// a decimal comma and a thousands point as in German, in a folder of the
// test's that LOCPATH names.
TEST(NumberText, DecimalMarkIgnoresTheCLocale) {
  const ScratchDir dir("tz4-locale");
  WriteFile(dir.Path("comma.def"),
            "LC_NUMERIC\n"
            "decimal_point \"<U002C>\"\n"
            "thousands_sep \"<U002E>\"\n"
            "grouping 3\n"
            "END LC_NUMERIC\n");
  // -c: the other categories are left undefined, which is all a test of
  // numbers needs; localedef says so on its standard error.
  const std::string make = "localedef -c -i '" + dir.Path("comma.def") + "' --no-archive '" +
                           dir.Path("tz4comma") + "' >/dev/null 2>&1";
  const int made = std::system(make.c_str());
  const char* old_locpath = std::getenv("LOCPATH");
  const std::optional<std::string> saved_locpath =
      old_locpath != nullptr ? std::optional<std::string>(old_locpath) : std::nullopt;
  ::setenv("LOCPATH", dir.path().c_str(), 1);
  const std::string saved_c_locale = std::setlocale(LC_NUMERIC, nullptr);
  const bool comma = std::setlocale(LC_NUMERIC, "tz4comma") != nullptr;
  if (comma) {
    // The C library itself now writes a comma: the locale is in force.
    char text[16];
    std::snprintf(text, sizeof text, "%.2f", 1234.5);
    EXPECT_STREQ(text, "1234,50");
    ExpectPointDecimals();
  }
  std::setlocale(LC_NUMERIC, saved_c_locale.c_str());
  if (saved_locpath) {
    ::setenv("LOCPATH", saved_locpath->c_str(), 1);
  } else {
    ::unsetenv("LOCPATH");
  }
  if (!comma) {
    GTEST_SKIP() << "localedef could not make a locale with a decimal comma (" << make << " gave "
                 << made << "), so the C library has no decimal comma to leak";
  }
}

}  // namespace
}  // namespace tz4
