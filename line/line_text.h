#pragma once
// Text for the line's database, which takes UTF-8 only. Boards and files hand the station bytes
// in any encoding (an erased id field of 0xFF bytes, a GBK id); each byte that is not part of a
// valid UTF-8 sequence goes as the four characters \xNN, so nothing is lost, the same bytes always
// give the same text, and valid text passes unchanged. NUL, which no text column holds, goes as
// \x00 too.
#include <string>
#include <string_view>

std::string LineText(std::string_view bytes);
