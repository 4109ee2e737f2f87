#include "records/free_real.h"

#include "frame/report.h"

namespace records {

FreeRealResult parse_free_real(TextPiece piece) {
  (void)piece;
  return {FreeRealStatus::failed, 0.0f, frame::ErrorNumber::end_of_file_during_read};
}

void read_free_real(TextPiece piece, float& target) {
  const FreeRealResult result = parse_free_real(piece);
  switch (result.status) {
    case FreeRealStatus::value:
      target = result.value;
      return;
    case FreeRealStatus::null:
      return;
    case FreeRealStatus::failed:
      frame::report_failure(result.error, kInternalReadUnit, kInternalReadFile, 0);
  }
}

}  // namespace records
