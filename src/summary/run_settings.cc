#include "summary/run_settings.h"

namespace summary {

RunSettings& run_settings() {
  static RunSettings settings;
  return settings;
}

}  // namespace summary
