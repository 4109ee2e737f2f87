// varnaby - summarises the refinement logs of a directory.
#include "frame/report.h"
#include "frame/signal_reports.h"
#include "records/line_file.h"
#include "summary/command_line.h"
#include "summary/run_driver.h"

#ifdef VARNABY_PEAK_MEMORY
namespace summary {
void record_peak_memory_at_exit();  // peak_memory.cc
}
#endif

int main(int argc, char* argv[]) {
#ifdef VARNABY_PEAK_MEMORY
  summary::record_peak_memory_at_exit();
#endif
  frame::install_signal_reports();
  records::reserve_standard_descriptors();
  frame::set_exit_step(records::close_all_line_files);
  if (!summary::prepare_run(summary::read_command_line(argc, argv))) return 0;
  summary::run_driver();
}
