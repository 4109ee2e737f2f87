// The page's texts: names escaped so that none becomes markup, the value
// axis's scale, and a large section's table cut to the rows worth a look.
#include "summary/report_page.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "records/testing/scratch_files.h"
#include "summary/log_outcome.h"
#include "summary/page_plots.h"
#include "summary/utf8_text.h"

namespace summary {
namespace {

std::string html_text(std::string_view text) {
  std::string out;
  append_html_text(text, out);
  return out;
}

size_t count_of(std::string_view text, std::string_view part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string_view::npos;
       at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

TEST(PageText, NamesShowAsTextAndNeverAsMarkup) {
  struct Case {
    std::string_view name;
    std::string_view shown;
  };
  const Case cases[] = {
      {"fluorite.log", "fluorite.log"},
      {"<script>x=1<!--.log", "&lt;script&gt;x=1&lt;!--.log"},
      {"onerror=alert(1)>.log", "onerror=alert(1)&gt;.log"},
      {"a\"b'c&d.log", "a&quot;b&#39;c&amp;d.log"},
      {"]]>.log", "]]&gt;.log"},
      {"&amp;.log", "&amp;amp;.log"},
      // Bytes that are not UTF-8 are U+FFFD each; UTF-8 stays.
      {"\xFF\xFE.log", "\xEF\xBF\xBD\xEF\xBF\xBD.log"},
      {"\xC3(.log", "\xEF\xBF\xBD(.log"},
      {"\xED\xA0\x80.log", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD.log"},
      {"K\xC3\xA4se_300K.log", "K\xC3\xA4se_300K.log"},
      // A control character shows as its picture.
      {std::string_view("a\0b\tc\x1B\x7F.log", 11),
       "a\xE2\x90\x80"
       "b\xE2\x90\x89"
       "c\xE2\x90\x9B\xE2\x90\xA1.log"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(html_text(c.name), c.shown) << c.name;
  }
}

TEST(PagePlots, ALogarithmicAxisOnlyForMoreThanTwoDecadesAboveZero) {
  struct Case {
    double low;
    double high;
    AxisScale scale;
  };
  const Case cases[] = {
      {1.2, 5.5, AxisScale::linear},
      {1.0, 100.0, AxisScale::linear},  // two decades exactly
      {1.0, 100.5, AxisScale::logarithmic},
      {0.01, 2.0e4, AxisScale::logarithmic},
      {0.0, 1.0e6, AxisScale::linear},  // a zero has no logarithm
      {-5.0, 1.0e6, AxisScale::linear},
      {3.0, 3.0, AxisScale::linear},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choose_scale(c.low, c.high), c.scale) << c.low << " " << c.high;
  }
}

LogOutcome outcome_of(int32_t entry, std::string_view log, OutcomeKind kind) {
  LogOutcome outcome;
  start_outcome(outcome, entry, log, true);
  outcome.kind = kind;
  if (kind == OutcomeKind::summarised) {
    outcome.has_cpu_seconds = true;
    outcome.cpu_seconds = static_cast<float>(entry) / 4.0f;
  }
  return outcome;
}

// A plot mark per examined log in a small section, each with its title;
// the names in it escaped.
TEST(PageSection, ASmallSectionHasAMarkAndARowPerLog) {
  PageSection section("series <a>", false, 0);
  const std::string names[] = {"m1.log", "<script>x=1<!--.log", "m3.log"};
  section.take(outcome_of(1, names[0], OutcomeKind::summarised), nullptr);
  section.take(outcome_of(2, names[1], OutcomeKind::bad_end), nullptr);
  section.take(outcome_of(3, names[2], OutcomeKind::summarised), nullptr);
  const std::string html = section.html(3, 1.0f);
  EXPECT_EQ(count_of(html, "<script"), 0u);
  EXPECT_EQ(count_of(html, "&lt;script&gt;x=1&lt;!--.log"), 4u)
      << "problems, two plots' titles, table";
  EXPECT_NE(html.find("series &lt;a&gt;"), std::string::npos);
  // CPU seconds: two marks and one log on the axis; no factor: three on it.
  EXPECT_EQ(count_of(html, "class=\"cm "), 2u);
  EXPECT_EQ(count_of(html, "class=\"ca "), 1u);
  EXPECT_EQ(count_of(html, "class=\"fa "), 3u);
  EXPECT_EQ(count_of(html, "<tr>") + count_of(html, "<tr class="), 4u);
  EXPECT_EQ(html.find("leaves out"), std::string::npos);
}

// From kLargeSectionRows rows on the table keeps the problems and both
// ends, says how many it leaves out, and the plots draw bands.
TEST(PageSection, ALargeSectionKeepsTheRowsWorthALook) {
  PageSection section(".", false, 0);
  const int32_t rows = static_cast<int32_t>(kLargeSectionRows) + 500;
  int32_t problems = 0;
  for (int32_t entry = 1; entry <= rows; ++entry) {
    const bool problem = entry % 97 == 0;
    problems += problem ? 1 : 0;
    const std::string log = "run" + std::to_string(entry) + ".log";
    section.take(
        outcome_of(entry, log,
                   problem ? OutcomeKind::bad_end : OutcomeKind::summarised),
        nullptr);
  }
  const std::string html = section.html(rows, 0.0f);
  const int32_t ends = 2 * static_cast<int32_t>(kLargeSectionEnds);
  const size_t kept = count_of(html, "<tr>") + count_of(html, "<tr class=");
  // The heading, the rows at both ends, the problems between them.
  int32_t problems_between = 0;
  for (int32_t entry = 97; entry <= rows; entry += 97) {
    if (entry > static_cast<int32_t>(kLargeSectionEnds) &&
        entry <= rows - static_cast<int32_t>(kLargeSectionEnds)) {
      ++problems_between;
    }
  }
  EXPECT_EQ(kept, static_cast<size_t>(1 + ends + problems_between));
  const std::string left_out = "leaves out " +
                               std::to_string(rows - ends - problems_between) +
                               " of " + std::to_string(rows) + " rows";
  EXPECT_NE(html.find(left_out), std::string::npos);
  EXPECT_NE(html.find("--csv</code> gives them all"), std::string::npos);
  EXPECT_NE(html.find("class=\"band\""), std::string::npos);
  EXPECT_EQ(html.find("class=\"cm "), std::string::npos);
  EXPECT_EQ(count_of(html, "<span class=\"tag\">bad end"),
            static_cast<size_t>(problems));
}

// Where the folder's file system has no unnamed files the page is composed
// in memory, then copied in under a name of its own and renamed over the
// earlier page: whole, with the earlier one's permission bits, and nothing
// else left in the folder.
TEST(PageFile, APageComposedInMemoryIsCopiedIntoPlace) {
  const std::string dir = records::make_scratch_dir("varnaby-page-test");
  ASSERT_FALSE(dir.empty());
  const std::string path = dir + "/page.html";
  ASSERT_TRUE(records::write_whole_file(path, "earlier"));
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  PageFile page;
  std::string mistake;
  ASSERT_TRUE(open_page_file(path.c_str(), page, mistake)) << mistake;
  close(page.draft);
  page.draft = memfd_create("page-test", MFD_CLOEXEC);
  page.draft_in_folder = false;
  const char* const directories[] = {"series <a>"};
  start_page(page, directories, 1);
  put_page_in_place(page);
  const std::string written = records::read_whole_file(path);
  EXPECT_TRUE(written.starts_with("<!DOCTYPE html>"));
  EXPECT_NE(written.find("<title>Varnaby: series &lt;a&gt;</title>"),
            std::string::npos);
  EXPECT_TRUE(written.ends_with("</script></body></html>\n"));
  struct stat status;
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::set<std::string>{"page.html"});
  close(page.draft);
  close(page.folder);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace summary
