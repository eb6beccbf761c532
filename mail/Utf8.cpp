// SPDX-License-Identifier: GPL-3.0-or-later
#include "mail/Utf8.h"

#include <algorithm>

namespace Pop3Text {

// Sizes the character from its lead byte, then checks the bytes present while gathering the code
// point; *code is written only when the result is positive.
int Utf8Sequence(QByteArrayView bytes, char32_t* code) {
    if (bytes.isEmpty())
        return 0;
    const auto lead = static_cast<uchar>(bytes[0]);
    if (lead < 0x80) {
        if (code)
            *code = lead;
        return 1;
    }
    const qsizetype length = lead >= 0xC2 && lead <= 0xDF   ? 2
                             : lead >= 0xE0 && lead <= 0xEF ? 3
                             : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                            : 0;
    if (length == 0)
        return 0;
    // The second byte's range depends on the first; the others are
    // continuation bytes.
    uchar low = 0x80, high = 0xBF;
    // Lower second bytes would make E0 and F0 overlong; higher ones would make ED a surrogate and
    // take F4 past U+10FFFF.
    if (lead == 0xE0)
        low = 0xA0;
    else if (lead == 0xED)
        high = 0x9F;
    else if (lead == 0xF0)
        low = 0x90;
    else if (lead == 0xF4)
        high = 0x8F;
    // Keeps the lead's payload bits: for E2 82 AC the mask is 0x0F, leaving 2, and the loop builds
    // 0x20AC.
    char32_t point = lead & (0x7F >> length);
    const qsizetype present = std::min(bytes.size(), length);
    for (qsizetype i = 1; i < present; ++i) {
        const auto c = static_cast<uchar>(bytes[i]);
        if (i == 1 ? c < low || c > high : (c & 0xC0) != 0x80)
            return 0;
        point = (point << 6) | (c & 0x3F);
    }
    // Tested after the loop, so a wrong byte outranks missing ones: E2 82 gives -3, E2 41 gives 0.
    if (present < length)
        return -int(length);
    if (code)
        *code = point;
    return int(length);
}

} // namespace Pop3Text
