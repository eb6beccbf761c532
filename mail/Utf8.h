// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// UTF-8 as the mail component reads it in a server's bytes, one character at
// a time: for the decoding of a reply line (Pop3Text.h) and for the readings
// of the password mask (PasswordMask.h), which both use it.
#include <QByteArrayView>

namespace Pop3Text {

// The UTF-8 character at the start of the bytes (RFC 3629: no overlong forms,
// no surrogates, nothing beyond U+10FFFF): its length in bytes when they hold
// all of it, with its code point in *code; minus that length when they hold
// only a valid beginning of it; 0 when they begin none.
int Utf8Sequence(QByteArrayView bytes, char32_t* code = nullptr);

} // namespace Pop3Text
