#include "platform/Graphics.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <cmath>

namespace {
double scale() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInch() : 96.0;
    return dpi / 120.0;
}

QFont sized(QFont font, int characterHeight, bool bold) {
    font.setPixelSize(std::max(1, Scaled(characterHeight)));
    font.setBold(bold);
    return font;
}
} // namespace

int Scaled(int designValue) { return static_cast<int>(std::lround(designValue * scale())); }

QRect ScaledRect(int left, int top, int width, int height) {
    return QRect(Scaled(left), Scaled(top), Scaled(width), Scaled(height));
}

QFont GeneralFont(int characterHeight, bool bold) {
    return sized(QFontDatabase::systemFont(QFontDatabase::GeneralFont), characterHeight, bold);
}

QFont FixedFont(int characterHeight, bool bold) {
    return sized(QFontDatabase::systemFont(QFontDatabase::FixedFont), characterHeight, bold);
}

QIcon GlyphIcon(const QString& resource) {
    const QPixmap both(resource);
    const int w = both.width() / 2;
    QIcon icon;
    icon.addPixmap(both.copy(0, 0, w, both.height()), QIcon::Normal);
    icon.addPixmap(both.copy(w, 0, w, both.height()), QIcon::Disabled);
    return icon;
}
