// SPDX-License-Identifier: GPL-3.0-or-later
// Every text of every window keeps a contrast of at least 4.5:1 against what
// it is drawn on, under the palette the desktop gives, Fusion's light one
// and a dark one, measured on the windows as they are drawn: a text's pixels
// are those where the window drawn with the text differs from the window
// drawn without it, and its contrast is that of its strongest pixel against
// the pixel beneath it. A fixed colour (navy, purple, black) is drawn as
// given where it reaches 4.5:1 against its background, and in a colour of
// the same hue where it does not. The glyphs of the main window's buttons
// keep their outline at 3:1 against the face. The palettes change while the
// windows are open, as a desktop switching to a dark theme changes them.
//
// Run offscreen, and under Xvfb on a dark GTK desktop (tests/desktop/
// dark-desktop.sh sets TARVIL_DARK_DESKTOP): the desktop's palette is then
// Adwaita's dark one through Qt's GTK 3 platform theme, with a 16-point font.
#include "ProgramWindows.h"
#include "platform/FileCtrl.h"
#include "platform/Forms.h"
#include "platform/Graphics.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <map>

namespace {
const QColor navy(0, 0, 0x80);
const QColor purple(0x80, 0, 0x80);
const QColor black(Qt::black);

// Fusion's light palette, and the dark one Qt's GTK 3 platform theme gives
// for Adwaita's dark variant.
QPalette palette(bool dark) {
    struct Role {
        QPalette::ColorRole role;
        QRgb light, dark;
    };
    const Role roles[] = {
        {QPalette::Window, 0xefefef, 0x323232},
        {QPalette::WindowText, 0x000000, 0xf0f0f0},
        {QPalette::Base, 0xffffff, 0x242424},
        {QPalette::AlternateBase, 0xf7f7f7, 0x2a2a2a},
        {QPalette::Text, 0x000000, 0xf0f0f0},
        {QPalette::Button, 0xefefef, 0x323232},
        {QPalette::ButtonText, 0x000000, 0xf0f0f0},
        {QPalette::BrightText, 0xffffff, 0x4b4b4b},
        {QPalette::Light, 0xffffff, 0x4b4b4b},
        {QPalette::Midlight, 0xcacaca, 0x2a2a2a},
        {QPalette::Dark, 0x9f9f9f, 0x212121},
        {QPalette::Mid, 0xb8b8b8, 0x262626},
        {QPalette::Shadow, 0x767676, 0x191919},
        {QPalette::Highlight, 0x308cc6, 0x308cc6},
        {QPalette::HighlightedText, 0xffffff, 0xf0f0f0},
        {QPalette::ToolTipBase, 0xffffdc, 0x323232},
        {QPalette::ToolTipText, 0x000000, 0xf0f0f0},
        {QPalette::PlaceholderText, 0x767676, 0x9a9a9a},
        {QPalette::Link, 0x0000ff, 0x308cc6},
        {QPalette::LinkVisited, 0xff00ff, 0xff00ff},
    };
    QPalette palette;
    for (const Role& r : roles)
        palette.setColor(r.role, QColor(dark ? r.dark : r.light));
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, QColor(dark ? 0x919191 : 0xbebebe));
    palette.setColor(QPalette::Disabled, QPalette::Highlight, QColor(0x919191));
    return palette;
}

// What one text looks like as drawn.
struct Drawn {
    int pixels = 0;    // where the text changed the window
    double ratio = 0;  // its strongest pixel against the pixel beneath
    QColor text;       // that pixel
    QColor background; // and the one beneath
};

Drawn compare(const QImage& with, const QImage& without) {
    Drawn drawn;
    for (int y = 0; y < with.height(); ++y)
        for (int x = 0; x < with.width(); ++x) {
            const QRgb a = with.pixel(x, y);
            const QRgb b = without.pixel(x, y);
            if (a == b)
                continue;
            ++drawn.pixels;
            const double ratio = ContrastRatio(QColor(a), QColor(b));
            if (ratio > drawn.ratio) {
                drawn.ratio = ratio;
                drawn.text = QColor(a);
                drawn.background = QColor(b);
            }
        }
    return drawn;
}

// One text of a window: where it is drawn, and how to draw the window with
// it and without it (a button without its icon both times, so that only the
// text comes and goes).
struct Text {
    QWidget* control;
    QString what;
    QRect area; // in the window
    std::function<void()> with, without, restore;
};

QRect inWindow(const QWidget* control, const QRect& rect) {
    return QRect(control->mapTo(control->window(), rect.topLeft()), rect.size());
}

QList<Text> textsOf(QWidget* window) {
    QList<Text> texts;
    QList<QWidget*> controls = window->findChildren<QWidget*>();
    for (QWidget* w : controls) {
        if (!w->isVisibleTo(window) || w->window() != window)
            continue;
        const QString kind = QString::fromLatin1(w->metaObject()->className());
        if (auto* label = qobject_cast<QLabel*>(w); label && !label->text().isEmpty()) {
            const QString text = label->text();
            texts.append({w, kind + " \"" + text + "\"", inWindow(w, w->rect()), [] {},
                          [label] { label->setText(QString()); }, [label, text] { label->setText(text); }});
        } else if (auto* button = qobject_cast<QAbstractButton*>(w); button && !button->text().isEmpty()) {
            const QString text = button->text();
            const QIcon icon = button->icon();
            texts.append({w, kind + " \"" + text + "\"", inWindow(w, w->rect()), [button] { button->setIcon(QIcon()); },
                          [button] { button->setText(QString()); },
                          [button, text, icon] {
                              button->setText(text);
                              button->setIcon(icon);
                          }});
        } else if (auto* edit = qobject_cast<QLineEdit*>(w); edit && !edit->text().isEmpty()) {
            const QString text = edit->text();
            // The text alone: a selection is drawn where the text is, and
            // the cursor where it ends (a field that cannot be edited shows
            // none).
            const bool readOnly = edit->isReadOnly();
            texts.append({w, kind + " \"" + text + "\"", inWindow(w, w->rect()),
                          [edit] {
                              edit->deselect();
                              edit->setReadOnly(true);
                          },
                          [edit] { edit->setText(QString()); },
                          [edit, text, readOnly] {
                              edit->setText(text);
                              edit->setReadOnly(readOnly);
                          }});
        } else if (auto* combo = qobject_cast<QComboBox*>(w); combo && !combo->currentText().isEmpty()) {
            const int index = combo->currentIndex();
            const QString text = combo->currentText();
            texts.append({w, kind + " \"" + text + "\"", inWindow(w, w->rect()), [] {},
                          [combo, index] { combo->setItemText(index, QString()); },
                          [combo, index, text] { combo->setItemText(index, text); }});
        } else if (auto* memo = qobject_cast<QPlainTextEdit*>(w); memo && !memo->toPlainText().isEmpty()) {
            const QString text = memo->toPlainText();
            texts.append({w, kind, inWindow(memo->viewport(), memo->viewport()->rect()), [] {},
                          [memo] { memo->setPlainText(QString()); }, [memo, text] { memo->setPlainText(text); }});
        } else if (auto* list = qobject_cast<QListWidget*>(w)) {
            // Each row in sight, the selected one among them.
            for (int row = 0; row < list->count(); ++row) {
                QListWidgetItem* item = list->item(row);
                const QRect rect = list->visualItemRect(item);
                if (!list->viewport()->rect().contains(rect))
                    continue;
                const QString text = item->text();
                texts.append({w, kind + " row \"" + text + "\"", inWindow(list->viewport(), rect), [] {},
                              [item] { item->setText(QString()); }, [item, text] { item->setText(text); }});
            }
        }
    }
    return texts;
}

Text textOf(QWidget* window, const QWidget* control) {
    for (const Text& text : textsOf(window))
        if (text.control == control)
            return text;
    return {nullptr, QString(), QRect(), [] {}, [] {}, [] {}};
}

Drawn draw(QWidget* window, const Text& text) {
    text.with();
    const QImage with = window->grab(text.area).toImage().convertToFormat(QImage::Format_RGB32);
    text.without();
    const QImage without = window->grab(text.area).toImage().convertToFormat(QImage::Format_RGB32);
    text.restore();
    return compare(with, without);
}

// A hue in degrees, and the distance between two of them.
int hueDistance(const QColor& a, const QColor& b) {
    const int d = std::abs(a.toHsv().hsvHue() - b.toHsv().hsvHue()) % 360;
    return std::min(d, 360 - d);
}

// How much of a colour drawn over a background a pixel shows: 1 where the
// text covers the pixel whole, less at the edges of its strokes; -1 where
// the pixel is no such mixture.
double coverage(const QColor& pixel, const QColor& colour, const QColor& background) {
    double share = -1;
    const int p[] = {pixel.red(), pixel.green(), pixel.blue()};
    const int c[] = {colour.red(), colour.green(), colour.blue()};
    const int b[] = {background.red(), background.green(), background.blue()};
    for (int i = 0; i < 3; ++i) {
        if (std::abs(c[i] - b[i]) < 16) {
            if (std::abs(p[i] - b[i]) > 3)
                return -1;
            continue;
        }
        const double s = double(p[i] - b[i]) / (c[i] - b[i]);
        if (share >= 0 && std::abs(s - share) > 0.03)
            return -1;
        share = share < 0 ? s : (share + s) / 2;
    }
    return share;
}

// What is wrong with one text as drawn: a contrast below 4.5:1, or a fixed
// colour not drawn as given where it reads as given, or drawn in another
// hue where it does not.
QString fault(const Text& text, const Drawn& drawn, const std::optional<QColor>& fixed) {
    const QString figure = QStringLiteral("%1: %2 on %3, %4:1")
                               .arg(text.what, drawn.text.name(), drawn.background.name())
                               .arg(drawn.ratio, 0, 'f', 2);
    if (drawn.pixels < 4)
        return text.what + QStringLiteral(": no text found where it is drawn");
    if (drawn.ratio < MinimumTextContrast)
        return figure;
    if (!fixed)
        return {};
    if (ContrastRatio(*fixed, drawn.background) >= MinimumTextContrast) {
        if (coverage(drawn.text, *fixed, drawn.background) < 0.9)
            return figure + QStringLiteral(", not the fixed %1").arg(fixed->name());
    } else if (fixed->hsvSaturation() > 0 && hueDistance(drawn.text, *fixed) > 3) {
        return figure + QStringLiteral(", not the hue of %1").arg(fixed->name());
    }
    return {};
}

// The glyph of a button on its face: how many pixels it changes on the
// face as drawn, and the share of its outline (its pixels beside a
// transparent one) that stands out from the face at 3:1. The outline is
// taken at the glyph's own pixels, laid over the face's colour as drawn:
// the button scales every glyph to its icon size, which blurs each edge
// into the face alike.
struct Glyph {
    int pixels = 0;
    double outlineShare = 0;
    QColor face;
};

Glyph drawGlyph(TSpeedButton* button) {
    QWidget* window = button->window();
    const QRect area = inWindow(button, button->rect());
    const QImage with = window->grab(area).toImage().convertToFormat(QImage::Format_RGB32);
    const QIcon icon = button->icon();
    button->setIcon(QIcon());
    const QImage face = window->grab(area).toImage().convertToFormat(QImage::Format_RGB32);
    button->setIcon(icon);
    Glyph glyph;
    for (int y = 0; y < with.height(); ++y)
        for (int x = 0; x < with.width(); ++x)
            glyph.pixels += with.pixel(x, y) != face.pixel(x, y);
    glyph.face = face.pixelColor(face.width() / 2, face.height() / 2);

    const QSize size = icon.availableSizes().value(0);
    const QImage picture = icon.pixmap(size, 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
    const auto opaque = [&](int x, int y) {
        return picture.rect().contains(x, y) && qAlpha(picture.pixel(x, y)) >= 128;
    };
    const auto onFace = [&](QRgb pixel) {
        const double a = qAlpha(pixel) / 255.0;
        const auto mix = [&](int over, int under) { return int(std::lround(over * a + under * (1 - a))); };
        return QColor(mix(qRed(pixel), glyph.face.red()), mix(qGreen(pixel), glyph.face.green()),
                      mix(qBlue(pixel), glyph.face.blue()));
    };
    int outline = 0;
    int standing = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            if (!opaque(x, y) || (opaque(x - 1, y) && opaque(x + 1, y) && opaque(x, y - 1) && opaque(x, y + 1)))
                continue;
            ++outline;
            standing += ContrastRatio(onFace(picture.pixel(x, y)), glyph.face) >= MinimumGraphicContrast;
        }
    glyph.outlineShare = outline ? double(standing) / outline : 0;
    return glyph;
}

} // namespace

class TestContrast : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    ProgramWindows windows;
    TApplication* application = nullptr;
    TForm1* form = nullptr;
    QPalette desktop;
    std::map<QWidget*, QColor> fixedColours;

    void usePalette(const QString& name) {
        const QPalette chosen = name == QLatin1String("dark")    ? palette(true)
                                : name == QLatin1String("light") ? palette(false)
                                                                 : desktop;
        QApplication::setPalette(chosen);
        // The windows hear of it through events posted to them.
        QCoreApplication::processEvents();
        QTRY_COMPARE(form->palette().color(QPalette::Window), chosen.color(QPalette::Window));
    }

    // The fixed colours the windows give their texts.
    void noteFixedColours() {
        for (QWidget* w : SetupDlg->findChildren<QWidget*>())
            if (qobject_cast<QLabel*>(w) || qobject_cast<QCheckBox*>(w))
                fixedColours[w] = black;
        for (QWidget* w : {SetupDlg->Label1, SetupDlg->Label2, SetupDlg->Label3, SetupDlg->Label4, SetupDlg->Label11})
            fixedColours[w] = purple;
        for (QWidget* w : {SetupDlg->Server1, SetupDlg->Server2, SetupDlg->Server3, SetupDlg->UName1, SetupDlg->UName2,
                           SetupDlg->UName3, SetupDlg->PWord1, SetupDlg->PWord2, SetupDlg->PWord3})
            fixedColours[w] = navy;
        fixedColours[SetupDlg->CheckTime] = black;
        fixedColours[SetupDlg->SoundFileName] = black;
        fixedColours[AboutBox->ProductName] = navy;
        for (QWidget* w : {static_cast<QWidget*>(AboutBox->Version), static_cast<QWidget*>(AboutBox->Notice),
                           static_cast<QWidget*>(AboutBox->OKButton)})
            fixedColours[w] = black;
        for (QWidget* w : FileCtrls->findChildren<QLabel*>())
            fixedColours[w] = black;
        fixedColours[FileCtrls->Label5] = navy;
        fixedColours[form->StatusBar] = black;
        fixedColours[form->ServerBar] = black;
    }

    std::optional<QColor> fixedColourOf(QWidget* w) const {
        const auto found = fixedColours.find(w);
        if (found == fixedColours.end())
            return std::nullopt;
        return found->second;
    }

    // Every text of the window as drawn, each one's figures in the log.
    QStringList faultsOf(QWidget* window) {
        QStringList faults;
        double worst = 100;
        QString worstText;
        for (const Text& text : textsOf(window)) {
            const Drawn drawn = draw(window, text);
            if (drawn.pixels > 0 && drawn.ratio < worst) {
                worst = drawn.ratio;
                worstText = QStringLiteral("%1 (%2 on %3)").arg(text.what, drawn.text.name(), drawn.background.name());
            }
            if (const QString f = fault(text, drawn, fixedColourOf(text.control)); !f.isEmpty())
                faults << f;
        }
        qInfo().noquote() << QStringLiteral("worst text %1:1, %2").arg(worst, 0, 'f', 2).arg(worstText);
        // Text the user selects in a field or a list, as the selected rows
        // of the chooser's lists show it drawn: in the window's own controls
        // and in the lists its combo boxes pop up.
        for (QWidget* w : window->findChildren<QWidget*>()) {
            const QWidget* top = w->window();
            const bool own = top == window || (top->windowType() == Qt::Popup && top->parentWidget() &&
                                               top->parentWidget()->window() == window);
            if (!own || (!qobject_cast<QLineEdit*>(w) && !qobject_cast<QAbstractScrollArea*>(w)))
                continue;
            for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
                const QPalette& p = w->palette();
                const double ratio =
                    ContrastRatio(p.color(group, QPalette::HighlightedText), p.color(group, QPalette::Highlight));
                if (ratio < MinimumTextContrast)
                    faults << QStringLiteral("%1: selected text %2 on %3, %4:1")
                                  .arg(QString::fromLatin1(w->metaObject()->className()),
                                       p.color(group, QPalette::HighlightedText).name(),
                                       p.color(group, QPalette::Highlight).name())
                                  .arg(ratio, 0, 'f', 2);
            }
        }
        faults.removeDuplicates();
        return faults;
    }

    // Shows a window, with texts in every field, and looks at it while it is
    // up: the alert inside its modal wait, the boxes as they are shown.
    void inWindow(const QString& name, const std::function<void(QWidget*)>& look) {
        if (name == QLatin1String("information")) {
            ProgramWindows::ShowAndWait(SetupDlg);
            SetupDlg->CheckTime->setText(QStringLiteral("700"));
            SetupDlg->OKBtn->click();
            QMessageBox* box = SetupDlg->IntervalBox();
            QVERIFY(box);
            QVERIFY(QTest::qWaitForWindowExposed(box));
            look(box);
            box->done(QMessageBox::Ok);
            QTRY_VERIFY(!SetupDlg->IntervalBox());
            SetupDlg->CheckTime->setText(QStringLiteral("10"));
            SetupDlg->hide();
            return;
        }
        if (name == QLatin1String("error")) {
            application->ShowException(QStringLiteral("Unable to resolve host name pop3.mail.example.com"));
            QMessageBox* box = application->ExceptionBox();
            QVERIFY(box);
            QVERIFY(QTest::qWaitForWindowExposed(box));
            look(box);
            box->done(QMessageBox::Ok);
            QTRY_VERIFY(!application->ExceptionBox());
            return;
        }
        windows.InWindow(name, look);
    }

  private slots:
    void initTestCase() {
        desktop = QApplication::palette();
        if (qEnvironmentVariableIsSet("TARVIL_DARK_DESKTOP"))
            QVERIFY2(RelativeLuminance(desktop.color(QPalette::Window)) < 0.1,
                     qPrintable("the desktop's palette is not dark: " + desktop.color(QPalette::Window).name() +
                                " under the platform theme " + qEnvironmentVariable("QT_QPA_PLATFORMTHEME")));
        windows.Make(dir, "[Setup]\nInterval=10\nSound=1\n");
        application = windows.application;
        form = windows.form;

        // Every field holds a text, as a user's settings fill them.
        const QStringList servers{"pop3.mail.example.com", "mail.example.org:995", "[2001:db8::1]:110"};
        const QStringList users{"alice", "bob.smith", "carol"};
        QLineEdit* serverFields[] = {SetupDlg->Server1, SetupDlg->Server2, SetupDlg->Server3};
        QLineEdit* userFields[] = {SetupDlg->UName1, SetupDlg->UName2, SetupDlg->UName3};
        QLineEdit* passwordFields[] = {SetupDlg->PWord1, SetupDlg->PWord2, SetupDlg->PWord3};
        for (int i = 0; i < 3; ++i) {
            serverFields[i]->setText(servers[i]);
            userFields[i]->setText(users[i]);
            passwordFields[i]->setText(QStringLiteral("secret"));
        }
        SetupDlg->CheckTime->setText(QStringLiteral("10"));
        SetupDlg->SoundFileName->setText(QStringLiteral("/usr/share/sounds/alert.wav"));
        form->ServerBar->SetCaption(QStringLiteral("pop3.mail.example.com"));
        form->StatusBar->SetCaption(QStringLiteral("Connecting to server..."));
        // The chooser in a folder with sounds and a subfolder, one sound
        // picked, so that its lists show rows and a selected one.
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("sounds/chimes")));
        for (const char* sound : {"ding.wav", "tada.wav"}) {
            QFile wav(dir.filePath(QStringLiteral("sounds/") + QLatin1String(sound)));
            QVERIFY(wav.open(QIODevice::WriteOnly));
        }
        FileCtrls->DirectoryListBox1->SetDirectory(dir.filePath(QStringLiteral("sounds")));
        FileCtrls->FileListBox1->setCurrentRow(0);
        noteFixedColours();
    }
    void cleanupTestCase() {
        QApplication::setPalette(desktop);
        windows.Destroy();
        application = nullptr;
    }

    // The WCAG figures of known pairs.
    void contrastRatio_data() {
        QTest::addColumn<QColor>("one");
        QTest::addColumn<QColor>("other");
        QTest::addColumn<double>("ratio");
        QTest::newRow("black on white") << QColor(Qt::black) << QColor(Qt::white) << 21.0;
        QTest::newRow("white on white") << QColor(Qt::white) << QColor(Qt::white) << 1.0;
        QTest::newRow("#767676 on white") << QColor(0x76, 0x76, 0x76) << QColor(Qt::white) << 4.54;
        QTest::newRow("#777777 on white") << QColor(0x77, 0x77, 0x77) << QColor(Qt::white) << 4.48;
        QTest::newRow("black on #323232") << QColor(Qt::black) << QColor(0x32, 0x32, 0x32) << 1.64;
        QTest::newRow("navy on white") << navy << QColor(Qt::white) << 16.01;
        QTest::newRow("purple on white") << purple << QColor(Qt::white) << 9.42;
        QTest::newRow("pure red on black") << QColor(Qt::red) << QColor(Qt::black) << 5.25;
    }
    void contrastRatio() {
        QFETCH(QColor, one);
        QFETCH(QColor, other);
        QFETCH(double, ratio);
        QVERIFY2(std::abs(ContrastRatio(one, other) - ratio) < 0.005,
                 qPrintable(QString::number(ContrastRatio(one, other))));
        QCOMPARE(ContrastRatio(other, one), ContrastRatio(one, other));
    }

    // A fixed colour stays as it is where it reads; elsewhere it takes the
    // lightness that reads, keeping its hue and saturation.
    void readableColour_data() {
        QTest::addColumn<QColor>("fixed");
        QTest::addColumn<QColor>("background");
        QTest::addColumn<bool>("kept");
        const QColor fusionWindow(0xef, 0xef, 0xef), adwaitaWindow(0xf6, 0xf5, 0xf4);
        const QColor adwaitaDark(0x32, 0x32, 0x32), adwaitaDarkBase(0x24, 0x24, 0x24);
        const std::pair<const char*, QColor> fixed[] = {{"navy", navy}, {"purple", purple}, {"black", black}};
        for (const auto& [name, colour] : fixed) {
            const QString n = QString::fromLatin1(name);
            QTest::newRow(qPrintable(n + " on white")) << colour << QColor(Qt::white) << true;
            QTest::newRow(qPrintable(n + " on #efefef")) << colour << fusionWindow << true;
            QTest::newRow(qPrintable(n + " on #f6f5f4")) << colour << adwaitaWindow << true;
            QTest::newRow(qPrintable(n + " on #323232")) << colour << adwaitaDark << false;
            QTest::newRow(qPrintable(n + " on #242424")) << colour << adwaitaDarkBase << false;
            QTest::newRow(qPrintable(n + " on black")) << colour << QColor(Qt::black) << false;
            QTest::newRow(qPrintable(n + " on dark blue")) << colour << QColor(0x10, 0x18, 0x40) << false;
        }
        // A light colour on a light background goes darker; on a mid grey
        // either end reaches 4.5:1.
        QTest::newRow("yellow on white") << QColor(0xff, 0xe0, 0x00) << QColor(Qt::white) << false;
        QTest::newRow("navy on mid grey") << navy << QColor(0x76, 0x76, 0x76) << false;
        QTest::newRow("white on mid grey") << QColor(Qt::white) << QColor(0x80, 0x80, 0x80) << false;
    }
    void readableColour() {
        QFETCH(QColor, fixed);
        QFETCH(QColor, background);
        QFETCH(bool, kept);
        const QColor readable = ReadableColour(fixed, background);
        if (kept) {
            QCOMPARE(readable, fixed);
            return;
        }
        QVERIFY(readable != fixed);
        QVERIFY2(ContrastRatio(readable, background) >= MinimumTextContrast,
                 qPrintable(readable.name() + " " + QString::number(ContrastRatio(readable, background))));
        if (fixed.hslSaturation() > 0) {
            QVERIFY2(hueDistance(readable, fixed) <= 1, qPrintable(readable.name()));
            QVERIFY2(std::abs(readable.hslSaturation() - fixed.hslSaturation()) <= 2, qPrintable(readable.name()));
        } else {
            QCOMPARE(readable.hslSaturation(), 0);
        }
    }

    // Every text of every window, under each palette, switched while the
    // windows are open.
    void everyTextReads_data() {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("palette");
        for (const char* palette : {"desktop", "light", "dark"})
            for (const char* window : {"main", "setup", "about", "chooser", "alert", "information", "error"})
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(window, palette)))
                    << QString::fromLatin1(window) << QString::fromLatin1(palette);
    }
    void everyTextReads() {
        QFETCH(QString, window);
        QFETCH(QString, palette);
        usePalette(palette);
        QStringList faults;
        int texts = 0;
        inWindow(window, [&](QWidget* w) {
            texts = static_cast<int>(textsOf(w).size());
            faults = faultsOf(w);
        });
        QVERIFY(texts > 0);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1String("; "))));
    }

    // The glyphs of the main window keep their outline against the face.
    void glyphsStandOut_data() {
        QTest::addColumn<QString>("palette");
        for (const char* palette : {"desktop", "light", "dark"})
            QTest::newRow(palette) << QString::fromLatin1(palette);
    }
    void glyphsStandOut() {
        QFETCH(QString, palette);
        usePalette(palette);
        QStringList faults;
        for (TSpeedButton* button : {form->GetMailBtn, form->SetupBtn, form->ExitButton, form->AboutBtn}) {
            const Glyph glyph = drawGlyph(button);
            qInfo().noquote() << QStringLiteral("%1 on %2: %3 pixels drawn, %4% of the outline at 3:1")
                                     .arg(button->Hint(), glyph.face.name())
                                     .arg(glyph.pixels)
                                     .arg(glyph.outlineShare * 100, 0, 'f', 0);
            if (glyph.pixels < 20 || glyph.outlineShare < 0.9)
                faults << QStringLiteral("%1: %2% of the outline at 3:1")
                              .arg(button->Hint())
                              .arg(glyph.outlineShare * 100, 0, 'f', 0);
        }
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1String("; "))));
    }

    // A desktop that switches to dark and back while the windows are open:
    // the fixed colours follow both ways, and the light look comes back as
    // it was, glyphs included.
    void followsTheDesktopBothWays() {
        usePalette(QStringLiteral("light"));
        ProgramWindows::ShowAndWait(SetupDlg);
        const auto fieldText = [] { return SetupDlg->Server1->palette().color(QPalette::Text); };
        const auto glyphImage = [this] { return form->SetupBtn->icon().pixmap(form->SetupBtn->iconSize()).toImage(); };
        QCOMPARE(fieldText(), navy);
        QCOMPARE(SetupDlg->Label1->palette().color(QPalette::WindowText), purple);
        const QImage lightGlyph = glyphImage();

        usePalette(QStringLiteral("dark"));
        QVERIFY(ContrastRatio(fieldText(), SetupDlg->Server1->palette().color(QPalette::Base)) >= MinimumTextContrast);
        QCOMPARE(hueDistance(fieldText(), navy), 0);
        QVERIFY(ContrastRatio(SetupDlg->Label1->palette().color(QPalette::WindowText),
                              SetupDlg->palette().color(QPalette::Window)) >= MinimumTextContrast);
        QVERIFY(glyphImage() != lightGlyph);
        const Drawn server = draw(SetupDlg, textOf(SetupDlg, SetupDlg->Server1));
        QVERIFY2(server.ratio >= MinimumTextContrast, qPrintable(QString::number(server.ratio)));

        usePalette(QStringLiteral("light"));
        QCOMPARE(fieldText(), navy);
        QCOMPARE(SetupDlg->Label1->palette().color(QPalette::WindowText), purple);
        QCOMPARE(glyphImage(), lightGlyph);
        SetupDlg->hide();
    }
};

QTEST_MAIN(TestContrast)
#include "test_contrast.moc"
