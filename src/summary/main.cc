// varnaby - summarises the refinement logs of a directory.
#include "frame/report.h"
#include "frame/signal_reports.h"
#include "records/line_file.h"
#include "summary/command_line.h"
#include "summary/listing.h"
#include "summary/run_driver.h"

int main(int argc, char* argv[]) {
  frame::install_signal_reports();
  records::reserve_standard_descriptors();
  frame::set_exit_step([] {
    summary::abandon_listing();
    records::close_all_line_files();
  });
  if (!summary::prepare_run(summary::read_command_line(argc, argv))) return 0;
  summary::run_driver();
}
