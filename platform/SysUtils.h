// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Conversions and text helpers shared by the whole program.
#include <QString>
#include <optional>

// Every text the program keeps or builds holds at most this many characters.
inline constexpr int MaxTextLength = 255;

// The first 255 characters of a text: where a join or a copy would be longer.
// A character beyond U+FFFF that the cut would split is dropped whole.
QString Cut255(const QString& text);

// Text to integer: leading blanks, an optional sign, then decimal digits in the
// signed 32-bit range, or "$" and hexadecimal digits (eight digits are a 32-bit
// pattern, so "$FFFFFFFF" is -1). Nothing may follow. Raises EConvertError
// "'%s' is not a valid integer value".
int StrToInt(const QString& text);

// The same syntax without the error: nothing for a text that does not convert.
std::optional<int> TryStrToInt(const QString& text);
