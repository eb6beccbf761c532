// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The password mask of the POP3 component: whatever a server sends back is
// shown and kept only with the password masked, however the server spells it.
//
// What is masked, each stretch by "****":
// - a password of four characters or more: every piece of it of four
//   characters or more, wherever it stands;
// - a shorter one: every place where it stands as a word (not inside a longer
//   run of letters and digits);
// - in every form the screen shows alike: text and password are compared in
//   their NFKC form with full case folding (ICU's NFKC_Casefold: full-width
//   letters, ligatures and "ß" against "SS" all match), format characters
//   (Unicode category Cf: zero-width characters, the soft hyphen,
//   bidirectional controls) and the other characters that Unicode marks as
//   showing nothing (variation selectors, fillers) ignored, so that none of
//   them between the pieces of an echo hides it;
//   what is masked is the whole of the characters that make up the piece
//   (a letter with its accents, a "ß" of which one "s" is part of it);
// - in every reading of the text: as it stands, and as the bytes it may have
//   been decoded from read the other way (the UTF-8 bytes of the password
//   shown as Latin-1, and the Latin-1 bytes shown as UTF-8);
// - where the text was cut off at its end: a last part that is the start of
//   the password, however short.
// The whole user name, compared the same way, is never masked where the text
// shows it, whatever another reading of its characters shows: every message
// names the account by it already. A piece of the password that runs on
// beyond it is masked whole.
// A mask beside asterisks could form a piece anew: the mask is applied again
// until nothing is left to mask (a password of asterisks alone looks the same
// masked or not, and is left alone). Time: about the text's length times the
// password's.
//
// Only what the server or the user gave is masked. The program's own words
// (a command word, the frame of a message) say nothing of the password, and
// masking them would: "**** valid" tells that the password is "a".
//
// A text from outside that is shown loses its format characters as well
// (ShownText): a bidirectional control could make the screen show a reversed
// echo in the right order, or the program's own words in another one.
#include <QByteArray>
#include <QString>

namespace Pop3Text {

// The text with the password masked; cut: the text was cut off at its end;
// userName: the account's user name as typed, which stays.
QString MaskPassword(const QString& text, const QString& password, bool cut = false,
                     const QString& userName = QString());

// The bytes of a reply line, before they are cut to a text and decoded, with
// the password masked in their Latin-1 reading and in their UTF-8 reading (a
// byte that begins no UTF-8 character read as Latin-1 there); cut: bytes
// beyond these were dropped.
QByteArray MaskPasswordBytes(const QByteArray& bytes, const QString& password, bool cut,
                             const QString& userName = QString());

// The text with the password masked in one part of it alone, the part from
// `from`, `length` units long: what the server or the user gave, in a text
// whose other words are the program's own and show nothing of the password.
// The part is masked as the mask of the whole text covers it there, so that a
// piece of the password that runs on outside the part is masked inside it.
QString MaskPart(const QString& text, qsizetype from, qsizetype length, const QString& password, bool cut = false,
                 const QString& userName = QString());

// A text from outside as the program shows it: without its format characters
// (Unicode category Cf), which show nothing themselves but can hide where a
// word breaks or change the order in which the screen shows what follows them.
// Everything else stays as it is.
QString ShownText(const QString& text);

} // namespace Pop3Text
