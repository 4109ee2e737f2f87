/*
 * Builds random log files and, for each one, the result a log scanner is expected to report. A log
 * is laid out as numbered records in a Draft. The keyword lines that decide the result are placed
 * at chosen records, and each record carries a mask of keywords that may not appear there. Filler,
 * near misses and decoys fill the other records without breaking those masks. The expected PCRFILE
 * text, CPU seconds or failure number is read from the columns the keyword generators wrote, so
 * each Log pairs its bytes with its answer and a story of where each line went.
 */
#include "model_logs.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "summary_lines.h"

namespace e2e {
namespace {

using namespace std::string_literals;  // "\0"s keeps the NUL

// Columns are numbered from 1, so column c is index c - 1 of a LINE.
constexpr int kWidth = 150;  // columns of LINE and PCRFILE

// ---- Record layouts --------------------------------------------------

// LINE: the first 150 columns of a record, padded with blanks.
std::string line_of(std::string_view record) { return field150(record); }

// Columns first..last of a LINE; columns past 150 read as blanks.
std::string columns(const std::string& line, int first, int last) {
  // The line must hold at least 150 characters, as line_of gives. For example, columns(line, 149,
  // 152) yields line[148], line[149] and two blanks.
  std::string text;
  for (int column = first; column <= last; ++column) {
    text += column <= kWidth ? line[static_cast<size_t>(column - 1)] : ' ';
  }
  return text;
}

// Moves the leading blanks to the end and keeps the length, so "  ab" becomes "ab  ". An empty or
// all-blank text is returned unchanged.
std::string adjusted_left(std::string_view text) {
  const size_t lead = text.find_first_not_of(' ');
  if (lead == std::string_view::npos) return std::string(text);
  return std::string(text.substr(lead)) + std::string(lead, ' ');
}

// ---- Keywords --------------------------------------------------------

constexpr std::string_view kControl = "Control file *.pcr:";
// Each keyword must match exactly and with its case, so the near misses below, such as "normal
// end", never count.
constexpr std::string_view kEnd = "Normal end";
constexpr std::string_view kMarker = "=> PCR  File  :";
constexpr std::string_view kCpu = "CPU Time:";
constexpr std::string_view kSol = "=> Sol#: 1 RF2=";
constexpr std::string_view kChi2 = "Chi2:";
constexpr std::string_view kRp = "Rp:";
constexpr std::string_view kRf2 = "RF2 -factor :";

// Each keyword has its own bit, so a set of keywords fits in one unsigned value and "may not
// appear here" masks combine with |.
enum Keyword : unsigned {
  kControlKey = 1,
  kEndKey = 2,
  kMarkerKey = 4,
  kCpuKey = 8,
  kSolKey = 16,
  kFactorKey = 32,  // a Chi2 line (with "Rp:") or an R-F2 line
};

// A plain, case-sensitive substring search anywhere in the line.
bool holds(const std::string& line, std::string_view word) {
  return line.find(word) != std::string::npos;
}
// Both words may stand anywhere and in either order. "Chi2:" without "Rp:" is not a Chi2 line.
bool is_chi2_line(const std::string& line) {
  return holds(line, kChi2) && holds(line, kRp);
}

// The keywords that the first 150 columns of a record show.
unsigned keywords_of(std::string_view record) {
  // Only the first 150 columns are searched. A keyword that lies past column 150, or is cut by it,
  // is not reported.
  const std::string line = line_of(record);
  unsigned keys = 0;
  if (holds(line, kControl)) keys |= kControlKey;
  if (holds(line, kEnd)) keys |= kEndKey;
  if (holds(line, kMarker)) keys |= kMarkerKey;
  if (holds(line, kCpu)) keys |= kCpuKey;
  if (holds(line, kSol)) keys |= kSolKey;
  if (is_chi2_line(line) || holds(line, kRf2)) keys |= kFactorKey;
  return keys;
}

// ---- Ordinary records, near misses, decoys -----------------------------

std::string decimal(Dice& d) {
  // One to three digits, a point, then one to four digits, for example "12.034".
  return d.digits(d.between(1, 3)) + "." + d.digits(d.between(1, 4));
}

// Case 11 falls to the default and gives an empty record. No case holds any keyword from
// keywords_of.
std::string ordinary(Dice& d) {
  switch (d.between(0, 11)) {
    case 0:
      return "ZENTROVA: structure refinement of powder data";
    case 1:
      return " => Cycle: " + d.digits(2) + "  => MaxCycle:  40";
    case 2:
      return "  Scale factor:  " + decimal(d);
    case 3:
      return " => Bragg R-factor: " + decimal(d) + "   Vol: " + decimal(d);
    case 4:
      return "  ------------------------------------------------------";
    case 5:
      return "   Ca1   0.2500   0.1250   0.0000   0.512   1.000";
    case 6:
      return " => Conventional weighted R: " + decimal(d);
    case 7:
      return " => Reading intensity data from: run.dat";
    case 8:
      return "\t=> Phase:  1  \tName: calcite";
    case 9:
      return " => Deviance: " + decimal(d) + "  Sum(yobs): " + decimal(d);
    case 10:
      return "  Neighbours of O1:  2.41  2.43  2.47";
    default:
      return "";
  }
}

// One character, one blank or one case away from a keyword.
std::string near_miss(Dice& d) {
  // Each entry differs from a keyword by a character, a blank or letter case. keywords_of reports
  // none of them, except entries that happen to hold another full keyword; filler's mask check
  // still rejects those where needed.
  return d.one_of({
      "Normal En d",
      " Normal  end of run",
      "normal end",
      "NORMAL END",
      "Normal_end",
      "Normalend",
      "Norma l end",
      "CPU time: 12.5",
      "CPU Time : 3",
      "CPU-Time: 7",
      "CPUTime: 1",
      "cpu Time: 4",
      "CPU Tim e: 2",
      "CPU  Time: 9",
      " => Chi2:  1.50",
      " Chi2 : 3.3  Rp: 2.0",
      " => Rp:  4.40",
      "chi2: 1.0 Rp: 2.0",
      " Rp : 5.0  Chi2: 6.0",
      "Chi2: 2.0 rp: 1.0",
      "RF2 -factor: 3.1",
      "RF2 - factor : 3.2",
      "RF2-factor : 3.3",
      "rf2 -factor : 3.4",
      "RF2  -factor : 3.5",
      "=> Sol#: 2 RF2= 9.9",
      "=> Sol#:1 RF2= 8.8",
      "  => Sol# 1 RF2= 7.7",
      "=> Sol#: 1 RF2 = 6.6",
      "=> PCR File : near",
      "=> PCR  File : near",
      "=> PCR  File  ; near",
      "=> pcr  File  : near",
      "=>PCR  File  : near",
      "Control file *.pcr near",
      "Control file pcr: near",
      "Control File *.pcr: near",
      "control file *.pcr: near",
      "Control file *.pcr : near",
      "Control file  *.pcr: near",
  });
}

// Real keywords; they stand only where the scan must not take them.
std::string decoy(Dice& d) {
  // Each case holds a real keyword. filler keeps a decoy only at a record whose mask allows that
  // keyword.
  switch (d.between(0, 7)) {
    case 0:
      return "Control file *.pcr: decoy" + d.digits(2);
    case 1:
      return " Normal end of an earlier run";
    case 2:
      return "CPU Time: *****";  // would end the run if it were read
    case 3:
      return "CPU Time: " + decimal(d) + " seconds";
    case 4:
      return "=> PCR  File  : decoy" + d.digits(2);
    case 5:
      return "  => Sol#: 1 RF2=  " + decimal(d);
    case 6:
      return " => Rp: " + decimal(d) + "  Chi2: " + decimal(d);
    default:
      return "RF2 -factor : " + decimal(d);
  }
}

// What a long record holds past column 150: every keyword, repeated.
std::string far_text(size_t length) {
  // The pattern holds every keyword. It is repeated and cut to exactly `length` bytes, so a
  // keyword may be split at the end.
  static const std::string kPattern =
      " Normal end CPU Time: 77.5 Control file *.pcr: far => PCR  File  : far"
      " => Sol#: 1 RF2= 5.5 Rp: 1.0 Chi2: 9.9 RF2 -factor : 4.4 \t";
  std::string text;
  text.reserve(length);
  while (text.size() < length) text += kPattern;
  text.resize(length);
  return text;
}

// A tail for a long record: mostly short, some around the 8 KiB reads,
// a few past 128 KiB.
std::string long_tail(Dice& d) {
  // A draw of 0..59 (60%) gives 1..900 bytes. A draw of 60..79 (20%) gives lengths around 8192. A
  // draw of 80..96 (17%) gives 10000..70000. A draw of 97..99 (3%) gives at least 131072.
  const int kind = d.between(0, 99);
  size_t length = 0;
  if (kind < 60) {
    length = static_cast<size_t>(d.between(1, 900));
  } else if (kind < 80) {
    length = static_cast<size_t>(d.between(8180, 8200));
  } else if (kind < 97) {
    length = static_cast<size_t>(d.between(10000, 70000));
  } else {
    length = static_cast<size_t>(d.between(131072, 200000));
  }
  return far_text(length);
}

// Returns an empty record 8% of the time. Otherwise it joins one to three parts with 1..4 blanks;
// a draw of 0..54 gives an ordinary part, 55..84 a near miss, and 85..99 a decoy.
std::string draft_filler(Dice& d) {
  if (d.chance(0.08)) return "";
  std::string head;
  const int parts = d.between(1, 3);
  for (int i = 0; i < parts; ++i) {
    if (i > 0) head += std::string(static_cast<size_t>(d.between(1, 4)), ' ');
    const int pick = d.between(0, 99);
    head += pick < 55 ? ordinary(d) : pick < 85 ? near_miss(d) : decoy(d);
  }
  // The "s" literal keeps the NUL inside the string, so the record really holds a zero byte.
  if (d.chance(0.03)) head += " \0 after a NUL"s;
  if (d.chance(0.02)) head += " \x1a not a mark";
  // 85% of records stop here. The rest are padded to 150 columns so that the long tail starts at
  // column 151.
  if (!d.chance(0.15)) return head;
  head = field150(head);
  if (d.chance(0.4)) {
    // A keyword that begins in the last columns but ends past column 150.
    const std::string word =
        d.one_of({kControl, kEnd, kMarker, kCpu, kSol, kChi2, kRp, kRf2});
    // Example: kCpu is 9 bytes long, and inside is drawn from 1..8. With inside 3 the head is cut
    // to 147 columns and the word fills columns 148..156, so only "CPU" lies within 150 columns.
    const int inside = d.between(1, static_cast<int>(word.size()) - 1);
    head.resize(static_cast<size_t>(kWidth - inside));
    head += word;
  }
  return head + long_tail(d);
}

// A record for a position where the keywords `forbidden` may not stand.
std::string filler(Dice& d, unsigned forbidden) {
  // Draws until the keywords seen in the first 150 columns miss every bit of `forbidden`. An empty
  // draft has no keywords, so each attempt has a chance of passing.
  for (;;) {
    std::string record = draft_filler(d);
    if ((keywords_of(record) & forbidden) == 0) return record;
  }
}

// Columns 1..length of a keyword line, none of `forbidden` among them.
std::string prefix_text(Dice& d, int length, unsigned forbidden) {
  // The check covers only the cut text. A keyword that forms across the join with the text after
  // it is not caught here, so each caller checks the whole record again.
  if (length <= 0) return {};
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::string text = field150(draft_filler(d));
    text.resize(static_cast<size_t>(length));
    if ((keywords_of(text) & forbidden) == 0) return text;
  }
  // After 20 failed attempts, blanks of the same length are used instead.
  return std::string(static_cast<size_t>(length), ' ');
}

// Sometimes a long tail, so that the keyword lines are long records too.
std::string maybe_long(Dice& d) {
  // The leading blank keeps the tail from running into the last word of the line.
  return d.chance(0.08) ? " " + long_tail(d) : std::string();
}

// ---- Keyword lines ---------------------------------------------------

struct ControlLine {
  std::string record;
  std::string name;  // PCRFILE after the control-file search
};

// p is the column where the keyword starts: column 1 (60%), 2..40 (25%), 100..131 (10%) or 132
// (5%). The keyword is 19 columns long, so it fills p..p+18 and the name starts at p+19. At p =
// 132 the keyword ends in column 150.
ControlLine control_line(Dice& d, unsigned forbidden) {
  for (;;) {
    const int where = d.between(0, 99);
    const int p = where < 60   ? 1
                  : where < 85 ? d.between(2, 40)
                  : where < 95 ? d.between(100, 131)
                               : 132;  // nothing after the colon fits
    const std::string stem = d.stem(3, 14);
    std::string after;
    switch (d.between(0, 7)) {
      case 0:
        after = "  " + stem;
        break;
      case 1:
        after = stem;
        break;
      case 2:
        after = " " + stem + " (restart " + d.digits(1) + ")";
        break;
      case 3:
        after = "";
        break;
      case 4:
        after = " " + stem + "\t";
        break;
      case 5:  // part of the name
        after = " " + stem + " Normal end";
        break;
      case 6:  // cut at column 150
        after = " " + stem + std::string(200, 'q');
        break;
      default:
        after = " " + stem;
        break;
    }
    // kControlKey is added to the prefix's mask so that the first control-file keyword in the line
    // is the one at column p.
    const std::string record = prefix_text(d, p - 1, forbidden | kControlKey) +
                               std::string(kControl) + after + maybe_long(d);
    const std::string line = line_of(record);
    // Retries when the keyword was not found first at index p - 1, for example when the prefix and
    // the keyword together form an earlier match.
    if (line.find(kControl) != static_cast<size_t>(p - 1)) continue;
    if ((keywords_of(record) & forbidden) != 0) continue;
    // Example: p = 1 and after = "  abc". Columns 20..150 hold "  abc" and blanks, which are
    // trimmed, given ".pcr", and then have their leading blanks moved to the end: "abc.pcr  ",
    // padded to 150. At p = 132 only ".pcr" is left.
    return {record, field150(adjusted_left(
                        without_trailing_blanks(columns(line, p + 19, kWidth)) +
                        ".pcr"))};
  }
}

std::string end_line(Dice& d, unsigned forbidden) {
  for (;;) {
    const int where = d.between(0, 99);
    // The keyword is 10 columns long, so at p = 141 it fills columns 141..150 exactly.
    const int p = where < 60   ? 2
                  : where < 80 ? 1
                  : where < 95 ? d.between(3, 60)
                               : 141;  // ends in column 150
    const std::string record =
        prefix_text(d, p - 1, forbidden) + std::string(kEnd) +
        d.one_of({" of refinement", "", " of run", "  ==> 12:00:07"}) +
        maybe_long(d);
    // The prefix is not stopped from holding "Normal end", so only the keyword's presence in the
    // first 150 columns is checked.
    if (!holds(line_of(record), kEnd)) continue;
    if ((keywords_of(record) & forbidden) != 0) continue;
    return record;
  }
}

// A number written free-form, and the 4-byte real it stands for.
struct Number {
  std::string text;
  float value;
};

Number number(Dice& d) {
  // The whole part is empty 15% of the time and the fraction 30% of the time. If both come out
  // empty, a fraction is forced, so the text always has a digit.
  std::string whole = d.chance(0.15) ? "" : d.digits(d.between(1, 5));
  std::string fraction = d.chance(0.3) ? "" : d.digits(d.between(1, 3));
  if (whole.empty() && fraction.empty()) fraction = d.digits(d.between(1, 2));
  // The point is written whenever a fraction follows or the whole part is empty. Otherwise it is
  // written 40% of the time: "12" and "12." are both possible.
  const bool point = !fraction.empty() || whole.empty() || d.chance(0.4);
  std::string text = whole + (point ? "." : "") + fraction;
  // mantissa is the same value with both parts filled in: "12" becomes "12.0" and ".5" becomes
  // "0.5".
  const std::string mantissa =
      (whole.empty() ? "0" : whole) + "." + (fraction.empty() ? "0" : fraction);
  int exponent = 0;
  const int shape = d.between(0, 9);
  const bool big = d.chance(0.03);
  // Example: ".5", letter "D", exponent -2 and an extra zero give ".5D-02". The exact form is
  // "0.5e-2", which strtof reads as 0.005. The big exponents 7..9 occur in 3% of cases.
  if (shape == 6 || shape == 7) {  // a letter and digits
    exponent = big ? d.between(7, 9) : d.between(-3, 4);
    const std::string sign = exponent < 0 ? "-" : d.one_of({"", "+"});
    const std::string digits = std::to_string(std::abs(exponent));
    text += d.one_of({"E", "e", "D", "d", "Q", "q"}) + sign +
            (d.chance(0.3) ? "0" : "") + digits;
  } else if (shape == 8 && text.back() != '.') {  // a sign alone: 1.5+3
    exponent = big ? d.between(7, 9) : d.between(-3, 4);
    text += (exponent < 0 ? "-" : "+") + std::to_string(std::abs(exponent));
  } else if (shape == 9) {  // a letter alone: exponent 0
    text += d.one_of({"E", "d", "Q"});
  }
  const std::string sign = d.chance(0.05) ? "-" : d.chance(0.05) ? "+" : "";
  // The value is computed from the clean mantissa and exponent, not from the free-form text, so
  // every written shape maps to one float.
  const std::string exact = sign + mantissa + "e" + std::to_string(exponent);
  return {sign + text, std::strtof(exact.c_str(), nullptr)};
}

// What follows "CPU Time:" (after its leading blanks) up to the value's end.
struct CpuForm {
  std::string text;
  float seconds;  // added to the total; 0 for a null value
  bool open_end;  // a digit right after the text would change the value
};

CpuForm cpu_form(Dice& d) {
  // A draw of 0..44 gives a plain number and 45..51 a repeat count. 52..57 gives a leading comma,
  // 58..62 a trailing comma and 63..66 a pair. 67..70 gives a logical value (true adds -1, false
  // adds 0), and 71..99 gives a null form worth 0.
  const int kind = d.between(0, 99);
  if (kind < 45) {
    const Number n = number(d);
    return {n.text, n.value, true};
  }
  if (kind < 52) {  // a repeat count: the value after the asterisk
    const Number n = number(d);
    // Example: "3*2.5" carries the value 2.5. The repeat count itself never enters the seconds.
    return {std::to_string(d.between(1, 999)) + "*" + n.text, n.value, true};
  }
  if (kind < 58) {  // one leading comma is skipped
    const Number n = number(d);
    return {"," + d.one_of({"", " ", "  "}) + n.text, n.value, true};
  }
  if (kind < 63) {  // the comma ends the value
    const Number n = number(d);
    return {n.text + "," + d.digits(1), n.value, false};
  }
  if (kind < 67) {  // a pair: its first number
    const Number n = number(d);
    return {"(" + n.text + "," + d.one_of({"", " "}) + d.digits(1) + "." +
                d.digits(1) + d.one_of({"", " "}) + ")",
            n.value, false};
  }
  if (kind < 71) {
    if (d.chance(0.5))
      return {d.one_of({".t", ".T", ".TRUE.", ".true"}), -1.0f, false};
    return {d.one_of({".f", ".F", ".FALSE.", ".false."}), 0.0f, false};
  }
  // Null values leave the seconds of this log at zero.
  return {d.one_of({",,7", ", ,7", ",  ,", "/ 7", "/", "3* 7", "12*,5", "2*/"}),
          0.0f, false};
}

struct CpuLine {
  std::string record;
  std::string text;  // the 12 columns after the keyword
  float seconds;
};

CpuLine cpu_line(Dice& d, unsigned forbidden) {
  for (;;) {
    const CpuForm form = cpu_form(d);
    const std::string body =
        d.one_of({"", " ", "    ", "    ", "      ", "\t", " \t "}) + form.text;
    // The value must end by column 150: p + 9 + |body| - 1 <= 150.
    const int last_p = 142 - static_cast<int>(body.size());
    if (last_p < 1) continue;
    const int where = d.between(0, 9);
    // p is 1 in 30% of cases, 1..min(40, last_p) in 40%, exactly last_p in 10%, near last_p in
    // 10%, and any allowed column in 10%.
    int p = where < 3   ? 1
            : where < 7 ? d.between(1, std::min(40, last_p))
            : where < 8 ? last_p
            : where < 9 ? d.between(std::min(131, last_p), last_p)
                        : d.between(1, last_p);
    std::string prefix = prefix_text(d, p - 1, forbidden);
    // An earlier CPU keyword with a value that cannot be read is put at the start of the prefix.
    // It only works when the prefix has room for all 16 characters. The check below uses rfind, so
    // the line's last keyword must be the one at p.
    const std::string earlier = "CPU Time: ***** ";  // the last one counts
    if (prefix.size() >= earlier.size() && d.chance(0.3)) {
      prefix.replace(0, earlier.size(), earlier);
    }
    std::string after;
    // At p = last_p the value ends in column 150. Digits written straight after it lie past column
    // 150 and must not change the value. This is tried only for open-ended forms, where a joined
    // digit would matter.
    if (p == last_p && form.open_end && d.chance(0.6)) {
      after = d.digits(3) + " past column 150";
    } else {
      after = d.one_of({" seconds", " s", "", "\t(wall)", " ,,", ",12", "/ 3",
                        "  CPU time: 3"});
    }
    const std::string record =
        prefix + std::string(kCpu) + body + after + maybe_long(d);
    const std::string line = line_of(record);
    // Retries unless the last "CPU Time:" within 150 columns starts at column p. The lower-case
    // "CPU time" in `after` never matches.
    if (line.rfind(kCpu) != static_cast<size_t>(p - 1)) continue;
    if ((keywords_of(record) & forbidden) != 0) continue;
    // The expected text is columns p+9..p+20, twelve in all. Columns past 150 read as blanks.
    return {record, columns(line, p + 9, p + 20), form.seconds};
  }
}

// A CPU line whose field holds no number, and the reader's failure.
struct BadCpuLine {
  std::string record;
  int number;  // 24, 59 or 64
};

BadCpuLine bad_cpu_line(Dice& d, unsigned forbidden) {
  struct Form {
    const char* text;
    int number;
  };
  // The numbers are the failure numbers that kFailureMessages explains: 59 for a syntax error, 64
  // for a value out of range, and 24 for an empty field.
  static constexpr Form kForms[] = {
      {"********", 59}, {"*****", 59}, {"12.5s", 59},
      {"1e39", 64},     {"-1d99", 64}, {"", 24},
  };
  for (;;) {
    const Form form = kForms[d.between(0, 5)];
    const std::string body =
        d.one_of({"", " ", "    ", "\t"}) + std::string(form.text);
    // The body is at most 12 bytes long, so last_p is at least 130 and the keyword plus field
    // always fit within 150 columns.
    const int last_p = 142 - static_cast<int>(body.size());
    const int p = d.chance(0.5) ? 1 : d.between(1, last_p);
    std::string record =
        prefix_text(d, p - 1, forbidden) + std::string(kCpu) + body;
    // Nothing but blanks after an empty field, up to column 150.
    if (form.number != 24) {
      record +=
          d.one_of({" seconds", " s", "", "\t(wall)", " ,,"}) + maybe_long(d);
    }
    const std::string line = line_of(record);
    if (line.rfind(kCpu) != static_cast<size_t>(p - 1)) continue;
    if ((keywords_of(record) & forbidden) != 0) continue;
    return {record, form.number};
  }
}

struct MarkerLine {
  std::string record;
  std::string summary;  // PCRFILE after the stochastic-run check
};

MarkerLine marker_line(Dice& d, unsigned forbidden) {
  for (;;) {
    std::string prefix;
    // Case 0 puts a time before the marker, so the line's first colon lies inside the time. Case 3
    // pushes the marker right up to column 150. Six of the ten cases leave the prefix empty.
    switch (d.between(0, 9)) {
      case 0:  // its colon comes first
        prefix = "12:04:33 ";
        break;
      case 1:
        prefix = "   ";
        break;
      case 2:
        prefix = prefix_text(d, d.between(1, 60), forbidden | kMarkerKey);
        break;
      case 3:
        prefix = std::string(static_cast<size_t>(d.between(100, 135)), ' ');
        break;
      default:
        break;
    }
    const std::string stem = d.stem(3, 12);
    const std::string after =
        d.one_of({" ", "", "  ", " ", " "}) + stem +
        d.one_of({"", "", "  seed 4711", "x" + std::string(160, 'x')});
    const std::string record =
        prefix + std::string(kMarker) + after + maybe_long(d);
    const std::string line = line_of(record);
    // Retries when the 15-column marker does not lie whole within the first 150 columns.
    if (!holds(line, kMarker)) continue;
    if ((keywords_of(record) & forbidden) != 0) continue;
    // The name: after the line's first colon up to the first blank that
    // follows the column after the colon.
    const size_t colon = line.find(':');  // column c is index c - 1
    // Example: in "=> PCR  File  : abc def" the colon is at index 14. From index 16 the first
    // blank is at 19, so k = 4 and the name is " abc". With the time prefix "12:04:33 " the name
    // becomes "04:33".
    const size_t from = colon + 2;        // column c + 2
    size_t k = 0;
    // If the colon sits in column 149 or 150, or no blank follows it, k stays 0 and the name is
    // empty.
    if (from < line.size()) {
      const size_t blank = line.find(' ', from);
      if (blank != std::string::npos) k = blank - from + 1;
    }
    const std::string name = line.substr(colon + 1, k);
    return {record, field150("Normal end for " +
                             adjusted_left(without_trailing_blanks(name) +
                                           ".pcr (Monte/Sim.Anneal.)"))};
  }
}

struct FactorLine {
  std::string record;
  std::string label;  // "> Chi2:" or "> R-F2:"
  std::string value;
};

FactorLine sol_line(Dice& d, unsigned forbidden) {
  for (;;) {
    // Two leading blanks in 70% of cases, otherwise 0..12. The keyword is 15 columns long, so with
    // two blanks the value starts at column 18.
    const int lead = d.chance(0.7) ? 2 : d.between(0, 12);
    const std::string record =
        std::string(static_cast<size_t>(lead), ' ') + std::string(kSol) +
        d.one_of({"", " ", "  ", "   "}) + decimal(d) +
        d.one_of({"", "  <- best", "   Chi2: 3.1 Rp: 2.2"}) + maybe_long(d);
    const std::string line = line_of(record);
    if (!holds(line, kSol)) continue;
    if ((keywords_of(record) & forbidden) != 0) continue;
    // The value is always read from the fixed columns 18..25, wherever the keyword stands, and
    // then trimmed on the right.
    return {record, "> R-F2:", without_trailing_blanks(columns(line, 18, 25))};
  }
}

FactorLine chi2_line(Dice& d, unsigned forbidden) {
  for (;;) {
    std::string record;
    switch (d.between(0, 5)) {
      case 0:
        record = " => Rp: " + decimal(d) + "  Rwp: " + decimal(d) +
                 "  Rexp: " + decimal(d) + "  Chi2: " + decimal(d);
        break;
      case 1:  // the last "Chi2:" counts
        record = "  Chi2: " + decimal(d) + "  Rp: " + decimal(d) +
                 "  Chi2:" + decimal(d);
        break;
      case 2:  // everything after it, "Rp:" included
        record = " Chi2: " + decimal(d) + "  Rp: " + decimal(d);
        break;
      case 3:  // an R-F2 keyword as well: the Chi2 rule comes first
        record = " => Rp: " + decimal(d) + "  RF2 -factor : " + decimal(d) +
                 "  Chi2:  " + decimal(d);
        break;
      case 4: {  // the keyword ends in column 150: nothing after it
        record = "Rp: " + decimal(d);
        // The text is padded to 145 columns so that "Chi2:" fills columns 146..150. columns(line,
        // 151, 150) then gives an empty value.
        record.resize(145, ' ');
        record += "Chi2: " + decimal(d);
        break;
      }
      default:
        // Up to 200 sevens after the value are cut at column 150, so the expected value runs up to
        // that column.
        record = prefix_text(d, d.between(1, 90), forbidden | kFactorKey) +
                 " Rp:" + decimal(d) + " Chi2:" +
                 std::string(static_cast<size_t>(d.between(0, 3)), ' ') +
                 decimal(d) +
                 std::string(static_cast<size_t>(d.between(0, 200)), '7');
        break;
    }
    record += maybe_long(d);
    const std::string line = line_of(record);
    if (!is_chi2_line(line)) continue;
    if ((keywords_of(record) & forbidden) != 0) continue;
    // p is the column of the last "Chi2:". Its value starts 5 columns on.
    const int p = static_cast<int>(line.rfind(kChi2)) + 1;
    return {record,
            "> Chi2:", without_trailing_blanks(columns(line, p + 5, kWidth))};
  }
}

FactorLine rf2_line(Dice& d, unsigned forbidden) {
  for (;;) {
    std::string record;
    switch (d.between(0, 3)) {
      case 0:
        record = "RF2 -factor : " + decimal(d);
        break;
      case 1:  // "Chi2:" without "Rp:" does not qualify
        record = " => Chi2: " + decimal(d) + "  RF2 -factor : " + decimal(d);
        break;
      case 2:  // the column after the colon is skipped, digit or not
        record = " => Rp: " + decimal(d) + "  RF2 -factor :" + d.digits(1) +
                 decimal(d);
        break;
      default:  // the first one counts
        record =
            "  RF2 -factor :  " + decimal(d) + "  RF2 -factor : " + decimal(d);
        break;
    }
    record += maybe_long(d);
    const std::string line = line_of(record);
    // Retries on lines that qualify as Chi2 lines, because those take the Chi2 rule, and on lines
    // where the R-F2 keyword falls outside 150 columns.
    if (is_chi2_line(line) || !holds(line, kRf2)) continue;
    if ((keywords_of(record) & forbidden) != 0) continue;
    // f is the column of the first R-F2 keyword. The keyword is 13 columns long, and the column
    // just after its colon is skipped, so the value starts at f + 14.
    const int f = static_cast<int>(line.find(kRf2)) + 1;
    return {record,
            "> R-F2:", without_trailing_blanks(columns(line, f + 14, kWidth))};
  }
}

// Records numbered from 1, each with the keywords ruled out there.
class Draft {
 public:
  // Each vector has one more slot than there are records, because index 0 is unused and record r
  // sits at index r.
  explicit Draft(int records)
      : records_(static_cast<size_t>(records) + 1),
        forbidden_(static_cast<size_t>(records) + 1, 0u),
        placed_(static_cast<size_t>(records) + 1, false) {}

  int size() const { return static_cast<int>(records_.size()) - 1; }
  // The range is clamped to 1..size(), so callers may pass first < 1, last > size() or an empty
  // range.
  void forbid(int first, int last, unsigned keys) {
    for (int r = std::max(first, 1); r <= std::min(last, size()); ++r) {
      forbidden_[static_cast<size_t>(r)] |= keys;
    }
  }
  unsigned forbidden(int r) const { return forbidden_[static_cast<size_t>(r)]; }
  bool placed(int r) const { return placed_[static_cast<size_t>(r)]; }
  // place must follow every forbid call that touches record r. The generators read the mask before
  // building the record.
  void place(int r, std::string record) {
    records_[static_cast<size_t>(r)] = std::move(record);
    placed_[static_cast<size_t>(r)] = true;
  }
  // Filler records where nothing was placed, joined with LF or CR LF.
  std::string bytes(Dice& d) {
    // Filler fills every record left unplaced and obeys that record's mask.
    for (int r = 1; r <= size(); ++r) {
      if (!placed(r)) place(r, filler(d, forbidden(r)));
    }
    const bool crlf = d.chance(0.3);
    // In 20% of logs the last record gets no line end. An empty last record always gets one, so it
    // still counts as a record.
    const bool open_last = d.chance(0.2);
    std::string text;
    for (int r = 1; r <= size(); ++r) {
      const std::string& record = records_[static_cast<size_t>(r)];
      text += record;
      if (r < size() || !open_last || record.empty()) {
        text += crlf ? "\r\n" : "\n";
      } else if (crlf) {
        // With CR LF line ends, an open last record still gets its CR, so the reader must drop
        // that CR as it would for a full line end.
        text += "\r";  // a last line without LF still loses its CR
      }
    }
    return text;
  }
  // Records in first..last where nothing was placed yet.
  std::vector<int> free_spots(int first, int last) const {
    std::vector<int> spots;
    for (int r = std::max(first, 1); r <= std::min(last, size()); ++r) {
      if (!placed(r)) spots.push_back(r);
    }
    return spots;
  }

 private:
  std::vector<std::string> records_;
  std::vector<unsigned> forbidden_;
  std::vector<bool> placed_;
};

// A decoy line that holds `keyword` where the scan does not look for it;
// noted in the story.
void place_decoy(Dice& d, Draft& draft, int r, unsigned keyword,
                 std::string& story) {
  // Does nothing for a record out of range or already placed, so callers may aim at any record.
  // The decoy's own keyword must be allowed by the record's mask, or its generator would retry
  // forever; each caller aims where that holds.
  if (r < 1 || r > draft.size() || draft.placed(r)) return;
  const unsigned forbidden = draft.forbidden(r);
  switch (keyword) {
    case kMarkerKey:
      draft.place(r, marker_line(d, forbidden).record);
      story += "decoy-marker";
      break;
    case kCpuKey:
      draft.place(r, cpu_line(d, forbidden).record);
      story += "decoy-cpu";
      break;
    case kSolKey:
      draft.place(r, sol_line(d, forbidden).record);
      story += "decoy-sol";
      break;
    case kEndKey:
      draft.place(r, end_line(d, forbidden));
      story += "decoy-end";
      break;
    default:
      // For any other keyword, a Chi2 line or an R-F2 line is chosen, 50/50.
      draft.place(
          r, (d.chance(0.5) ? chi2_line(d, forbidden) : rf2_line(d, forbidden))
                 .record);
      story += "decoy-factor";
      break;
  }
  story += "@" + std::to_string(r) + " ";
}

// Picks the factor line's record among `spots`: often the window's first
// record or the first after the CPU line, otherwise any.
int factor_spot(Dice& d, const std::vector<int>& spots, int cpu) {
  const int how = d.between(0, 99);
  // 35% of picks take the window's first free record. 25% take the first one after the CPU line,
  // falling through to a random pick if there is none. The rest are random. `spots` must not be
  // empty.
  if (how < 35) return spots.front();
  if (how < 60) {
    for (const int r : spots) {
      if (r > cpu) return r;
    }
  }
  return d.one_of(spots);
}

std::string at(const char* what, int record) {
  // Gives "what@record ", the form used throughout the story.
  return std::string(what) + "@" + std::to_string(record) + " ";
}

// A run with a control-file line; the result is one of the first three.
Log normal_log(Dice& d, Result result) {
  const int before = d.chance(0.3) ? d.between(0, 45) : d.between(0, 5);
  const int to_end = d.chance(0.2) ? d.between(0, 40) : d.between(0, 5);
  const int to_cpu = d.chance(0.4) ? d.between(0, 45) : d.between(0, 6);
  const int after = d.chance(0.3) ? d.between(0, 40) : d.between(0, 4);
  // Example: before 2, to_end 1, to_cpu 0, after 3 gives control 3, end 5, cpu 6 and n 9. For
  // bad_end there is no end or CPU line, so end and cpu stay 0.
  const int control = before + 1;
  int end = 0, cpu = 0, n = 0;
  if (result == Result::bad_end) {
    n = control + to_end + after;
  } else if (result == Result::no_cpu) {
    end = control + to_end + 1;
    n = end + after;
  } else {
    end = control + to_end + 1;
    cpu = end + to_cpu + 1;
    n = cpu + after;
  }
  Draft draft(n);
  Log log;
  log.result = result;
  log.story = "normal " + at("control", control);
  // Only the first control-file line counts, so none may come before it. The normal end must be
  // the first one after the control line. For bad_end there is none up to the end of the log.
  draft.forbid(1, control - 1, kControlKey);
  draft.forbid(control + 1, end > 0 ? end - 1 : n, kEndKey);
  if (result == Result::no_cpu) draft.forbid(end + 1, n, kCpuKey);
  if (result == Result::summarised || result == Result::bad_cpu) {
    // The first CPU line after the normal end is the one read. Later CPU lines are allowed.
    draft.forbid(end + 1, cpu - 1, kCpuKey);
  }

  // The factor window: from the 35th record before the CPU line on.
  const int window = std::max(cpu - 35, 1);
  int factor = 0;
  bool chi2 = false;
  if (result == Result::summarised) {
    std::vector<int> spots = draft.free_spots(window, n);
    spots.erase(std::remove_if(spots.begin(), spots.end(),
                               [&](int r) {
                                 // Control, end and CPU records are not placed yet, so free_spots
                                 // still lists them and they must be removed by hand.
                                 return r == control || r == end || r == cpu;
                               }),
                spots.end());
    // In 20% of cases, or when there are no spots, no factor line is placed. Factor lines are then
    // ruled out from the window to the end of the log.
    if (!spots.empty() && !d.chance(0.2)) {
      factor = factor_spot(d, spots, cpu);
      chi2 = d.chance(0.55);
    }
    // Ruling out factor lines before `factor` makes the placed line the first one in the window.
    draft.forbid(window, factor > 0 ? factor - 1 : n, kFactorKey);
  }

  // The control, end and CPU lines are built only after all forbid calls. This way a keyword line
  // inside the window also avoids a stray factor keyword.
  const ControlLine control_record = control_line(d, draft.forbidden(control));
  draft.place(control, control_record.record);
  if (end > 0) {
    draft.place(end, end_line(d, draft.forbidden(end)));
    log.story += at("end", end);
  }
  if (result == Result::bad_end) {
    log.pcrfile = control_record.name;
    // A normal end before the control-file line is never seen.
    if (control > 1 && d.chance(0.5)) {
      place_decoy(d, draft, d.between(1, control - 1), kEndKey, log.story);
    }
  }
  if (result == Result::no_cpu || result == Result::bad_cpu) {
    log.pcrfile = field150("Normal end for " + control_record.name);
  }
  if (result == Result::bad_cpu) {
    const BadCpuLine cpu_record = bad_cpu_line(d, draft.forbidden(cpu));
    draft.place(cpu, cpu_record.record);
    log.cpu_failure = cpu_record.number;
    log.story += at("bad-cpu", cpu);
  }
  if (result == Result::summarised) {
    const CpuLine cpu_record = cpu_line(d, draft.forbidden(cpu));
    draft.place(cpu, cpu_record.record);
    log.seconds = cpu_record.seconds;
    log.story += at("cpu", cpu) + "'" + cpu_record.text + "' window@" +
                 std::to_string(window) + " ";
    // The summary keeps the first 50 columns of the padded "Normal end for" text, then adds ">
    // CPU:" and the twelve columns. Example: the name "abc.pcr" gives "Normal end for abc.pcr",
    // blanks up to column 50, then "> CPU:".
    log.pcrfile = field150(
        field150("Normal end for " + control_record.name).substr(0, 50) +
        "> CPU:" + cpu_record.text);
    if (factor > 0) {
      const FactorLine line = chi2 ? chi2_line(d, draft.forbidden(factor))
                                   : rf2_line(d, draft.forbidden(factor));
      draft.place(factor, line.record);
      // The label and value are appended straight after the summary's last non-blank character,
      // and the result is padded to 150 again.
      log.pcrfile = field150(without_trailing_blanks(log.pcrfile) + line.label +
                             line.value);
      log.story += at(chi2 ? "chi2" : "rf2", factor);
    }
    // Factor lines just outside the window, and anywhere before it.
    if (window > 1 && d.chance(0.6))
      place_decoy(d, draft, window - 1, kFactorKey, log.story);
    if (window > 2 && d.chance(0.3)) {
      place_decoy(d, draft, d.between(1, window - 2), kFactorKey, log.story);
    }
    // A CPU line before the normal end is never read.
    if (d.chance(0.3))
      place_decoy(d, draft, d.between(1, end - 1), kCpuKey, log.story);
  }
  // The log has a control-file line, and its expected result does not depend on the marker line
  // placed here.
  if (d.chance(0.2))
    place_decoy(d, draft, d.between(1, n), kMarkerKey, log.story);
  log.bytes = draft.bytes(d);
  log.story += "of " + std::to_string(n);
  return log;
}

// A run recognised by its marker among the last seven records.
Log stochastic_log(Dice& d, bool with_cpu) {
  // Half the logs have 31..70 records and half have 2..14, so short logs put the window and the
  // search start at record 1.
  const int n = d.chance(0.5) ? d.between(31, 70) : d.between(2, 14);
  const int last_seven = std::max(n - 6, 1);
  // Markers are ruled out from last_seven up to marker - 1, so the placed marker is the first of
  // the last seven records to hold one.
  const int marker = d.between(last_seven, n);
  const int from = std::max(marker - 7, 1);  // where the CPU search begins
  Draft draft(n);
  Log log;
  log.story = "stochastic " + at("marker", marker);
  draft.forbid(1, n, kControlKey);
  draft.forbid(last_seven, marker - 1, kMarkerKey);
  int cpu = 0;
  if (with_cpu) {
    std::vector<int> spots;
    for (int r = from; r <= n; ++r) {
      if (r != marker) spots.push_back(r);
    }
    // The first CPU line at or after `from` is the one read. `spots` is never empty, because
    // from..n holds at least two records when n >= 2.
    cpu = d.chance(0.4) ? spots.front() : d.one_of(spots);
    draft.forbid(from, cpu - 1, kCpuKey);
  } else {
    draft.forbid(from, n, kCpuKey);
  }
  // The Sol window starts 29 records before the CPU line. When there is no CPU line it is 1 and
  // goes unused.
  const int window = std::max(cpu - 29, 1);
  int sol = 0;
  if (with_cpu) {
    std::vector<int> spots;
    for (int r = window; r <= n; ++r) {
      if (r != marker && r != cpu) spots.push_back(r);
    }
    if (!spots.empty() && !d.chance(0.25)) sol = factor_spot(d, spots, cpu);
    draft.forbid(window, sol > 0 ? sol - 1 : n, kSolKey);
  }

  const MarkerLine marker_record = marker_line(d, draft.forbidden(marker));
  draft.place(marker, marker_record.record);
  log.pcrfile = marker_record.summary;
  log.result = Result::no_cpu;
  if (with_cpu) {
    const CpuLine cpu_record = cpu_line(d, draft.forbidden(cpu));
    draft.place(cpu, cpu_record.record);
    log.result = Result::summarised;
    log.seconds = cpu_record.seconds;
    log.story += at("cpu", cpu) + "'" + cpu_record.text + "' window@" +
                 std::to_string(window) + " ";
    // The summary is built as in normal_log: the marker summary's first 50 columns, "> CPU:", and
    // the twelve columns.
    log.pcrfile =
        field150(log.pcrfile.substr(0, 50) + "> CPU:" + cpu_record.text);
    if (sol > 0) {
      const FactorLine line = sol_line(d, draft.forbidden(sol));
      draft.place(sol, line.record);
      log.pcrfile = field150(without_trailing_blanks(log.pcrfile) + line.label +
                             line.value);
      log.story += at("sol", sol);
    }
    if (window > 1 && d.chance(0.6))
      place_decoy(d, draft, window - 1, kSolKey, log.story);
  }
  // The record before the CPU search's start, and the eighth from the end.
  if (from > 1 && d.chance(0.5))
    place_decoy(d, draft, from - 1, kCpuKey, log.story);
  if (last_seven > 1 && d.chance(0.5)) {
    place_decoy(d, draft, last_seven - 1, kMarkerKey, log.story);
  }
  // Stochastic logs have no control-file line, so no end line can change their result.
  if (d.chance(0.3)) place_decoy(d, draft, d.between(1, n), kEndKey, log.story);
  log.bytes = draft.bytes(d);
  log.story += "of " + std::to_string(n);
  return log;
}

// No control-file line, and no marker among the last seven records.
Log lost_log(Dice& d) {
  Log log;
  log.result = Result::no_control;
  // 15% of these logs have no records and no bytes at all.
  if (d.chance(0.15)) {
    log.story = "empty";
    return log;
  }
  const int n = d.between(1, 40);
  Draft draft(n);
  log.story = "no control file ";
  draft.forbid(1, n, kControlKey);
  // No control-file line anywhere and no marker in the last seven records make up the no_control
  // result. A marker in the eighth record from the end must still be ignored.
  draft.forbid(std::max(n - 6, 1), n, kMarkerKey);
  if (n > 7 && d.chance(0.6))
    place_decoy(d, draft, n - 7, kMarkerKey, log.story);
  log.bytes = draft.bytes(d);
  log.story += "of " + std::to_string(n);
  return log;
}

}  // namespace

Log any_log(Dice& d, bool failing) {
  const int kind = d.between(0, 99);
  // Failing logs are bad_end in 40% of cases and have no control line in 60%.
  if (failing) return kind < 40 ? normal_log(d, Result::bad_end) : lost_log(d);
  // Non-failing logs: 40% summarised, 8% bad CPU, 12% no CPU, 28% stochastic with a CPU line and
  // 12% stochastic without.
  if (kind < 40) return normal_log(d, Result::summarised);
  if (kind < 48) return normal_log(d, Result::bad_cpu);
  if (kind < 60) return normal_log(d, Result::no_cpu);
  if (kind < 88) return stochastic_log(d, true);
  return stochastic_log(d, false);
}

// Message text for each failure number that bad_cpu_line can produce.
const std::map<int, std::string> kFailureMessages = {
    {24, "end-of-file during read"},
    {59, "list-directed I/O syntax error"},
    {64, "input conversion error"},
};

bool fails(const Log& log) {
  // These are the two results that any_log produces when `failing` is set.
  return log.result == Result::bad_end || log.result == Result::no_control;
}

Log log_with_bad_cpu_time(Dice& d) { return normal_log(d, Result::bad_cpu); }

}  // namespace e2e
