// SPDX-License-Identifier: GPL-3.0-or-later
// Every window of the program as the user meets it: the main window, the
// Setup dialog, the About box, the sound file chooser and the new-mail alert.
// No text is drawn smaller than 8 points, and every label, panel, button and
// the help box shows its text whole. Run offscreen and on a real X server,
// each at the screen's own scale and at twice that (QT_SCALE_FACTOR=2); on
// the X server a screenshot of each window goes into the build folder.
#include "ProgramWindows.h"
#include "platform/FileCtrl.h"
#include "platform/Forms.h"
#include "platform/Graphics.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QWindow>
#include <cmath>
#include <functional>
#include <map>

namespace {
// "96dpi" or "2x": the scale the windows are drawn at in this run.
QString scaleName() {
    return qEnvironmentVariable("QT_SCALE_FACTOR") == QLatin1String("2") ? QStringLiteral("2x")
                                                                         : QStringLiteral("96dpi");
}

QString describe(const QWidget* w) {
    const QVariant text = w->property("text");
    return QStringLiteral("%1 \"%2\"").arg(QString::fromLatin1(w->metaObject()->className()), text.toString());
}

// The room a label has for its text: its contents, less its margin and the
// indent it keeps from a frame on the side it is aligned to.
QRect textRoom(const QLabel* label) {
    QRect room = label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(), -label->margin());
    int indent = label->indent();
    if (indent < 0 && label->frameWidth() > 0)
        indent = label->fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2;
    if (indent > 0) {
        const Qt::Alignment align = QStyle::visualAlignment(label->layoutDirection(), label->alignment());
        if (align & Qt::AlignLeft)
            room.setLeft(room.left() + indent);
        if (align & Qt::AlignRight)
            room.setRight(room.right() - indent);
        if (align & Qt::AlignTop)
            room.setTop(room.top() + indent);
        if (align & Qt::AlignBottom)
            room.setBottom(room.bottom() - indent);
    }
    return room;
}

// A text of the given size shown in the given room: a fault when it does
// not fit, empty otherwise.
QString cut(const QWidget* w, const QString& text, const QSize& needed, const QSize& room) {
    if (needed.width() <= room.width() && needed.height() <= room.height())
        return {};
    return QStringLiteral("%1: \"%2\" needs %3 x %4, has %5 x %6")
        .arg(QString::fromLatin1(w->metaObject()->className()), text)
        .arg(needed.width())
        .arg(needed.height())
        .arg(room.width())
        .arg(room.height());
}

// Where each kind of control draws its text, and the size that text needs.
struct TextPlace {
    QString text;
    QSize needed;
    QSize room;
};

QList<TextPlace> textPlaces(QWidget* w) {
    const QFontMetrics metrics = w->fontMetrics();
    if (auto* label = qobject_cast<QLabel*>(w)) {
        if (label->text().isEmpty())
            return {};
        const QRect room = textRoom(label);
        // A label with a buddy shows "&N" as an underlined N.
        const int flags = label->buddy() ? Qt::TextShowMnemonic : 0;
        const QSize needed =
            label->wordWrap()
                ? metrics.boundingRect(QRect(0, 0, room.width(), 100000), Qt::TextWordWrap | flags, label->text())
                      .size()
                : metrics.size(flags, label->text());
        return {{label->text(), needed, room.size()}};
    }
    if (auto* button = qobject_cast<QPushButton*>(w)) {
        if (button->text().isEmpty())
            return {};
        // Its size hint asks for a width of the style's liking; what must
        // fit is the glyph and the text in the part the style draws them in.
        QStyleOptionButton option;
        option.initFrom(button);
        if (button->autoDefault())
            option.features |= QStyleOptionButton::AutoDefaultButton;
        const QRect room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        QSize needed = metrics.size(Qt::TextShowMnemonic, button->text());
        if (!button->icon().isNull())
            needed.rwidth() += button->iconSize().width() + 4;
        return {{button->text(), needed, room.size()}};
    }
    if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        if (button->text().isEmpty())
            return {};
        return {{button->text(), button->sizeHint(), button->size()}};
    }
    if (qobject_cast<QLineEdit*>(w))
        return {{QString(), QSize(0, w->minimumSizeHint().height()), w->size()}};
    if (auto* combo = qobject_cast<QComboBox*>(w)) {
        // Every choice of the program's own fits; of the volumes, which the
        // machine names, the one shown.
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.editable = combo->isEditable();
        const QRect field =
            combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
        QStringList shown{combo->currentText()};
        if (!qobject_cast<TDriveComboBox*>(combo))
            for (int i = 0; i < combo->count(); ++i)
                shown << combo->itemText(i);
        QList<TextPlace> places{{QString(), QSize(0, combo->minimumSizeHint().height()), combo->size()}};
        for (const QString& text : shown)
            places.append({text, QSize(metrics.horizontalAdvance(text), 0), field.size()});
        return places;
    }
    if (auto* list = qobject_cast<TRowListBox*>(w))
        return {{QStringLiteral("a row"), QSize(0, metrics.height()), QSize(list->width(), list->ItemHeight())}};
    if (auto* memo = qobject_cast<QPlainTextEdit*>(w)) {
        // The help text's longest line fits: no scrolling sideways.
        QList<TextPlace> places;
        const int margin = static_cast<int>(std::ceil(memo->document()->documentMargin()));
        const QSize room(memo->viewport()->width() - 2 * margin, memo->viewport()->height());
        for (QTextBlock b = memo->document()->begin(); b.isValid(); b = b.next())
            places.append({b.text(), QSize(metrics.horizontalAdvance(b.text()), metrics.height()), room});
        return places;
    }
    return {};
}

// What is wrong with the texts of one window: each text drawn smaller than
// 8 points, and each one that does not fit its control.
QStringList textFaults(QWidget* window) {
    QStringList faults;
    QList<QWidget*> widgets = window->findChildren<QWidget*>();
    widgets.prepend(window);
    for (QWidget* w : widgets) {
        if (!w->isVisibleTo(window) || (w != window && w->window() != window))
            continue;
        const double points = QFontInfo(w->font()).pointSizeF();
        if (points < 8 - 0.01)
            faults << QStringLiteral("%1: %2 points").arg(describe(w)).arg(points);
        for (const TextPlace& place : textPlaces(w))
            if (const QString fault = cut(w, place.text, place.needed, place.room); !fault.isEmpty())
                faults << fault;
        if (auto* memo = qobject_cast<QPlainTextEdit*>(w); memo && memo->horizontalScrollBar()->isVisible())
            faults << QStringLiteral("%1: a horizontal scroll bar").arg(describe(w));
    }
    return faults;
}

// A picture of the window with its frame, for a person to look at.
void saveScreenshot(QWidget* window, const QString& name) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    QTest::qWait(300);
    const QString dir = QStringLiteral(TARVIL_BINARY_DIR "/tests/desktop/screens");
    QDir().mkpath(dir);
    const QRect frame = window->frameGeometry();
    const QPixmap shot = window->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    QVERIFY(shot.save(dir + QStringLiteral("/%1-%2.png").arg(name, scaleName())));
}

// The name a screen reader reads for a control.
QString accessibleName(QWidget* w) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(w);
    return face ? face->text(QAccessible::Name) : QStringLiteral("<no interface>");
}

// The controls of a window that take the focus, and its buttons, that have
// no name a screen reader could read.
QStringList namelessControls(QWidget* window) {
    QStringList nameless;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(window) || w->window() != window)
            continue;
        const bool focusable = w->focusPolicy() != Qt::NoFocus && w->isEnabled();
        if ((focusable || qobject_cast<QAbstractButton*>(w)) && accessibleName(w).trimmed().isEmpty())
            nameless << describe(w);
    }
    return nameless;
}

// The statuses the main window's panels show.
const QStringList statusTexts{QStringLiteral("Logging In..."),
                              QStringLiteral("Resolving remote host..."),
                              QStringLiteral("Connecting to server..."),
                              QStringLiteral("Retrieving Message(s)"),
                              QStringLiteral("Deleting Message(s)"),
                              QStringLiteral("Logging Out..."),
                              QStringLiteral("Canceled"),
                              QStringLiteral("Timed Out")};

void addWindowRows() {
    QTest::addColumn<QString>("name");
    for (const QString& name : ProgramWindows::Names())
        QTest::newRow(qPrintable(name)) << name;
}
} // namespace

class TestWindows : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    ProgramWindows windows;
    TApplication* application = nullptr;
    TForm1* form = nullptr;

    void inWindow(const QString& name, const std::function<void(QWidget*)>& look) { windows.InWindow(name, look); }

  private slots:
    void initTestCase() {
        // With a settings file, Get Mail passes over the empty accounts.
        windows.Make(dir, "[Setup]\nInterval=0\nSound=0\n");
        application = windows.application;
        form = windows.form;
    }
    void cleanupTestCase() {
        windows.Destroy();
        application = nullptr;
    }

    // Every text at 8 points or more, and whole: the main window with each
    // status its panels show.
    void textsAreReadableAndWhole_data() { addWindowRows(); }
    void textsAreReadableAndWhole() {
        QFETCH(QString, name);
        QStringList faults;
        inWindow(name, [&](QWidget* window) {
            if (window == form) {
                for (const QString& text : statusTexts) {
                    form->StatusBar->SetCaption(text);
                    form->ServerBar->SetCaption(QStringLiteral("pop3.mail.example.com"));
                    faults << textFaults(form);
                }
                form->StatusBar->SetCaption(QStringLiteral("Connecting to server..."));
            }
            faults << textFaults(window);
            saveScreenshot(window, name);
        });
        form->StatusBar->SetCaption(QString());
        form->ServerBar->SetCaption(QString());
        faults.removeDuplicates();
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1String("; "))));
    }

    void everyControlHasAName_data() { addWindowRows(); }
    void everyControlHasAName() {
        QFETCH(QString, name);
        QStringList nameless;
        inWindow(name, [&](QWidget* window) { nameless = namelessControls(window); });
        QVERIFY2(nameless.isEmpty(), qPrintable(nameless.join(QLatin1String(", "))));
    }

    // The buttons by their hints, the Setup fields by column and row.
    void namesAScreenReaderReads_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("name");
        QTest::newRow("Get Mail") << "GetMailBtn"
                                  << "Get Mail";
        QTest::newRow("Setup") << "SetupBtn"
                               << "Setup";
        QTest::newRow("Exit") << "ExitButton"
                              << "Exit";
        QTest::newRow("About") << "AboutBtn"
                               << "About";
        for (int row = 1; row <= 3; ++row) {
            const QString n = QString::number(row);
            QTest::newRow(qPrintable("server " + n)) << "Server" + n << "POP3 Server " + n;
            QTest::newRow(qPrintable("user " + n)) << "UName" + n << "User Name " + n;
            QTest::newRow(qPrintable("password " + n)) << "PWord" + n << "Password " + n;
            QTest::newRow(qPrintable("security " + n)) << "Security" + n << "Security " + n;
        }
        QTest::newRow("interval") << "CheckTime"
                                  << "Check interval in minutes";
        QTest::newRow("sound file") << "SoundFileName"
                                    << "Sound file";
    }
    void namesAScreenReaderReads() {
        QFETCH(QString, control);
        QFETCH(QString, name);
        const std::map<QString, QWidget*> controls{
            {"GetMailBtn", form->GetMailBtn},   {"SetupBtn", form->SetupBtn},
            {"ExitButton", form->ExitButton},   {"AboutBtn", form->AboutBtn},
            {"Server1", SetupDlg->Server1},     {"Server2", SetupDlg->Server2},
            {"Server3", SetupDlg->Server3},     {"UName1", SetupDlg->UName1},
            {"UName2", SetupDlg->UName2},       {"UName3", SetupDlg->UName3},
            {"PWord1", SetupDlg->PWord1},       {"PWord2", SetupDlg->PWord2},
            {"PWord3", SetupDlg->PWord3},       {"Security1", SetupDlg->Security1},
            {"Security2", SetupDlg->Security2}, {"Security3", SetupDlg->Security3},
            {"CheckTime", SetupDlg->CheckTime}, {"SoundFileName", SetupDlg->SoundFileName}};
        QCOMPARE(accessibleName(controls.at(control)), name);
    }

    // The two panels are status text, named for what they show, their
    // caption their text (a screen reader hears it change: the AT-SPI test).
    void statusPanelsReadAsStatusText() {
        for (auto [panel, name] : {std::pair{form->ServerBar, QStringLiteral("Server")},
                                   std::pair{form->StatusBar, QStringLiteral("Status")}}) {
            QAccessibleInterface* face = QAccessible::queryAccessibleInterface(panel);
            QVERIFY(face);
            QCOMPARE(face->role(), QAccessible::StatusBar);
            QCOMPARE(face->text(QAccessible::Name), name);
            QVERIFY(face->textInterface());
            panel->SetCaption(QStringLiteral("Logging In..."));
            QCOMPARE(face->text(QAccessible::Name), name);
            QCOMPARE(face->textInterface()->characterCount(), 13);
            QCOMPARE(face->textInterface()->text(0, 13), QStringLiteral("Logging In..."));
            panel->SetCaption(QString());
            QCOMPARE(face->textInterface()->characterCount(), 0);
        }
    }

    // A screen reader reads the main window in the order the eye does:
    // the server panel above, the buttons left to right, the status panel
    // below, whatever order the controls were made in.
    void theMainWindowReadsInTheOrderItIsSeen() {
        QAccessibleInterface* window = QAccessible::queryAccessibleInterface(form);
        QVERIFY(window);
        QStringList order;
        for (int i = 0; i < window->childCount(); ++i) {
            QAccessibleInterface* child = window->child(i);
            QVERIFY(child);
            order << child->text(QAccessible::Name);
            QCOMPARE(window->indexOfChild(child), i);
            QCOMPARE(child->parent()->object(), form);
        }
        QCOMPARE(order, (QStringList{"Server", "Get Mail", "Setup", "Exit", "About", "Status"}));
    }

    // The countdown says what its number means, with every step.
    void theCountdownSaysWhatItMeans() {
        TMsgDlgMetrics metrics;
        metrics.TimerInterval = 1000000; // the steps are taken here
        SetMsgDlgMetrics(metrics);
        QStringList heard;
        const Outcome outcome = showMessage(QStringLiteral("alice@pop3.mail.example.com has 1 new message(s)"),
                                            mtInformation, 3, [&](TfMsgDlg* dialog) {
                                                for (int step = 0; step < 3; ++step) {
                                                    heard << accessibleName(dialog->SexLabel);
                                                    dialog->TimerTimer(dialog);
                                                }
                                            });
        SetMsgDlgMetrics({});
        QVERIFY(outcome.shown);
        QCOMPARE(outcome.result, mrOk);
        QCOMPARE(heard, QStringList({QStringLiteral("Closes in 3 seconds"), QStringLiteral("Closes in 2 seconds"),
                                     QStringLiteral("Closes in 1 second")}));
    }

    // The icon comes from the desktop's icon theme by the desktop file's
    // name, and from within the program where the theme has none.
    void theProgramIcon() {
        QCOMPARE(QGuiApplication::desktopFileName(), QString());
        const QList<QSize> sizes = ApplicationIcon().availableSizes();
        for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
            QVERIFY2(sizes.contains(QSize(size, size)), qPrintable(QString::number(size)));
        QVERIFY(!qApp->windowIcon().isNull());
        QCOMPARE(AboutBox->ProgramIcon->pixmap().deviceIndependentSize().toSize(), QSize(32, 32));

        // A theme that holds the icon: a green square.
        QTemporaryDir themes;
        QDir(themes.path()).mkpath(QStringLiteral("hicolor/16x16/apps"));
        QFile index(themes.filePath(QStringLiteral("hicolor/index.theme")));
        QVERIFY(index.open(QIODevice::WriteOnly));
        index.write("[Icon Theme]\nName=hicolor\nDirectories=16x16/apps\n\n[16x16/apps]\nSize=16\nType=Fixed\n");
        index.close();
        QImage green(16, 16, QImage::Format_ARGB32);
        green.fill(Qt::green);
        QVERIFY(green.save(themes.filePath(QStringLiteral("hicolor/16x16/apps/org.tarvil.Tarvil.png"))));
        const QStringList searchPaths = QIcon::themeSearchPaths();
        const QString themeName = QIcon::themeName();
        QIcon::setThemeSearchPaths({themes.path()});
        QIcon::setThemeName(QStringLiteral("hicolor"));
        const QColor outside = ApplicationIcon().pixmap(16, 16).toImage().pixelColor(8, 8);
        QGuiApplication::setDesktopFileName(QStringLiteral("org.tarvil.Tarvil"));
        const QColor themed = ApplicationIcon().pixmap(16, 16).toImage().pixelColor(8, 8);
        QGuiApplication::setDesktopFileName(QString());
        QIcon::setThemeSearchPaths(searchPaths);
        QIcon::setThemeName(themeName);
        QVERIFY(outside != QColor(Qt::green));
        QCOMPARE(themed, QColor(Qt::green));
    }

    // Without a mouse: Alt and a letter, and F1, press the main window's
    // buttons, which stay out of the Tab order. Exit comes last: it ends
    // the program.
    void shortcutsPressTheButtons_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Alt+G") << "GetMailBtn" << int(Qt::Key_G) << int(Qt::AltModifier);
        QTest::newRow("Alt+S") << "SetupBtn" << int(Qt::Key_S) << int(Qt::AltModifier);
        QTest::newRow("Alt+A") << "AboutBtn" << int(Qt::Key_A) << int(Qt::AltModifier);
        QTest::newRow("F1") << "AboutBtn" << int(Qt::Key_F1) << int(Qt::NoModifier);
        QTest::newRow("Alt+X") << "ExitButton" << int(Qt::Key_X) << int(Qt::AltModifier);
    }
    void shortcutsPressTheButtons() {
        QFETCH(QString, control);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        const std::map<QString, TSpeedButton*> buttons{{"GetMailBtn", form->GetMailBtn},
                                                       {"SetupBtn", form->SetupBtn},
                                                       {"ExitButton", form->ExitButton},
                                                       {"AboutBtn", form->AboutBtn}};
        for (const auto& [name, button] : buttons)
            QCOMPARE(button->focusPolicy(), Qt::NoFocus);
        SetupDlg->hide();
        AboutBox->hide();
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form));
        QSignalSpy pressed(buttons.at(control), &QAbstractButton::clicked);
        QTest::keyClick(form, static_cast<Qt::Key>(key), static_cast<Qt::KeyboardModifiers>(modifiers));
        QTRY_COMPARE(pressed.count(), 1);
        if (control == QLatin1String("SetupBtn"))
            QTRY_VERIFY(SetupDlg->isVisible());
        if (control == QLatin1String("AboutBtn"))
            QTRY_VERIFY(AboutBox->isVisible());
        if (control == QLatin1String("ExitButton"))
            QVERIFY(application->Terminated());
    }
};

QTEST_MAIN(TestWindows)
#include "test_windows.moc"
