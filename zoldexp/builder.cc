// The builder's program-wide state.
#include "zoldexp/builder.h"

Builder State;

void ResetBuilder() { State = Builder{}; }
