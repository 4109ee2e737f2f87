// varnaby - summarises the refinement logs of the current directory.
#include "frame/report.h"
#include "frame/signal_reports.h"
#include "records/line_file.h"
#include "summary/run_driver.h"

#ifdef VARNABY_PEAK_MEMORY
namespace summary {
void record_peak_memory_at_exit();  // peak_memory.cc
}
#endif

int main() {
#ifdef VARNABY_PEAK_MEMORY
  summary::record_peak_memory_at_exit();
#endif
  // Arguments are ignored: the program works on the current directory.
  frame::install_signal_reports();
  records::reserve_standard_descriptors();
  frame::set_exit_step(records::close_all_line_files);
  summary::run_driver();
}
