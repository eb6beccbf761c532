// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Sizes, fonts, colours and glyphs. Layouts are designed at 120 pixels per
// inch and scaled by the screen's logical resolution. The windows' fixed
// colours (navy, purple, black) are drawn as given where the background is
// light; on a dark background each is drawn in a lighter colour of its hue,
// so that every text stays readable, and it follows the palette when the
// desktop changes it while the program runs.
#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPalette>
#include <QRect>
#include <QString>

class QWidget;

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

// Contrast as WCAG measures it: the relative luminance of an sRGB colour,
// from 0 (black) to 1 (white), and the ratio of the lighter of two colours'
// luminance to the darker's, each plus 0.05: from 1 (the same) to 21.
double RelativeLuminance(const QColor& colour);
double ContrastRatio(const QColor& one, const QColor& other);

// The contrast a text keeps against what it is drawn on (WCAG level AA), and
// the one a glyph's outline keeps against the face it lies on (WCAG's level
// for graphics).
inline constexpr double MinimumTextContrast = 4.5;
inline constexpr double MinimumGraphicContrast = 3.0;

// A fixed colour in the form that reads against the given background: the
// colour itself where it reaches MinimumTextContrast; otherwise the colour of
// the same hue and saturation, lighter on a dark background and darker on a
// light one, just far enough for a contrast of 7:1, or for 4.5:1 where the
// background leaves no room for 7:1 (a mid grey). The margin above 4.5 is
// for what styles draw off the palette's colour: a button face shaded
// lighter than the palette's, or tinted as the default button.
QColor ReadableColour(const QColor& fixed, const QColor& background);

// Gives a widget's text role a fixed colour in its readable form against the
// background the role's text is drawn on (Window for WindowText, Base for
// Text, Button for ButtonText), in every colour group, and keeps it so on
// every change of the widget's or the application's palette. The widget's
// other roles stay as the palette gives them. A widget may have a fixed
// colour for each of several roles; a second call for a role replaces the
// colour.
void SetFixedColour(QWidget* widget, QPalette::ColorRole role, const QColor& colour);

// Keeps the selection readable in a widget and the controls in it (a list's
// selected row, a field's selected text): the palette's own highlight where
// the highlighted text reaches MinimumTextContrast on it, else the
// highlight's colour in its readable form against that text. Follows the
// palette as SetFixedColour does.
void SetReadableSelection(QWidget* widget);

// A glyph image holding two pictures side by side, the normal look and the
// disabled look, as an icon with both modes, drawn to be seen on a button
// face of the given colour. A glyph whose outline falls short of
// MinimumGraphicContrast against the face on more than a tenth of its length
// (a dark outline on a dark face) gets a rim one glyph pixel wide around it,
// in the readable form of its outline's colour. Each picture has a
// transparent border of that pixel on every side, rim or not, so that the
// glyph keeps its size and place on any face: GlyphSize is the size of one
// picture with it.
QIcon GlyphIcon(const QString& resource, const QColor& face);
QSize GlyphSize(const QString& resource);
