// The rule by which a search key is used or skipped.
//
// A key is a zol field digit "1" to "7" followed by the text sought ("2Feath").
// The search skips a key that holds a character below 32 or above 127 (127
// itself passes), that does not start with a field digit, or whose characters
// 2 to 4, after padding the key with blanks to four characters, are all blanks.
// This is the one statement of that rule: the search's key parsing and the
// command-line tool both ask it.
#pragma once

#include <string_view>

namespace zolunit {

// "" for a key that the search uses, else a short reason why it is skipped.
std::string_view KeySkipReason(std::string_view key);

}  // namespace zolunit
