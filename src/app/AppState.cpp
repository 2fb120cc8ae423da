// The process-wide application state, in its start values.
#include "app/AppState.h"

namespace tq4 {

TAppState AppState;

}  // namespace tq4
