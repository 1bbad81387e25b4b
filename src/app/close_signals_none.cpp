// Where no close signal reaches the program (a Windows GUI program has no
// console to send one): nothing to catch, no request ever comes.
#include "app/close_signals.h"

namespace close_signals {

void catch_all() {}
bool requested() { return false; }
void keys_let_go() {}

}  // namespace close_signals
