#include "frame/signal_reports.h"

namespace frame {

void install_signal_reports() {}

}  // namespace frame
