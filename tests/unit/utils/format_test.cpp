/*
 * Table-driven checks of the display formatters for byte counts, transfer rates and remaining time
 * in English and Russian, and of number_from_json, which reads a number out of a JSON value. Each
 * test builds a vector of cases and compares the helper's output with the expected text, printing
 * the input when a case fails. The last test feeds number_from_json straight into format_eta and
 * format_bytes, so text that cannot be parsed reaches the formatters as an empty optional and
 * shows as "--".
 */
#include "utils/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace qm {

namespace {
// Binary units build the boundary inputs: kMiB - 1 is 1048575 bytes, which is 1023.999 KB and so
// still reads in KB, rounded to "1024.0 KB" rather than promoted to MB.
constexpr double kKiB = 1024.0;
constexpr double kMiB = kKiB * 1024.0;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
}  // namespace

TEST(FormatTest, bytes) {
  struct Case {
    std::optional<double> value;
    std::string expected;
  };
  // Missing and NaN both read "--". 1536 / 1024 gives "1.5 KB". PB is the largest unit, so 1024^6
  // bytes reads "1024.0 PB". 2.25 GiB is an exact tie that must read "2.2 GB". Negative values
  // pass through in bytes.
  const std::vector<Case> cases = {
      {std::nullopt, "--"},
      {kNaN, "--"},
      {0, "0.0 B"},
      {1023, "1023.0 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {kMiB - 1, "1024.0 KB"},
      {1048576, "1.0 MB"},
      {kMiB * kKiB * 2.25, "2.2 GB"},
      {kMiB * kMiB, "1.0 TB"},
      {kMiB * kMiB * kKiB, "1.0 PB"},
      {kMiB * kMiB * kMiB, "1024.0 PB"},
      {-5, "-5.0 B"},
  };
  for (const Case& c : cases) {
    // An empty optional has no number to print, so the failure message shows "missing" in its
    // place.
    EXPECT_EQ(format_bytes(c.value), c.expected) << (c.value ? std::to_string(*c.value) : "missing");
  }
}

TEST(FormatTest, rate) {
  struct Case {
    double rate;
    std::string lang;
    std::string expected;
  };
  // Zero, negative and NaN rates all read "0 KB/s". Below 1024 the rate is whole bytes with the
  // fraction cut off: 1023.9 gives "1023 B/s", not 1024. From 1024 up, one decimal is shown. Only
  // the exact code "ru" gives Russian units, so "ru_RU" and "de" read in English.
  const std::vector<Case> cases = {
      {0, "en", "0 KB/s"},
      {-10, "en", "0 KB/s"},
      {kNaN, "en", "0 KB/s"},
      {512, "en", "512 B/s"},
      {1023.9, "en", "1023 B/s"},
      {1024, "en", "1.0 KB/s"},
      {1536, "en", "1.5 KB/s"},
      {kMiB - 1, "en", "1024.0 KB/s"},
      {1048576, "en", "1.0 MB/s"},
      {5.5 * kMiB, "en", "5.5 MB/s"},
      {0, "ru", "0 КБ/с"},
      {512, "ru", "512 Б/с"},
      {1536, "ru", "1.5 КБ/с"},
      {1048576, "ru", "1.0 МБ/с"},
      // Only the exact code "ru" is Russian here.
      {1536, "ru_RU", "1.5 KB/s"},
      {1536, "de", "1.5 KB/s"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_rate(c.rate, c.lang), c.expected) << c.rate << " " << c.lang;
  }
}

TEST(FormatTest, rate_compact) {
  struct Case {
    std::optional<double> rate;
    std::string lang;
    std::string expected;
  };
  // The compact form never shows bytes: 512 B/s reads "0.5 KB/s". Missing, negative and NaN input
  // read "0.0 KB/s", one decimal unlike format_rate's "0 KB/s".
  const std::vector<Case> cases = {
      {512, "en", "0.5 KB/s"},
      {0, "en", "0.0 KB/s"},
      {-1, "en", "0.0 KB/s"},
      {std::nullopt, "en", "0.0 KB/s"},
      {kNaN, "en", "0.0 KB/s"},
      {1536, "en", "1.5 KB/s"},
      {1048576, "en", "1.0 MB/s"},
      {512, "ru", "0.5 КБ/с"},
      {3 * kMiB, "ru", "3.0 МБ/с"},
      {512, "ru_RU", "0.5 KB/s"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_rate_compact(c.rate, c.lang), c.expected) << c.lang;
  }
}

TEST(FormatTest, eta) {
  struct Case {
    std::optional<double> seconds;
    std::string lang;
    std::string expected;
  };
  // Seconds are cut, not rounded: 59.9 reads "59s". Under an hour the text is minutes and seconds,
  // from an hour it is hours and minutes. 359999 s is 99h 59m 59s and reads "99h 59m", while
  // 360000 s (100 h) reads ">99h". Negative, missing and NaN read "--". Whole hours in Russian
  // pick the noun by the number's ending: 1 and 21 take "час", 2 and 22 "часа", 5, 11 and 12
  // "часов". Russian minute spans drop the seconds, so 61 reads "1 мин". Unlike format_rate, this
  // helper takes "ru_RU" as Russian.
  const std::vector<Case> cases = {
      {59, "en", "59s"},
      {61, "en", "1m 1s"},
      {3600, "en", "1h 0m"},
      {3725, "en", "1h 2m"},
      {0, "en", "0s"},
      {59.9, "en", "59s"},
      {359999, "en", "99h 59m"},
      {360000, "en", ">99h"},
      {1e300, "en", ">99h"},
      {-1, "en", "--"},
      {std::nullopt, "en", "--"},
      {kNaN, "en", "--"},
      {3600, "ru", "1 час"},
      {7200, "ru", "2 часа"},
      {18000, "ru", "5 часов"},
      {39600, "ru", "11 часов"},
      {43200, "ru", "12 часов"},
      {75600, "ru", "21 час"},
      {79200, "ru", "22 часа"},
      {3660, "ru", "1 ч 1 м"},
      {61, "ru", "1 мин"},
      {30, "ru", "30 с"},
      {360000, "ru", ">99 ч"},
      {-1, "ru", "--"},
      // Any code beginning with "ru" is Russian here.
      {7200, "ru_RU", "2 часа"},
      {7200, "de", "2h 0m"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_eta(c.seconds, c.lang), c.expected)
        << (c.seconds ? std::to_string(*c.seconds) : "missing") << " " << c.lang;
  }
}

TEST(FormatTest, numbers_read_from_outside) {
  struct Case {
    Json value;
    std::optional<double> expected;
  };
  // Numbers and numeric text with surrounding spaces parse. Non-numeric text, the empty string,
  // "1e999" (beyond the range of double), null, booleans and arrays all give no value.
  const std::vector<Case> cases = {
      {5, 5.0},           {12.5, 12.5},         {"12.5", 12.5},      {" 7 ", 7.0},
      {"-3", -3.0},       {"abc", std::nullopt}, {"", std::nullopt}, {"1e999", std::nullopt},
      {nullptr, std::nullopt}, {true, std::nullopt}, {Json::array(), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(number_from_json(c.value), c.expected) << c.value.dump();
  }
  EXPECT_EQ(format_eta(number_from_json("soon"), "en"), "--");
  EXPECT_EQ(format_bytes(number_from_json("1536")), "1.5 KB");
}

}  // namespace qm
