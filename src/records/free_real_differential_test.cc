// The number reader against the C library's strtof, on random texts.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <string_view>

#include "frame/testing/flush_to_zero_mode.h"
#include "records/free_real.h"
#include "records/testing/describe.h"

namespace records {
namespace {

using frame::FlushToZeroMode;

// A decimal written in random ways: the reader gets it in its own syntax,
// strtof the same value cut to 38 significant digits in C syntax.
struct RandomDecimal {
  char sign = 0;  // '+', '-' or 0 for none
  std::string digits;
  size_t point = std::string::npos;  // digits before the point; npos: none
  int64_t power = 0;
  char exponent_form = 0;  // 0: none; D, E, Q in either case; '+': bare sign
};

std::string with_point(const RandomDecimal& d, const std::string& digits) {
  std::string text;
  if (d.sign != 0) text += d.sign;
  text += digits;
  if (d.point != std::string::npos) {
    text.insert(text.size() - digits.size() + d.point, 1, '.');
  }
  return text;
}

std::string reader_text(const RandomDecimal& d) {
  std::string text = with_point(d, d.digits);
  const std::string magnitude =
      std::to_string(d.power < 0 ? 0 - static_cast<uint64_t>(d.power)
                                 : static_cast<uint64_t>(d.power));
  if (d.exponent_form == 0) return text;
  if (d.exponent_form == '+') {
    return text + (d.power < 0 ? "-" : "+") + magnitude;
  }
  return text + d.exponent_form + (d.power < 0 ? "-" : "") + magnitude;
}

// Digits after the 38th significant one become zeros; the point stays. The
// 38 is written out: the rule is checked, not the reader's constant.
std::string oracle_text(const RandomDecimal& d) {
  std::string digits = d.digits;
  int significant = 0;
  for (char& c : digits) {
    if (significant > 0 || c != '0') ++significant;
    if (significant > 38) c = '0';
  }
  return with_point(d, digits) + "e" + std::to_string(d.power);
}

std::string random_digits(std::mt19937_64& rng, size_t count) {
  std::string digits(count, '0');
  switch (rng() % 4) {
    case 0:  // runs of nines and zeros, near powers of ten
      for (char& c : digits) c = rng() % 2 ? '9' : '0';
      break;
    case 1: {  // a short head, then zeros: exact values and ties
      const size_t head = std::min<size_t>(count, rng() % 12);
      for (size_t i = 0; i < head; ++i) {
        digits[i] = static_cast<char>('0' + rng() % 10);
      }
      break;
    }
    default:
      for (char& c : digits) c = static_cast<char>('0' + rng() % 10);
  }
  return digits;
}

// A midpoint between two neighbouring reals, printed with a random number
// of digits, so that it lands just above, just below or exactly on it.
void near_midpoint(std::mt19937_64& rng, RandomDecimal& d) {
  // Any finite non-negative real; its upper neighbour may be 2^128.
  const auto bits = static_cast<uint32_t>(rng() % 0x7F800000u);
  const double low = std::bit_cast<float>(bits);
  const double high = bits == 0x7F7FFFFFu
                          ? std::ldexp(1.0, 128)
                          : static_cast<double>(std::bit_cast<float>(bits + 1));
  const int precision = static_cast<int>(rng() % 45);
  char text[80];
  std::snprintf(text, sizeof text, "%.*e", precision, (low + high) / 2);
  const std::string_view printed = text;
  const size_t e = printed.find('e');
  d.digits = std::string(printed.substr(0, 1));
  if (e > 2) d.digits += printed.substr(2, e - 2);
  d.point = 1;
  d.power = std::strtoll(text + e + 1, nullptr, 10);
}

RandomDecimal random_decimal(std::mt19937_64& rng) {
  RandomDecimal d;
  const char signs[] = {0, '+', '-'};
  d.sign = signs[rng() % 3];
  if (rng() % 5 == 0) {
    near_midpoint(rng, d);
  } else {
    d.digits = random_digits(rng, 1 + rng() % 45);
    const size_t places = d.digits.size() + 1;
    d.point = rng() % 4 == 0 ? std::string::npos : rng() % places;
    const size_t before_point =
        d.point == std::string::npos ? d.digits.size() : d.point;
    if (rng() % 8 == 0) {  // far out of range, with many exponent digits
      int64_t limit = 1;
      for (uint64_t n = 2 + rng() % 17; n > 0; --n) limit *= 10;
      d.power = static_cast<int64_t>(rng() % static_cast<uint64_t>(limit));
      if (rng() % 2) d.power = -d.power;
    } else {  // the value's size spread over the whole range and past it
      d.power = -52 + static_cast<int64_t>(rng() % 97) -
                static_cast<int64_t>(before_point);
    }
  }
  const char forms[] = {'D', 'E', 'Q', 'd', 'e', 'q', '+'};
  d.exponent_form = forms[rng() % 7];
  if (d.power == 0 && rng() % 2) d.exponent_form = 0;
  return d;
}

std::string expected_reading(const std::string& oracle) {
  char* end = nullptr;
  const float value = std::strtof(oracle.c_str(), &end);
  if (*end != '\0') return "oracle did not read " + oracle;
  // strtof rounds to infinity from the overflow midpoint on.
  if (std::isinf(value)) return "failure 64";
  return real_bits(value);
}

TEST(FreeReal, AgreesWithStrtofOnRandomTexts) {
  constexpr int kTexts = 300'000;
  std::mt19937_64 rng(20240611);
  int disagreements = 0;
  for (int i = 0; i < kTexts; ++i) {
    const RandomDecimal d = random_decimal(rng);
    const std::string text = reader_text(d);
    const std::string expected = expected_reading(oracle_text(d));
    const std::string got = describe(parse_free_real(text));
    std::string got_flushing;
    {
      FlushToZeroMode mode;
      got_flushing = describe(parse_free_real(text));
    }
    if (got == expected && got_flushing == expected) continue;
    if (++disagreements <= 10) {
      ADD_FAILURE() << text << ": expected " << expected << ", got " << got
                    << " (" << got_flushing << " flushing to zero)";
    }
  }
  std::cout << "texts tried: " << kTexts << ", disagreements: " << disagreements
            << "\n";
  RecordProperty("texts_tried", kTexts);
  EXPECT_EQ(disagreements, 0);
}

}  // namespace
}  // namespace records
