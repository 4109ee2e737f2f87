// varnaby - summarises the refinement logs of the current directory.
#include "frame/report.h"
#include "frame/signal_reports.h"
#include "records/line_file.h"
#include "summary/run_driver.h"

int main() {
  // Arguments are ignored: the program works on the current directory.
  frame::install_signal_reports();
  records::reserve_standard_descriptors();
  frame::set_exit_step(records::close_all_line_files);
  summary::run_driver();
}
