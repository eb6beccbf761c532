// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Graphics.h"

#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <cmath>
#include <map>
#include <optional>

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

double RelativeLuminance(const QColor& colour) {
    // Each sRGB channel back to linear light, then weighted as the eye sees.
    const auto linear = [](double channel) {
        return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    const QColor rgb = colour.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

double ContrastRatio(const QColor& one, const QColor& other) {
    const double a = RelativeLuminance(one);
    const double b = RelativeLuminance(other);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QColor ReadableColour(const QColor& fixed, const QColor& background) {
    if (ContrastRatio(fixed, background) >= MinimumTextContrast)
        return fixed;
    // Towards white where white stands out more from the background than
    // black does, else towards black.
    const bool lighter = ContrastRatio(Qt::white, background) >= ContrastRatio(Qt::black, background);
    const QColor hsl = fixed.toHsl();
    const auto withLightness = [&](int lightness) {
        return QColor::fromHsl(hsl.hslHue(), hsl.hslSaturation(), lightness, hsl.alpha());
    };
    // Lightness moves every channel the same way. From a colour that falls
    // short, the contrast first shrinks (a colour darker than a dark
    // background) and then grows towards the end: the colours that reach an
    // aim are one run up to that end, whose first one is found by halving.
    const auto nearestReaching = [&](double aim) {
        int shortOf = hsl.lightness();
        int reaches = lighter ? 255 : 0;
        while (std::abs(reaches - shortOf) > 1) {
            const int middle = (shortOf + reaches) / 2;
            (ContrastRatio(withLightness(middle), background) >= aim ? reaches : shortOf) = middle;
        }
        return withLightness(reaches);
    };
    // 7:1 where the background leaves room for it; on a mid grey, where no
    // colour gets that far, the least change that reads.
    const QColor end = withLightness(lighter ? 255 : 0);
    for (double aim : {7.0, MinimumTextContrast})
        if (ContrastRatio(end, background) >= aim)
            return nearestReaching(aim);
    return end;
}

namespace {
// The background a text role is drawn on.
QPalette::ColorRole backgroundOf(QPalette::ColorRole role) {
    switch (role) {
    case QPalette::Text:
        return QPalette::Base;
    case QPalette::ButtonText:
        return QPalette::Button;
    case QPalette::HighlightedText:
        return QPalette::Highlight;
    case QPalette::ToolTipText:
        return QPalette::ToolTipBase;
    default:
        return QPalette::Window;
    }
}

// A widget's fixed colours, set again in their readable form whenever its
// palette changes. A new application palette (the desktop switching to a
// dark theme) comes as ApplicationPaletteChange to each window, which takes
// the roles it did not set itself from it, the backgrounds among them, and
// then hears PaletteChange, as each of its controls does: that is the one
// to answer, when the palette holds the new backgrounds.
class FixedColours : public QObject {
  public:
    explicit FixedColours(QWidget* widget) : QObject(widget), widget_(widget) {
        setObjectName(QStringLiteral("tarvil-fixed-colours"));
        widget->installEventFilter(this);
    }

    // A role drawn against another in a colour of its own, or (none) in
    // the one the widget would have without it.
    void Set(QPalette::ColorRole role, QPalette::ColorRole against, const std::optional<QColor>& colour) {
        colours_[role] = {against, colour};
        apply();
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == widget_ && event->type() == QEvent::PaletteChange)
            apply();
        return false;
    }

  private:
    struct Fixed {
        QPalette::ColorRole against;
        std::optional<QColor> colour;
    };

    // The palette the widget would have without colours of its own.
    QPalette inherited() const {
        const QWidget* parent = widget_->isWindow() ? nullptr : widget_->parentWidget();
        return parent ? parent->palette() : QApplication::palette(widget_);
    }

    void apply() {
        QPalette palette = widget_->palette();
        const QPalette natural = inherited();
        bool changed = false;
        for (const auto& [role, fixed] : colours_) {
            for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
                const QColor colour = fixed.colour.value_or(natural.color(group, role));
                const QColor readable = ReadableColour(colour, palette.color(group, fixed.against));
                if (palette.isBrushSet(group, role) && palette.color(group, role) == readable)
                    continue;
                palette.setColor(group, role, readable);
                changed = true;
            }
        }
        // Setting the palette sends another change; that one finds every
        // colour as it should be and sets nothing.
        if (changed)
            widget_->setPalette(palette);
    }

    QWidget* widget_;
    std::map<QPalette::ColorRole, Fixed> colours_;
};

FixedColours* fixedColoursOf(QWidget* widget) {
    auto* fixed = widget->findChild<FixedColours*>(QStringLiteral("tarvil-fixed-colours"), Qt::FindDirectChildrenOnly);
    return fixed ? fixed : new FixedColours(widget);
}
} // namespace

void SetFixedColour(QWidget* widget, QPalette::ColorRole role, const QColor& colour) {
    fixedColoursOf(widget)->Set(role, backgroundOf(role), colour);
}

void SetReadableSelection(QWidget* widget) {
    fixedColoursOf(widget)->Set(QPalette::Highlight, QPalette::HighlightedText, std::nullopt);
}

namespace {
bool opaque(const QImage& image, int x, int y) {
    return image.rect().contains(x, y) && qAlpha(image.pixel(x, y)) >= 128;
}

// One picture of a glyph with a transparent border of one pixel, and a rim
// in that border and in the picture's transparent pixels around the glyph
// where its outline does not stand out from the face.
QPixmap onFace(const QImage& picture, const QColor& face) {
    QImage image(picture.width() + 2, picture.height() + 2, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.drawImage(1, 1, picture);
    }
    // The outline: the glyph's pixels next to a transparent one.
    int outline = 0;
    std::map<QRgb, int> faint;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            if (!opaque(image, x, y) || (opaque(image, x - 1, y) && opaque(image, x + 1, y) &&
                                         opaque(image, x, y - 1) && opaque(image, x, y + 1)))
                continue;
            ++outline;
            const QRgb pixel = image.pixel(x, y);
            if (ContrastRatio(QColor(pixel), face) < MinimumGraphicContrast)
                ++faint[qRgb(qRed(pixel), qGreen(pixel), qBlue(pixel))];
        }
    int faintCount = 0;
    int commonestCount = 0;
    QRgb commonest = 0;
    for (const auto& [pixel, count] : faint) {
        faintCount += count;
        if (count > commonestCount) {
            commonestCount = count;
            commonest = pixel;
        }
    }
    if (outline == 0 || faintCount * 10 <= outline)
        return QPixmap::fromImage(image);

    const QRgb rim = ReadableColour(QColor(commonest), face).rgba();
    QImage rimmed = image;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            if (opaque(image, x, y))
                continue;
            bool touches = false;
            for (int dy = -1; dy <= 1 && !touches; ++dy)
                for (int dx = -1; dx <= 1 && !touches; ++dx)
                    touches = opaque(image, x + dx, y + dy);
            if (touches)
                rimmed.setPixel(x, y, rim);
        }
    return QPixmap::fromImage(rimmed);
}
} // namespace

QIcon GlyphIcon(const QString& resource, const QColor& face) {
    const QImage both = QImage(resource).convertToFormat(QImage::Format_ARGB32);
    const int w = both.width() / 2;
    QIcon icon;
    icon.addPixmap(onFace(both.copy(0, 0, w, both.height()), face), QIcon::Normal);
    icon.addPixmap(onFace(both.copy(w, 0, w, both.height()), face), QIcon::Disabled);
    return icon;
}

QSize GlyphSize(const QString& resource) {
    const QImage both(resource);
    return QSize(both.width() / 2 + 2, both.height() + 2);
}
