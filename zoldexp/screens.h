// The builder's fixed screen texts: the start rows, the syntax screen, the
// summary (rows 3 to 6) and the closing message.
#pragma once

#include "zolunit/builder.h"

void ShowStartRows();
void ShowSyntax();
// The names and key spec of the build in State.
void ShowSummary();
void ShowCompleted();
