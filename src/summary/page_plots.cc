/*
 * Writes one plot as an SVG figure into an HTML string. append_plot() takes the finite range of
 * every value and previous value and builds a ValueAxis from it. It then draws the frame, with
 * ticks and the first and last listing lines, and then either one mark per point or, when the
 * layout asks for bands, one band per column, before the caption. ValueAxis maps values to y,
 * linear with round steps or logarithmic by whole decades, and EntryAxis maps listing lines to x.
 * Points without a value go on a line below the x axis labelled none.
 */
#include "summary/page_plots.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>

#include "summary/utf8_text.h"

namespace summary {
namespace {

// The drawing's own units; the page scales it to the width it has.
constexpr double kWidth = 960.0;
constexpr double kHeight = 250.0;
constexpr double kLeft = 70.0;  // room for the values on the y axis
constexpr double kRight = 14.0;
constexpr double kTop = 12.0;
constexpr double kPlotBottom = 190.0;  // the x axis
constexpr double kAxisMarks = 206.0;   // where marks without a value sit
constexpr double kEntryLabels = 238.0;
// choose_scale turns to a logarithmic axis when the values span more than this many powers of ten.
constexpr double kDecadesForLog = 2.0;
constexpr int kBandColumns = 400;

// A number in the drawing's units, to a tenth.
void put_number(double value, std::string& out) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value,
                                    std::chars_format::fixed, 1);
  std::string_view written(text, static_cast<size_t>(result.ptr - text));
  // Whole numbers lose their ".0", and a small negative written "-0" becomes "0": -0.04 gives
  // "-0.0", then "-0", then "0".
  if (written.ends_with(".0")) written.remove_suffix(2);
  if (written == "-0") written = "0";
  out.append(written);
}

void put_text(std::string_view text, std::string& out) {
  append_html_text(text, out);
}

// The value axis: where a value goes, and its ticks.
class ValueAxis {
 public:
  // The scale is chosen from the range as given, before any room is added. A logarithmic axis runs
  // from the decade at or below low to the one at or above high, at least one decade wide: values
  // 3 to 7000 give decades 0 to 4.
  ValueAxis(double low, double high) : scale_(choose_scale(low, high)) {
    if (scale_ == AxisScale::logarithmic) {
      low_ = std::floor(std::log10(low));
      high_ = std::ceil(std::log10(high));
      if (high_ == low_) high_ = low_ + 1.0;
      return;
    }
    // A single value gets room of a tenth of itself on each side, or 1 around zero: 50 alone
    // becomes 45 to 55.
    if (high == low) {
      const double pad = low == 0.0 ? 1.0 : std::fabs(low) * 0.1;
      low -= pad;
      high += pad;
    }
    // A little room, so that no mark sits on the axis itself; none below
    // 0 for values that are none.
    const double room = (high - low) * 0.04;
    low = low >= 0.0 ? std::max(0.0, low - room) : low - room;
    high += room;
    // The step gives about five steps over the range, rounded up to 1, 2 or 5 times a power of
    // ten, and the ends are widened to whole steps. From 44.6 to 55.4 the rough step is 2.16, so
    // the step is 5 and the axis runs from 40 to 60.
    step_ = nice_step((high - low) / 5.0);
    low_ = std::floor(low / step_) * step_;
    high_ = std::ceil(high / step_) * step_;
  }

  AxisScale scale() const { return scale_; }

  // The y of `value`, clipped to the plot; NaN at its top.
  double y(double value) const {
    double at = value;
    if (scale_ == AxisScale::logarithmic) {
      // A value of zero or below has no logarithm and goes to the bottom of a logarithmic axis.
      at = value > 0.0 ? std::log10(value) : low_;
    }
    // On a linear axis a NaN is drawn at the top, and values past either end are clamped to that
    // end.
    if (std::isnan(at)) at = high_;
    at = std::clamp(at, low_, high_);
    // SVG y grows downward, so low_ maps to kPlotBottom and high_ to kTop.
    return kPlotBottom - (at - low_) / (high_ - low_) * (kPlotBottom - kTop);
  }

  // Lines and labels of the ticks.
  void put_ticks(std::string& out) const {
    if (scale_ == AxisScale::logarithmic) {
      for (double decade = low_; decade <= high_; decade += 1.0) {
        // Each decade's label gets as many decimals as its negative exponent: 10^-2 is labelled
        // 0.01.
        put_tick(std::pow(10.0, decade), label_digits(decade), out);
      }
      return;
    }
    // lround takes up rounding error in the division: 40 to 60 in steps of 5 gives i from 0 to 4,
    // five ticks.
    const long ticks = std::lround((high_ - low_) / step_);
    // Labels get the decimals the step's power of ten needs: a step of 0.05 has floor(log10) of -2
    // and gets two decimals, while a step of 5 gets none.
    const int digits = label_digits(std::floor(std::log10(step_)));
    for (long i = 0; i <= ticks; ++i) {
      put_tick(low_ + static_cast<double>(i) * step_, digits, out);
    }
  }

 private:
  static double nice_step(double rough) {
    // The fraction lies from 1 up to 10: a rough step of 0.34 has power 0.1 and fraction 3.4, so
    // the step is 0.5.
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    const double fraction = rough / power;
    if (fraction <= 1.0) return power;
    if (fraction <= 2.0) return 2.0 * power;
    if (fraction <= 5.0) return 5.0 * power;
    return 10.0 * power;
  }

  // Decimals for the labels of a step of 10^exponent.
  static int label_digits(double exponent) {
    return exponent >= 0.0 ? 0 : static_cast<int>(-exponent);
  }

  void put_tick(double value, int digits, std::string& out) const {
    const double at = y(value);
    out.append("<line class=\"grid\" x1=\"");
    put_number(kLeft, out);
    out.append("\" x2=\"");
    put_number(kWidth - kRight, out);
    out.append("\" y1=\"");
    put_number(at, out);
    out.append("\" y2=\"");
    put_number(at, out);
    out.append("\"/><text class=\"tick\" x=\"");
    put_number(kLeft - 6.0, out);
    out.append("\" y=\"");
    put_number(at + 4.0, out);
    out.append("\" text-anchor=\"end\">");
    char text[64];
    const auto result =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed,
                      std::min(digits, 12));
    out.append(text, static_cast<size_t>(result.ptr - text));
    out.append("</text>");
  }

  AxisScale scale_;
  double low_ = 0.0;  // for a logarithmic scale: powers of ten
  double high_ = 1.0;
  double step_ = 1.0;
};

// The x axis: listing lines from first to last, each a column's middle.
class EntryAxis {
 public:
  EntryAxis(int32_t first, int32_t last)
      : first_(first), count_(std::max(last - first + 1, 1)) {}

  double x(int32_t entry) const {
    return kLeft + (static_cast<double>(entry - first_) + 0.5) /
                       static_cast<double>(count_) * (kWidth - kLeft - kRight);
  }

 private:
  int32_t first_;
  int32_t count_;
};

const char* style_class(MarkStyle style) {
  switch (style) {
    case MarkStyle::normal:
      return "s-normal";
    case MarkStyle::stochastic:
      return "s-stochastic";
    case MarkStyle::no_cpu_time:
      return "s-no-cpu";
    case MarkStyle::bad_cpu_time:
      return "s-bad-cpu";
    case MarkStyle::bad_end:
      return "s-bad-end";
    case MarkStyle::no_control_file:
      return "s-no-control";
    case MarkStyle::not_found:
      return "s-not-found";
    case MarkStyle::previous:
      break;
  }
  return "s-previous";
}

// The path of `style`'s shape around (0, 0), some 8 units across.
const char* shape_path(MarkStyle style) {
  switch (style) {
    // normal and previous share the circle; only their classes tell them apart.
    case MarkStyle::normal:
    case MarkStyle::previous:
      return "M-4 0a4 4 0 1 0 8 0a4 4 0 1 0-8 0z";
    case MarkStyle::stochastic:
      return "M0-5L5 0L0 5L-5 0z";
    case MarkStyle::no_cpu_time:
      return "M-3.6-3.6h7.2v7.2h-7.2z";
    case MarkStyle::bad_cpu_time:
      return "M0-4.6L4.4 3.4H-4.4z";
    case MarkStyle::bad_end:
      return "M-4-4L4 4M-4 4L4-4";
    case MarkStyle::no_control_file:
      return "M-4.5 0H4.5M0-4.5V4.5";
    case MarkStyle::not_found:
      break;
  }
  // not_found is the same square as no_cpu_time; only their classes tell them apart.
  return "M-3.6-3.6h7.2v7.2h-7.2z";
}

// One mark: a path moved to (x, y), with its title.
void put_mark(std::string_view mark_class, MarkStyle style, double x, double y,
              std::string_view title, std::string& out) {
  out.append("<path class=\"");
  out.append(mark_class);
  out.push_back(' ');
  out.append(style_class(style));
  out.append("\" transform=\"translate(");
  put_number(x, out);
  out.push_back(' ');
  put_number(y, out);
  out.append(")\" d=\"");
  out.append(shape_path(style));
  out.append("\"><title>");
  put_text(title, out);
  out.append("</title></path>");
}

void put_ring(MarkRing ring, double x, double y, std::string& out) {
  // Both rings are circles of radius 8 around the mark and differ only in class.
  if (ring == MarkRing::none) return;
  out.append(ring == MarkRing::fresh ? "<circle class=\"ring-new\" cx=\""
                                     : "<circle class=\"ring-changed\" cx=\"");
  put_number(x, out);
  out.append("\" cy=\"");
  put_number(y, out);
  out.append("\" r=\"8\"/>");
}

void put_frame(const PlotLayout& layout, const ValueAxis& axis,
               std::string& out) {
  // The ticks are drawn first, so the axis lines and all marks are painted over the grid lines.
  axis.put_ticks(out);
  out.append("<path class=\"axis\" d=\"M");
  put_number(kLeft, out);
  out.push_back(' ');
  put_number(kTop, out);
  out.append("V");
  put_number(kPlotBottom, out);
  out.append("H");
  put_number(kWidth - kRight, out);
  out.append("\"/><text class=\"label\" x=\"");
  put_number(kLeft - 6.0, out);
  out.append("\" y=\"");
  put_number(kAxisMarks + 4.0, out);
  out.append("\" text-anchor=\"end\">none</text><text class=\"label\" x=\"");
  put_number((kLeft + kWidth - kRight) / 2.0, out);
  out.append("\" y=\"");
  put_number(kEntryLabels + 8.0, out);
  out.append("\" text-anchor=\"middle\">listing line</text>");
  const EntryAxis entries(layout.first_entry, layout.last_entry);
  // Only the first and last listing lines are labelled on x; with a single line the loop stops
  // after one label, so it is not written twice.
  for (const int32_t entry : {layout.first_entry, layout.last_entry}) {
    out.append("<text class=\"tick\" x=\"");
    put_number(entries.x(entry), out);
    out.append("\" y=\"");
    put_number(kEntryLabels - 8.0, out);
    out.append("\" text-anchor=\"middle\">");
    out.append(std::to_string(entry));
    out.append("</text>");
    if (layout.first_entry == layout.last_entry) break;
  }
}

// The finite values' range; false when there is none.
bool value_range(const std::vector<PlotPoint>& points, double& low,
                 double& high) {
  // Since low starts at infinity and high at minus infinity, low <= high holds only once some
  // finite value has been seen.
  low = std::numeric_limits<double>::infinity();
  high = -low;
  for (const PlotPoint& point : points) {
    for (int i = 0; i < 2; ++i) {
      const bool has = i == 0 ? point.has_value : point.has_previous;
      const double value = i == 0 ? point.value : point.previous;
      // Both a point's value and its previous value count, so the axis fits both marks; infinities
      // and NaN stay out of the range.
      if (!has || !std::isfinite(value)) continue;
      low = std::min(low, value);
      high = std::max(high, value);
    }
  }
  return low <= high;
}

void put_single_marks(const PlotLayout& layout, const ValueAxis& axis,
                      const std::vector<PlotPoint>& points, std::string& out) {
  const EntryAxis entries(layout.first_entry, layout.last_entry);
  for (const PlotPoint& point : points) {
    const double x = entries.x(point.entry);
    if (!point.has_value) {
      // A point without a value sits at kAxisMarks, the none line below the x axis, and takes the
      // layout's axis class.
      put_mark(layout.axis_class, point.style, x, kAxisMarks, point.title, out);
      continue;
    }
    const double y = axis.y(point.value);
    // The previous value is drawn 6 units to the right and joined to the current mark by a line.
    // It is drawn before the ring and mark, so these are painted over it.
    if (point.has_previous) {
      const double before = axis.y(point.previous);
      out.append("<path class=\"link\" d=\"M");
      put_number(x, out);
      out.push_back(' ');
      put_number(y, out);
      out.append("L");
      put_number(x + 6.0, out);
      out.push_back(' ');
      put_number(before, out);
      out.append("\"/>");
      put_mark(layout.previous_class, MarkStyle::previous, x + 6.0, before,
               point.previous_title, out);
    }
    put_ring(point.ring, x, y, out);
    put_mark(layout.mark_class, point.style, x, y, point.title, out);
  }
}

// What falls into one column of the plot when it draws bands.
struct BandColumn {
  int32_t first = 0;
  int32_t last = 0;
  int32_t values = 0;
  double low = std::numeric_limits<double>::infinity();
  double high = -std::numeric_limits<double>::infinity();
  int32_t without = 0;  // logs marked on the axis
};

void put_bands(const PlotLayout& layout, const ValueAxis& axis,
               const std::vector<PlotPoint>& points, std::string& out) {
  // span counts the listing lines, at least 1. Working in 64 bits keeps the product with
  // kBandColumns from overflowing.
  const int64_t span =
      std::max<int64_t>(int64_t{layout.last_entry} - layout.first_entry + 1, 1);
  std::vector<BandColumn> columns(kBandColumns);
  for (const PlotPoint& point : points) {
    const auto index = static_cast<size_t>(
        (int64_t{point.entry} - layout.first_entry) * kBandColumns / span);
    BandColumn& column = columns[std::min<size_t>(index, kBandColumns - 1)];
    // A column's first and last entries are those of the first and last points to land in it, in
    // the order of `points`.
    if (column.values + column.without == 0) column.first = point.entry;
    column.last = point.entry;
    if (!point.has_value) {
      ++column.without;
      continue;
    }
    ++column.values;
    // A non-finite value counts among the column's logs but not in its range. A column holding
    // only such values draws no band, since its low stays above its high.
    if (!std::isfinite(point.value)) continue;
    column.low = std::min(column.low, point.value);
    column.high = std::max(column.high, point.value);
  }
  const double width = (kWidth - kLeft - kRight) / kBandColumns;
  for (size_t i = 0; i < columns.size(); ++i) {
    const BandColumn& column = columns[i];
    const double x = kLeft + static_cast<double>(i) * width;
    // Each column's titles begin with its first and last listing lines.
    const std::string lines = "lines " + std::to_string(column.first) + " to " +
                              std::to_string(column.last) + ": ";
    if (column.values > 0 && column.low <= column.high) {
      const double top = axis.y(column.high);
      const double bottom = axis.y(column.low);
      out.append("<rect class=\"band\" x=\"");
      put_number(x, out);
      out.append("\" y=\"");
      // The band reaches one unit past each end, so a column whose values are all alike still
      // shows as a bar 2 units high.
      put_number(top - 1.0, out);
      out.append("\" width=\"");
      put_number(width, out);
      out.append("\" height=\"");
      put_number(bottom - top + 2.0, out);
      out.append("\"><title>");
      put_text(lines + std::to_string(column.values) + " logs, " +
                   std::string(layout.value_name) + " " +
                   value_text(column.low) + " to " + value_text(column.high),
               out);
      out.append("</title></rect>");
    }
    if (column.without > 0) {
      out.append("<rect class=\"band-none\" x=\"");
      put_number(x, out);
      out.append("\" y=\"");
      // The none bar is 10 units high and centred on kAxisMarks.
      put_number(kAxisMarks - 5.0, out);
      out.append("\" width=\"");
      put_number(width, out);
      out.append("\" height=\"10\"><title>");
      put_text(lines + std::to_string(column.without) + " logs without " +
                   std::string(layout.value_name),
               out);
      out.append("</title></rect>");
    }
  }
}

}  // namespace

AxisScale choose_scale(double low, double high) {
  // The axis is logarithmic only for a positive low and a span of more than two decades: 1 to 100
  // stays linear, while 1 to 101 turns logarithmic.
  if (low > 0.0 && std::log10(high) - std::log10(low) > kDecadesForLog) {
    return AxisScale::logarithmic;
  }
  return AxisScale::linear;
}

std::string value_text(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char text[32];
  // A finite value is cut to float precision and written as the shortest text that reads back as
  // that float.
  const auto result =
      std::to_chars(text, text + sizeof text, static_cast<float>(value));
  return std::string(text, static_cast<size_t>(result.ptr - text));
}

void append_plot(const PlotLayout& layout, const std::vector<PlotPoint>& points,
                 std::string& out) {
  double low = 0.0;
  double high = 0.0;
  // With no finite value at all, the axis runs from 0 to 1, so points can still be placed.
  if (!value_range(points, low, high)) {
    low = 0.0;
    high = 1.0;
  }
  const ValueAxis axis(low, high);
  out.append("<figure><svg viewBox=\"0 0 ");
  put_number(kWidth, out);
  out.push_back(' ');
  put_number(kHeight, out);
  out.append("\" role=\"img\" aria-label=\"");
  put_text(layout.caption, out);
  out.append("\">");
  put_frame(layout, axis, out);
  if (layout.bands) {
    put_bands(layout, axis, points, out);
  } else {
    put_single_marks(layout, axis, points, out);
  }
  out.append("</svg><figcaption>");
  put_text(layout.caption, out);
  if (axis.scale() == AxisScale::logarithmic) {
    out.append(" Logarithmic scale: the values span more than two decades.");
  }
  if (layout.bands) {
    out.append(
        " Too many logs for a mark each: each column draws a band from the "
        "lowest to the highest value of its logs, and a bar on the line "
        "\xE2\x80\x9Cnone\xE2\x80\x9D where logs have no value; hover for "
        "the lines and counts.");
  }
  out.append("</figcaption></figure>");
}

}  // namespace summary
