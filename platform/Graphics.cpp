// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Graphics.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <cmath>

namespace {
double dotsPerInch() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->logicalDotsPerInch() : 96.0;
}

double scale() {
    return dotsPerInch() / 120.0;
}

QFont sized(QFont font, int characterHeight, bool bold) {
    font.setPixelSize(std::max(Scaled(characterHeight), SmallestReadablePixels()));
    font.setBold(bold);
    return font;
}
} // namespace

int Scaled(int designValue) { return static_cast<int>(std::lround(designValue * scale())); }

QRect ScaledRect(int left, int top, int width, int height) {
    return QRect(Scaled(left), Scaled(top), Scaled(width), Scaled(height));
}

int SmallestReadablePixels() {
    // A desktop that names no smallest readable font gets Qt's default font
    // for it, which is no smaller than its general font; 8 points then, the
    // smallest size the old screen fonts came in.
    const QFont smallest = QFontDatabase::systemFont(QFontDatabase::SmallestReadableFont);
    const QFont general = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    const auto pixels = [](const QFont& font) {
        return font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() * dotsPerInch() / 72.0;
    };
    double size = 8 * dotsPerInch() / 72.0;
    if (pixels(smallest) > 0 && pixels(smallest) < pixels(general))
        size = pixels(smallest);
    // Rounded up: never below the size asked for.
    return static_cast<int>(std::ceil(size - 1e-6));
}

QFont GeneralFont(int characterHeight, bool bold) {
    return sized(QFontDatabase::systemFont(QFontDatabase::GeneralFont), characterHeight, bold);
}

QFont FixedFont(int characterHeight, bool bold) {
    return sized(QFontDatabase::systemFont(QFontDatabase::FixedFont), characterHeight, bold);
}

QIcon ApplicationIcon() {
    QIcon compiled;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        compiled.addFile(QStringLiteral(":/program-icon/%1.png").arg(size), QSize(size, size));
    return QIcon::fromTheme(QGuiApplication::desktopFileName(), compiled);
}

QIcon GlyphIcon(const QString& resource) {
    const QPixmap both(resource);
    const int w = both.width() / 2;
    QIcon icon;
    icon.addPixmap(both.copy(0, 0, w, both.height()), QIcon::Normal);
    icon.addPixmap(both.copy(w, 0, w, both.height()), QIcon::Disabled);
    return icon;
}
