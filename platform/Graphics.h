// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Sizes, fonts and glyphs. Layouts are designed at 120 pixels per inch and
// scaled by the screen's logical resolution.
#include <QFont>
#include <QIcon>
#include <QRect>
#include <QString>

// A design value at 120 pixels per inch, in pixels of this screen.
int Scaled(int designValue);
QRect ScaledRect(int left, int top, int width, int height);

// Fonts by character height in design pixels: the desktop's general font
// (for "System" and "MS Sans Serif") and its fixed font (for "Fixedsys").
// No text is drawn smaller than SmallestReadablePixels(): a smaller height
// gives that one, as the old screen fonts, which came in fixed sizes, drew
// a small request at their smallest size.
QFont GeneralFont(int characterHeight, bool bold = false);
QFont FixedFont(int characterHeight, bool bold = false);

// The smallest character height, in pixels of this screen, at which text is
// still read with ease: the desktop's smallest readable font, or 8 points
// where the desktop names none.
int SmallestReadablePixels();

// The program's icon: the one the desktop's icon theme holds under the
// application's desktop file name, else the one compiled in.
QIcon ApplicationIcon();

// A glyph image holding two pictures side by side, the normal look and the
// disabled look, as an icon with both modes.
QIcon GlyphIcon(const QString& resource);
