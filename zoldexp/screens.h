// The builder's fixed screen texts: the start rows, the syntax screen, the
// summary (rows 3 to 6) and the closing message.
#pragma once

#include <string_view>

void ShowStartRows();
void ShowSyntax();
// The build's file names (shown upper-cased) and its key spec.
void ShowSummary(std::string_view dataName, std::string_view indexName, std::string_view keySpec);
void ShowCompleted();
