// Every window of the program as the user meets it: the main window, the
// Setup dialog, the About box, the sound file chooser and the new-mail alert.
// No text is drawn smaller than 8 points, and every label, panel, button and
// the help box shows its text whole. Run offscreen and on a real X server,
// each at the screen's own scale and at twice that (QT_SCALE_FACTOR=2); on
// the X server a screenshot of each window goes into the build folder.
#include "../dialogs/ShowMessage.h"
#include "app/Mailmain.h"
#include "dialogs/About.h"
#include "platform/Application.h"
#include "platform/FileCtrl.h"
#include "platform/Forms.h"
#include "platform/Secrets.h"
#include "settings/Fileform.h"
#include "settings/Pop3su.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QWindow>
#include <cmath>
#include <functional>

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

void showAndWait(QWidget* window) {
    window->show();
    window->raise();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowExposed(window));
}
} // namespace

class TestWindows : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    TApplication* application = nullptr;
    TForm1* form = nullptr;

  private slots:
    void initTestCase() {
        qApp->setQuitOnLastWindowClosed(false);
        TSecretsOptions secrets;
        secrets.ConfigDir = dir.filePath(QStringLiteral("config"));
        secrets.UseSecretService = false;
        SetSecretsOptions(secrets);
        SetIniFileLocation(dir.filePath(QStringLiteral("tarvil.ini")));
        application = new TApplication(*qApp);
        application->SetTitle(QStringLiteral("Tarvil"));
        form = application->CreateForm<TForm1>();
        application->CreateForm<TSetupDlg>();
        application->CreateForm<TAboutBox>();
        application->CreateForm<TFileCtrls>(SetupDlg);
        showAndWait(form);
    }
    void cleanupTestCase() {
        delete application;
        application = nullptr;
    }

    // The main window with every text its panels show, one after another.
    void mainWindow() {
        const QStringList texts{QStringLiteral("Logging In..."),
                                QStringLiteral("Resolving remote host..."),
                                QStringLiteral("Connecting to server..."),
                                QStringLiteral("Retrieving Message(s)"),
                                QStringLiteral("Deleting Message(s)"),
                                QStringLiteral("Logging Out..."),
                                QStringLiteral("Canceled"),
                                QStringLiteral("Timed Out")};
        for (const QString& text : texts) {
            form->StatusBar->SetCaption(text);
            form->ServerBar->SetCaption(QStringLiteral("pop3.mail.example.com"));
            const QStringList faults = textFaults(form);
            QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1String("; "))));
        }
        form->StatusBar->SetCaption(QStringLiteral("Connecting to server..."));
        saveScreenshot(form, QStringLiteral("main"));
        form->StatusBar->SetCaption(QString());
        form->ServerBar->SetCaption(QString());
    }

    void dialogs_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("Setup") << "setup";
        QTest::newRow("About") << "about";
        QTest::newRow("sound file chooser") << "chooser";
    }
    void dialogs() {
        QFETCH(QString, name);
        QWidget* window = name == QLatin1String("setup")   ? static_cast<QWidget*>(SetupDlg)
                          : name == QLatin1String("about") ? static_cast<QWidget*>(AboutBox)
                                                           : static_cast<QWidget*>(FileCtrls);
        showAndWait(window);
        const QStringList faults = textFaults(window);
        saveScreenshot(window, name);
        window->hide();
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1String("; "))));
    }

    // The alert of a mailbox with mail, with its countdown running.
    void alert() {
        QStringList faults;
        const Outcome outcome = showMessage(QStringLiteral("alice@pop3.mail.example.com has 3 new message(s)"),
                                            mtInformation, 60, [&](TfMsgDlg* dialog) {
                                                faults = textFaults(dialog);
                                                saveScreenshot(dialog, QStringLiteral("alert"));
                                                dialog->done(mrOk);
                                            });
        QVERIFY(outcome.shown);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1String("; "))));
    }
};

QTEST_MAIN(TestWindows)
#include "test_windows.moc"
