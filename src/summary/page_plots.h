// page_plots.h - the plots of the --html page, as inline SVG.
//
// A plot draws one value per log against the log's place in the listing.
// Each mark is an SVG element of its own with a <title> (so that hovering
// names it and a reader of the file can count them), its shape and colour
// by the log's outcome, so that the plot reads in black and white too. A
// log without a value is marked on the axis. Past a number of logs that
// single marks would make too heavy to draw, the plot draws a band per
// column of the plot instead (the lowest to the highest value there) and
// says so.
#ifndef VARNABY_SUMMARY_PAGE_PLOTS_H_
#define VARNABY_SUMMARY_PAGE_PLOTS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace summary {

enum class AxisScale { linear, logarithmic };

// The scale of values from `low` to `high` (finite, low <= high):
// logarithmic when every value is above 0 and they span more than two
// decades, so that a few bad runs do not flatten the good ones.
AxisScale choose_scale(double low, double high);

// How a mark looks; one per outcome the plots show, and the marks that
// --compare adds.
enum class MarkStyle {
  normal,           // summarised, filled circle
  stochastic,       // summarised stochastic run, filled diamond
  no_cpu_time,      // filled square
  bad_cpu_time,     // filled triangle
  bad_end,          // cross
  no_control_file,  // plus
  not_found,        // hollow square
  previous,         // the previous run's value: hollow circle
};

// What --compare says of a log, drawn as a ring around its mark.
enum class MarkRing { none, fresh, changed };

struct PlotPoint {
  int32_t entry = 0;       // the listing line: where along the x axis
  bool has_value = false;  // false: marked on the axis
  double value = 0.0;      // may be NaN or infinite: drawn at the top
  MarkStyle style = MarkStyle::normal;
  MarkRing ring = MarkRing::none;
  // Marks of the previous run, for points that have one.
  bool has_previous = false;
  double previous = 0.0;
  std::string title;           // the mark's title, as plain text (UTF-8)
  std::string previous_title;  // the previous mark's title
};

struct PlotLayout {
  std::string_view caption;  // what the plot shows, plain text
  std::string_view value_name;
  std::string_view mark_class;      // class of a value's mark
  std::string_view axis_class;      // class of a mark on the axis
  std::string_view previous_class;  // class of a previous value's mark
  int32_t first_entry = 1;          // the x axis, in listing lines
  int32_t last_entry = 1;
  bool bands = false;  // a band per column instead of single marks
};

// Appends a <figure> with the plot of `points` (in listing order) and its
// legend to `out`.
void append_plot(const PlotLayout& layout, const std::vector<PlotPoint>& points,
                 std::string& out);

// The text of `value` for a title or a tick: the shortest decimal that
// reads back as it, "nan", "inf", "-inf".
std::string value_text(double value);

}  // namespace summary

#endif  // VARNABY_SUMMARY_PAGE_PLOTS_H_
