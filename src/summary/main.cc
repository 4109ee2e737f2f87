// varnaby - summarises the refinement logs of a directory.
#include "frame/report.h"
#include "frame/signal_reports.h"
#include "records/aside_file.h"
#include "records/line_file.h"
#include "summary/command_line.h"
#include "summary/listing.h"

int main(int argc, char* argv[]) {
  frame::install_signal_reports();
  records::reserve_standard_descriptors();
  // The exit step is set before anything else runs. It ends the listing's processes, then removes
  // what was written aside, then closes the line files, in that order.
  frame::set_exit_step([] {
    summary::abandon_listing();
    records::discard_aside_files();
    records::close_all_line_files();
  });
  frame::set_step_before_report(records::write_held_records);
  const summary::CommandLine command_line = summary::read_command_line(
      argc, const_cast<const char**>(argv), summary::report_argument_mistake);
  return summary::carry_out(command_line);
}
